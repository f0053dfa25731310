#pragma once
// Recovery mode: the state the server enters when the database file cannot be
// opened at start-up. The window still opens, on an empty in-memory database,
// no background service starts, and the interface can list the backups, stage
// one as the replacement and restart; the next start puts the staged file in
// place before opening it. Leaving recovery mode takes a restart.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::db_recovery {

using veradazud_types::Result;

inline constexpr std::size_t MAX_PATH_BYTES = 4096;

struct DbRecoveryInfo {
  std::string db_path;
  std::string reason;
  std::string backup_dir;
};
constexpr auto fields(DbRecoveryInfo const*) {
  using veradazud_types::record::field;
  return std::tuple{field("dbPath", &DbRecoveryInfo::db_path), field("reason", &DbRecoveryInfo::reason),
                    field("backupDir", &DbRecoveryInfo::backup_dir)};
}
constexpr std::string_view record_name(DbRecoveryInfo const*) { return "DbRecoveryInfo"; }

// The argument of "db_recovery_stage_restore": {"filePath": text} or ["text"].
struct RecoveryRestoreRequest {
  std::string file_path;
};
constexpr auto fields(RecoveryRestoreRequest const*) {
  using veradazud_types::record::field;
  return std::tuple{field("filePath", &RecoveryRestoreRequest::file_path)};
}
constexpr std::string_view record_name(RecoveryRestoreRequest const*) { return "RecoveryRestoreRequest"; }

// Stores the record (replacing an earlier one); only the database opening
// calls it.
void enter(std::string db_path, std::string reason, std::filesystem::path const& backup_dir);
std::optional<DbRecoveryInfo> current();
bool is_active();

// The canonical path of an existing regular file, or "dbRecoveryPathEmpty",
// "dbRecoveryPathTooLong", "dbRecoveryFileNotFound", "dbRecoveryNotAFile".
[[nodiscard]] Result<std::filesystem::path> validate_backup_path(std::string const& text);

// What the commands need of the database core's backup module: listing the
// backup folder (a JSON list of backup file records; an unreadable folder
// gives an empty list) and staging a chosen file beside the live database.
// Installed at start-up; absent parts answer "dbRecoveryBackupsUnavailable".
struct BackupOps {
  std::function<nlohmann::ordered_json(std::filesystem::path const& backup_dir)> list_backups;
  std::function<Result<void>(std::filesystem::path const& live_db, std::filesystem::path const& chosen)> stage_restore;
};
void install_backup_ops(BackupOps ops);
BackupOps backup_ops();

inline constexpr char BACKUPS_UNAVAILABLE[] = "dbRecoveryBackupsUnavailable";

// Forgets the record (tests only; a real run never leaves recovery mode).
void reset_for_tests();

}  // namespace VeradAzud::db_recovery
