#pragma once
// Remote file access on a client PC: list a folder, measure paths, fetch a
// file, delete paths. Every request carries an `id` that its answer repeats.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// A folder to list (`RemoteFsList`).
struct RemoteFsListRequest {
  std::string id;
  std::string path;

  bool operator==(RemoteFsListRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsListRequest const*) { return "RemoteFsListRequest"; }
  friend constexpr auto fields(RemoteFsListRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsListRequest;
    return field_list(field("id", &R::id),
                      field("path", &R::path));
  }
};

// A file to send (`RemoteFsGet`).
struct RemoteFsGetRequest {
  std::string id;
  std::string path;

  bool operator==(RemoteFsGetRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsGetRequest const*) { return "RemoteFsGetRequest"; }
  friend constexpr auto fields(RemoteFsGetRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsGetRequest;
    return field_list(field("id", &R::id),
                      field("path", &R::path));
  }
};

// Paths to measure (`RemoteFsStat`).
struct RemoteFsStatRequest {
  std::string id;
  std::vector<std::string> paths;

  bool operator==(RemoteFsStatRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsStatRequest const*) { return "RemoteFsStatRequest"; }
  friend constexpr auto fields(RemoteFsStatRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsStatRequest;
    return field_list(field("id", &R::id),
                      field("paths", &R::paths));
  }
};

// Paths to delete (`RemoteFsDelete`).
struct RemoteFsDeleteRequest {
  std::string id;
  std::vector<std::string> paths;

  bool operator==(RemoteFsDeleteRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsDeleteRequest const*) { return "RemoteFsDeleteRequest"; }
  friend constexpr auto fields(RemoteFsDeleteRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsDeleteRequest;
    return field_list(field("id", &R::id),
                      field("paths", &R::paths));
  }
};

// One entry of a folder listing.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(FileEntry const&) const = default;
  friend constexpr std::string_view record_name(FileEntry const*) { return "FileEntry"; }
  friend constexpr auto fields(FileEntry const*) {
    using namespace veradazud_types::record;
    using R = FileEntry;
    return field_list(field("name", &R::name),
                      field("path", &R::path),
                      field("is_dir", &R::is_dir),
                      field("size", &R::size),
                      field("modified", &R::modified));
  }
};

// A folder listing. The two lists of symbolic-link flags came later: older
// client PCs end the record before them, and they then read as empty.
struct RemoteFsListing {
  std::string id;
  std::string path;
  std::vector<FileEntry> entries;
  std::vector<FileEntry> roots;
  std::string error;
  std::vector<bool> entry_symlinks;
  std::vector<bool> root_symlinks;

  bool operator==(RemoteFsListing const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsListing const*) { return "RemoteFsListing"; }
  friend constexpr auto fields(RemoteFsListing const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsListing;
    return field_list(field("id", &R::id),
                      field("path", &R::path),
                      field("entries", &R::entries),
                      field("roots", &R::roots),
                      field("error", &R::error),
                      field("entry_symlinks", &R::entry_symlinks, WIRE_TRAILING),
                      field("root_symlinks", &R::root_symlinks, WIRE_TRAILING));
  }
};

struct RemoteFsFile {
  std::string path;
  std::string rel;
  std::uint64_t size = 0;

  bool operator==(RemoteFsFile const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsFile const*) { return "RemoteFsFile"; }
  friend constexpr auto fields(RemoteFsFile const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsFile;
    return field_list(field("path", &R::path),
                      field("rel", &R::rel),
                      field("size", &R::size));
  }
};

struct RemoteFsStatResult {
  std::string id;
  std::vector<RemoteFsFile> files;
  std::uint64_t total_bytes = 0;
  std::uint32_t dir_count = 0;
  bool truncated = false;
  std::string error;

  bool operator==(RemoteFsStatResult const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsStatResult const*) { return "RemoteFsStatResult"; }
  friend constexpr auto fields(RemoteFsStatResult const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsStatResult;
    return field_list(field("id", &R::id),
                      field("files", &R::files),
                      field("total_bytes", &R::total_bytes),
                      field("dir_count", &R::dir_count),
                      field("truncated", &R::truncated),
                      field("error", &R::error));
  }
};

struct RemoteFsChunk {
  std::string id;
  std::string path;
  std::vector<std::uint8_t> data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;
  std::string error;

  bool operator==(RemoteFsChunk const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsChunk const*) { return "RemoteFsChunk"; }
  friend constexpr auto fields(RemoteFsChunk const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsChunk;
    return field_list(field("id", &R::id),
                      field("path", &R::path),
                      field("data", &R::data),
                      field("offset", &R::offset),
                      field("total_size", &R::total_size),
                      field("is_last", &R::is_last),
                      field("error", &R::error));
  }
};

struct RemoteFsFailure {
  std::string path;
  std::string error;

  bool operator==(RemoteFsFailure const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsFailure const*) { return "RemoteFsFailure"; }
  friend constexpr auto fields(RemoteFsFailure const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsFailure;
    return field_list(field("path", &R::path),
                      field("error", &R::error));
  }
};

struct RemoteFsDeleteResult {
  std::string id;
  std::vector<std::string> deleted;
  std::vector<RemoteFsFailure> failed;

  bool operator==(RemoteFsDeleteResult const&) const = default;
  friend constexpr std::string_view record_name(RemoteFsDeleteResult const*) { return "RemoteFsDeleteResult"; }
  friend constexpr auto fields(RemoteFsDeleteResult const*) {
    using namespace veradazud_types::record;
    using R = RemoteFsDeleteResult;
    return field_list(field("id", &R::id),
                      field("deleted", &R::deleted),
                      field("failed", &R::failed));
  }
};

}  // namespace veradazud_types::types::client_server
