#pragma once
// Learning a scanned game's real executable from what stations run. A game
// imported from a folder scan starts with a guessed executable; each final
// usage report counts the executables run under a learnable folder (per
// session once, per station once), and a path that enough sessions on enough
// stations used becomes the game's executable for every station.
//
// Paths are compared by key (trimmed, backslashes as slashes, no trailing
// slash, lower case); stored paths keep the form first reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::client_menu::exe_learning {

using veradazud_types::Result;

inline constexpr std::int64_t MIN_SESSIONS = 2;
inline constexpr std::int64_t MIN_USED_SECONDS = 180;
inline constexpr std::size_t MIN_STATIONS = 2;

// How a menu application's executable was chosen.
enum class ExeSource { Guessed, Learned, Locked };
std::string_view to_str(ExeSource s);
// Trimmed, letter case ignored; anything but "learned" and "locked" is guessed.
ExeSource exe_source_from_str_lossy(std::string_view text);

std::string normalize_path_key(std::string_view path);
// Whether the path key lies inside the folder key: after the folder and a
// slash, every part is non-empty and holds something besides dots and blanks.
bool is_path_under(std::string_view path_key, std::string_view folder_key);

// What the menu knows of a scanned application: its folder, how its
// executable was chosen and how many executables stations were seen running.
struct MenuAppScanInfo {
  std::string app_id;
  std::string folder_path;
  ExeSource exe_source = ExeSource::Guessed;
  std::int64_t candidate_count = 0;

  bool operator==(MenuAppScanInfo const&) const = default;
};

// The application's folder and executable source as a folder scan decided
// them; a second call replaces both.
[[nodiscard]] Result<void> upsert_scan_link(Connection& c, std::string_view app_id, std::string_view folder_path,
                                            ExeSource source);
// Every scan link, with the number of candidate rows (each stored path form
// counts once).
[[nodiscard]] Result<std::vector<MenuAppScanInfo>> list_scan_infos(Connection& c);
// The folders of every scan link, as stored.
[[nodiscard]] Result<std::vector<std::string>> scan_folders_in_use(Connection& c);
// (app id, folder path) of the scan links still guessed, with a folder.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> list_learnable_links(Connection& c);
// The form already stored for the path's key, or the path as given.
[[nodiscard]] Result<std::string> stored_exe_path(Connection& c, std::string_view app_id, std::string_view path);
// Counts a session's use of an executable once (negative seconds count as 0).
[[nodiscard]] Result<void> record_exe_candidate(Connection& c, std::string_view app_id, std::string_view path,
                                                std::int64_t used_seconds, std::string_view session_id);
// Notes once that a station ran the executable; an empty MAC notes nothing.
[[nodiscard]] Result<void> record_exe_station(Connection& c, std::string_view app_id, std::string_view path,
                                              std::string_view mac);
// The executable that enough sessions, seconds and stations used, the most
// used first; none when no path qualifies.
[[nodiscard]] Result<std::optional<std::string>> best_qualified_candidate(Connection& c, std::string_view app_id);
[[nodiscard]] Result<void> set_exe_source(Connection& c, std::string_view app_id, ExeSource source);
// The application runs `path` from now on, and its link is learned.
[[nodiscard]] Result<void> apply_learned_exe(Connection& c, std::string_view app_id, std::string_view path);

}  // namespace veradazud_db::client_menu::exe_learning
