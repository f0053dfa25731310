#pragma once
// Where every data folder of the server lies. The only source of data paths:
// every other part asks paths() and never builds a data path of its own.
//
// Five roots can be relocated from the settings screen; the choice is kept in
// "locations.json", which always lives in the install default root D. W below
// is the effective working root (the relocated one, else D).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/app_paths.hpp"

namespace veradazud_server::models::app_paths {

namespace fs = std::filesystem;
using veradazud_types::Result;
using veradazud_types::types::app_paths::LogFolderTarget;

inline constexpr char POINTER_FILE_NAME[] = "locations.json";
inline constexpr char INSTALL_DEFAULT_ROOT[] = "/var/lib/veradazud/server";
inline constexpr char LEGACY_DIR_NAME[] = "com.veradazud";

// The content of "locations.json". A root counts as configured only when its
// text, trimmed of white space, is not empty; the trimmed text is what is used.
struct AppPathsConfig {
  std::uint32_t version = 0;
  std::optional<std::string> working_root;
  std::optional<std::string> access_logs_root;
  std::optional<std::string> app_logs_root;
  std::optional<std::string> downloads_root;
  std::optional<std::string> profile_layers_root;

  bool operator==(AppPathsConfig const&) const = default;
};

// The resolved folder tree; immutable once built.
struct ResolvedPaths {
  fs::path default_root;
  fs::path working_root;
  fs::path db_file;
  fs::path backups_dir;
  fs::path settings_dir;
  fs::path settings_file;
  fs::path assets_dir;
  fs::path recordings_dir;
  fs::path clients_dir;
  fs::path consoles_dir;
  fs::path members_dir;
  fs::path appdata_dir;
  // Always under D, never under a relocated working root.
  fs::path screens_dir;
  fs::path access_logs_dir;
  fs::path default_access_logs_dir;
  fs::path app_logs_dir;
  fs::path default_app_logs_dir;
  fs::path downloads_dir;
  fs::path default_downloads_dir;
  fs::path profile_layers_dir;
  fs::path default_profile_layers_dir;
  bool working_root_is_default = true;
  bool access_logs_is_default = true;
  bool app_logs_is_default = true;
  bool downloads_is_default = true;
  bool profile_layers_is_default = true;
};

// The current tree: only a reference-count increment under a read lock. A
// handle stays valid after a relocation replaces the tree.
std::shared_ptr<ResolvedPaths const> paths();
// The configuration currently in force.
AppPathsConfig current_config();

// Start-up: reads the pointer, drops unusable access-log and application-log
// roots (each with an error line) and installs the result. A configured
// working root is never dropped nor created at boot: when it is not an
// existing writable folder (a disk or network folder not mounted) it stays
// the working root and is reported by unavailable_data_root(), so that no new
// database is made in another place.
AppPathsConfig init_guarded(fs::path const& default_root);

struct UnavailableRoot {
  std::string path;
  std::string error;  // one of the "folders.error.*" codes
};
// The configured working root that the last init_guarded found unusable.
std::optional<UnavailableRoot> unavailable_data_root();
// Checks a folder that must already exist, creating nothing; the error is
// "folders.error.missing" or one of validate_root's codes.
[[nodiscard]] Result<void> check_existing_root(fs::path const& root);
void init(fs::path const& default_root, AppPathsConfig config);
ResolvedPaths resolve(AppPathsConfig const& config, fs::path const& default_root);

// D/"locations.json", else the legacy home's copy, else the empty config.
AppPathsConfig read_pointer(fs::path const& default_root);
// Nothing when the file cannot be read (silently) or parsed (logged).
std::optional<AppPathsConfig> parse_pointer(fs::path const& file);
// Checks a candidate root; the error is one of the "folders.error.*" codes.
[[nodiscard]] Result<void> validate_root(fs::path const& candidate);
// Writes D/"locations.json" (version 1, two-space indentation, no newline at
// the end) through "locations.json.tmp" and a rename.
[[nodiscard]] Result<void> write_pointer(fs::path const& default_root, AppPathsConfig const& config);

// Store a new choice (absent or blank means back to the default) and return
// the new tree; on a pointer write failure nothing changes. Neither validates
// nor moves files.
[[nodiscard]] Result<std::shared_ptr<ResolvedPaths const>> apply_working_root(std::optional<std::string> new_root);
[[nodiscard]] Result<std::shared_ptr<ResolvedPaths const>> apply_log_root(LogFolderTarget target,
                                                                         std::optional<std::string> new_root);

// The application-log folder before logging exists (no validation).
fs::path bootstrap_log_dir();

// Notes about how the folders were found, logged once logging runs.
void note_resolution(std::string text);
void log_resolution();

// The user's configuration folder joined with "com.veradazud".
fs::path legacy_default_config_dir();
// D: the legacy folder when it holds a database or a pointer file, else
// "/var/lib/veradazud/server". Computed once per process.
fs::path default_config_dir_for_install();
// The same rule without the cache (queues the note each time it picks L).
fs::path find_default_config_dir();
fs::path platform_app_log_dir();

// Platform folders (XDG): configuration, temporary, downloads.
fs::path user_config_dir();
fs::path temp_dir();
std::optional<fs::path> user_download_dir();

}  // namespace veradazud_server::models::app_paths
