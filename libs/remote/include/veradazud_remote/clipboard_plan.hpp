#pragma once
// What a clipboard file transfer with a station contains and how its files
// are named on both sides: the plan of the files and folders copied on the
// server, names made safe for a Windows station and unique without regard
// to letter case, relative paths joined onto a station folder or a local
// folder without escaping it, and the checks of a download. Pure apart from
// build_upload_plan (reads the file system) and create_empty_file (writes).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_remote::clipboard_plan {

using veradazud_types::Result;

inline constexpr std::size_t MAX_PLAN_ENTRIES = 20'000;
inline constexpr std::size_t MAX_PLAN_DEPTH = 64;
inline constexpr std::size_t MAX_JOIN_PARTS = 64;
inline constexpr std::uint64_t MIN_SIZE_TOLERANCE = 10'485'760;

inline constexpr char ERR_NOTHING_TO_TRANSFER[] = "nothingToTransfer";
inline constexpr char ERR_PATH_TOO_DEEP[] = "pathTooDeep";
inline constexpr char ERR_TOO_MANY_FILES[] = "tooManyFiles";
inline constexpr char ERR_INVALID_PATH[] = "invalidPath";
inline constexpr char ERR_SIZE_MISMATCH[] = "sizeMismatch";

struct PlanFile {
  std::filesystem::path path;  // local
  std::string rel;             // on the station, "/"-separated, from the top-level name
  std::uint64_t size = 0;
};

struct UploadPlan {
  std::vector<PlanFile> files;
  std::vector<std::string> empty_files;
  std::vector<std::string> dirs;
  std::vector<std::string> names;
  std::uint64_t total_bytes = 0;
  std::uint32_t skipped_links = 0;
  bool has_folders = false;

  void add_file(std::filesystem::path path, std::string rel, std::uint64_t size);
  std::size_t entries() const { return files.size() + empty_files.size() + dirs.size(); }
};

// One entry of a station's file set offered for download.
struct StationEntry {
  std::string path;  // on the station
  std::string rel;   // "/" or "\" separated
  std::uint64_t size = 0;
};

[[nodiscard]] Result<UploadPlan> build_upload_plan(std::vector<std::filesystem::path> const& paths);

// Control characters, '"', '*', '/', ':', '<', '>', '?', '\' and '|' become
// "_"; trailing dots and spaces go; a device name gets a "_" in front.
std::string sanitize_component(std::string_view name);
bool is_windows_device_name(std::string_view name);
// The name, or "stem (n).ext" for the first n from 2 whose lower-case form
// is not in `seen`; the chosen name's lower-case form is added.
std::string unique_name(std::string const& name, std::set<std::string>& seen);
// Full lower-casing of UTF-8 text (invalid bytes kept as they are).
std::string lower_utf8(std::string_view text);

std::string last_component(std::string_view path);
std::string parent_rel(std::string_view rel);
std::string join_station_path(std::string_view folder, std::string_view rel);
// `folder` with each part of `rel` appended, or "invalidPath" for an empty
// path, more than 64 parts, or a part that is empty, ".", "..", holds ":"
// or a control character.
[[nodiscard]] Result<std::filesystem::path> safe_join(std::filesystem::path const& folder, std::string_view rel);

std::vector<std::string> top_level_names(std::vector<StationEntry> const& entries);
// Renames the top-level part of the entries' relative paths where two
// offered paths share a last name ("notes.txt", "notes (2).txt").
void assign_top_level_names(std::vector<std::string> const& offered, std::vector<StationEntry>& entries);
// The entries' total, or "sizeMismatch" above the declared total and its
// tolerance (a tenth, at least 10 MiB).
[[nodiscard]] Result<std::uint64_t> check_declared_sizes(std::vector<StationEntry> const& entries,
                                                         std::uint64_t declared);
[[nodiscard]] Result<void> create_empty_file(std::filesystem::path const& path);

}  // namespace veradazud_remote::clipboard_plan
