#pragma once
// Where the server's folders lie, and moving them while the server runs: the
// data folder (its database is switched to a copy without a restart) and the
// four folders with a location of their own. Every move holds the path
// migration lock, so two moves never overlap; the data-folder move also holds
// the settings write lock and the cashier preference lock from before its
// copy of "settings" until the pointer names the new root, so no settings
// save or preference write can land in the old folder after it was copied.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/app_paths.hpp"

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
template <class T, bool Exclusive>
class LockGuard;
}

namespace VeradAzud::folders {

namespace fs = std::filesystem;
using veradazud_types::Result;
using veradazud_types::types::app_paths::LogFolderTarget;

// The eight subfolders a data-folder move carries, in the order it copies them.
inline constexpr std::string_view SUBFOLDERS[] = {"settings", "assets",  "recordings", "clients",
                                                  "consoles", "members", "backups",    "profile-layers"};

inline constexpr char ERR_SUBFOLDER[] = "folders.error.subfolder";
inline constexpr char ERR_TARGET_NOT_EMPTY[] = "folders.error.targetNotEmpty";
inline constexpr char ERR_COPY_FAILED[] = "folders.error.copyFailed";
inline constexpr char ERR_NOT_WRITABLE[] = "folders.error.notWritable";
inline constexpr char ERR_TASK_FAILED[] = "folders.error.taskFailed";
inline constexpr char ERR_ACTIVE_RECORDING[] = "folders.error.activeRecording";
inline constexpr char ERR_NESTED[] = "folders.error.nested";
inline constexpr char ERR_PROFILE_LAYER_INSIDE_DATA[] = "folders.error.profileLayerInsideData";

// ---- records ------------------------------------------------------------------

struct PreviewFolderMoveRequest {
  std::string target;
};
constexpr std::string_view record_name(PreviewFolderMoveRequest const*) { return "PreviewFolderMoveRequest"; }
constexpr auto fields(PreviewFolderMoveRequest const*) {
  return std::tuple{veradazud_types::record::field("target", &PreviewFolderMoveRequest::target)};
}

struct SetFolderLocationRequest {
  std::optional<std::string> target;
};
constexpr std::string_view record_name(SetFolderLocationRequest const*) { return "SetFolderLocationRequest"; }
constexpr auto fields(SetFolderLocationRequest const*) {
  return std::tuple{veradazud_types::record::field("target", &SetFolderLocationRequest::target)};
}

struct PreviewLogFolderMoveRequest {
  LogFolderTarget target_kind = LogFolderTarget::AccessLogs;
  std::string target;
};
constexpr std::string_view record_name(PreviewLogFolderMoveRequest const*) { return "PreviewLogFolderMoveRequest"; }
constexpr auto fields(PreviewLogFolderMoveRequest const*) {
  using veradazud_types::record::field;
  using R = PreviewLogFolderMoveRequest;
  return std::tuple{field("targetKind", &R::target_kind), field("target", &R::target)};
}

struct LogFolderMoveRequest {
  LogFolderTarget target_kind = LogFolderTarget::AccessLogs;
  std::optional<std::string> target;
};
constexpr std::string_view record_name(LogFolderMoveRequest const*) { return "LogFolderMoveRequest"; }
constexpr auto fields(LogFolderMoveRequest const*) {
  using veradazud_types::record::field;
  using R = LogFolderMoveRequest;
  return std::tuple{field("targetKind", &R::target_kind), field("target", &R::target)};
}

struct FolderLocations {
  std::string working;
  bool working_is_default = true;
  std::string default_working;
  std::string access_logs;
  bool access_logs_is_default = true;
  std::string default_access_logs;
  std::string app_logs;
  bool app_logs_is_default = true;
  std::string default_app_logs;
  std::string downloads;
  bool downloads_is_default = true;
  std::string default_downloads;
  std::string profile_layers;
  bool profile_layers_is_default = true;
  std::string default_profile_layers;
};
constexpr std::string_view record_name(FolderLocations const*) { return "FolderLocations"; }
constexpr auto fields(FolderLocations const*) {
  using veradazud_types::record::field;
  using R = FolderLocations;
  return std::tuple{field("working", &R::working),
                    field("workingIsDefault", &R::working_is_default),
                    field("defaultWorking", &R::default_working),
                    field("accessLogs", &R::access_logs),
                    field("accessLogsIsDefault", &R::access_logs_is_default),
                    field("defaultAccessLogs", &R::default_access_logs),
                    field("appLogs", &R::app_logs),
                    field("appLogsIsDefault", &R::app_logs_is_default),
                    field("defaultAppLogs", &R::default_app_logs),
                    field("downloads", &R::downloads),
                    field("downloadsIsDefault", &R::downloads_is_default),
                    field("defaultDownloads", &R::default_downloads),
                    field("profileLayers", &R::profile_layers),
                    field("profileLayersIsDefault", &R::profile_layers_is_default),
                    field("defaultProfileLayers", &R::default_profile_layers)};
}

struct FolderMovePreview {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  bool target_not_empty = false;
  bool cross_volume = false;
  bool conflict = false;
  bool writable = false;
  bool operator==(FolderMovePreview const&) const = default;
};
constexpr std::string_view record_name(FolderMovePreview const*) { return "FolderMovePreview"; }
constexpr auto fields(FolderMovePreview const*) {
  using veradazud_types::record::field;
  using R = FolderMovePreview;
  return std::tuple{field("fileCount", &R::file_count),     field("totalBytes", &R::total_bytes),
                    field("targetNotEmpty", &R::target_not_empty), field("crossVolume", &R::cross_volume),
                    field("conflict", &R::conflict),          field("writable", &R::writable)};
}

struct PathMigrationResult {
  bool ok = false;
  bool log_dir_change_requires_restart = false;
  bool active_recording_blocked = false;
  std::optional<std::string> error;
  bool operator==(PathMigrationResult const&) const = default;
};
constexpr std::string_view record_name(PathMigrationResult const*) { return "PathMigrationResult"; }
constexpr auto fields(PathMigrationResult const*) {
  using veradazud_types::record::field;
  using R = PathMigrationResult;
  return std::tuple{field("ok", &R::ok), field("logDirChangeRequiresRestart", &R::log_dir_change_requires_restart),
                    field("activeRecordingBlocked", &R::active_recording_blocked), field("error", &R::error)};
}

PathMigrationResult err_result(std::string code);

// ---- helpers --------------------------------------------------------------------

// The canonical absolute form when the system can give it, else the path as given.
fs::path normalize(fs::path const& p);
// UTF-8 text, invalid sequences replaced by U+FFFD.
std::string to_string(fs::path const& p);
// The normalised a lies in (or is) the normalised b.
bool is_subpath(fs::path const& a, fs::path const& b);
bool is_cross_volume(fs::path const& a, fs::path const& b);
// Files (links counted with their own size) and their bytes below a folder.
std::pair<std::uint64_t, std::uint64_t> dir_stats(fs::path const& dir);
// "folders.error.copyFailed:<why>" at the first failure; what was copied stays.
[[nodiscard]] Result<void> copy_dir_recursive(fs::path const& from, fs::path const& to);
void delete_db_triplet(fs::path const& db_file);
// None when root and the default root are the same folder.
std::optional<std::string> target_root_override(fs::path const& root, fs::path const& default_root);

// ---- locks and neighbours ---------------------------------------------------------

using PathMigrationLock = veradazud_server::sync::AsyncMutex<std::monostate>;
using PathMigrationGuard = veradazud_server::sync::LockGuard<std::monostate, true>;
PathMigrationLock& path_migration_lock();

// What the moves ask of capabilities that install themselves when they exist:
// the number of remote-view recordings running, and a pause of the profile
// layers (a guard, or its refusal code). Absent: no recording runs, and no
// profile-layer operation can be running.
struct Neighbours {
  std::function<std::size_t()> active_recording_count;
  std::function<Result<std::shared_ptr<void>>()> pause_profile_layers;
};
void install_neighbours(Neighbours n);
Neighbours current_neighbours();
// The target holds the database or one of the eight subfolders (existence
// counts, not content).
bool target_holds_data(fs::path const& target);

// ---- the folder moves --------------------------------------------------------------

FolderLocations folder_locations();
FolderMovePreview preview_folder_move(std::string const& target);

// The points of a data-folder move at which a test may make it fail (or
// end the process there); PointerWritten comes after the pointer names the
// new root, before the database is opened there.
enum class MoveStep { CopySubfolder, CreateDbFolder, SwitchDatabase, WritePointer, PointerWritten };
using MoveFault = std::function<std::optional<std::string>(MoveStep, std::string_view subfolder)>;

struct WorkingRootMove {
  fs::path old_root;
  fs::path new_root;
  fs::path old_db;
  fs::path new_db;
  std::optional<std::string> pointer;
};
// The blocking part: copy and flush the subfolders and the database files,
// note the move beside the pointer, write the pointer (under the database's
// lock, so that nothing is written to either copy in between), then open the
// new copy. Any failure before the new copy is in use leaves the old root in
// use and the new one clean. The old copies stay until the next start has
// opened and checked the new database (finish_folder_move), so that a power
// loss or a kill at any step leaves a complete copy where the pointer points.
[[nodiscard]] Result<void> move_working_root(veradazud_db::DbConn& db, WorkingRootMove const& move,
                                             MoveFault const& fault = {});

// The note of a move, beside the pointer file.
inline constexpr char MOVE_NOTE_NAME[] = "folder-move.json";

// At start-up, with the database of the resolved data root open: when a
// move's note is there and the database passes its quick check, the copies
// in the root the pointer does not name go (the old root's after a finished
// move, the target's after a move that never reached its pointer), then the
// note. Nothing is removed when the check fails. Answers what was removed.
std::vector<fs::path> finish_folder_move(veradazud_db::Connection& opened);

// ---- the asset scope ----------------------------------------------------------------

// Folders whose files the window's asset scheme may serve; it only grows.
void allow_asset_folder(fs::path const& folder);
// A file is served only when its resolved path (links followed) lies in an
// allowed folder.
bool asset_allowed(fs::path const& file);
// Allows the folders of assets, members, clients, consoles, recordings and
// screens of the current paths.
void refresh_asset_protocol_scope();

}  // namespace VeradAzud::folders
