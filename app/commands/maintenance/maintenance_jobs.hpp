#pragma once
// Database upkeep as the server runs it: the backup folder rules, backups
// with their journal rows and rotation, dumps, listings, deletion, the
// upkeep jobs (each journalled) and the health summary. Every function here
// is synchronous and blocks: callers run it on the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace VeradAzud::maintenance {

namespace fs = std::filesystem;
namespace mt = veradazud_types::types::maintenance;
using veradazud_types::Result;

// Error codes of the path rules.
inline constexpr char PATH_EMPTY[] = "backupPathEmpty";
inline constexpr char PATH_TOO_LONG[] = "backupPathTooLong";
inline constexpr char PATH_INVALID[] = "backupPathInvalid";
inline constexpr char DIR_UNRESOLVABLE[] = "backupDirectoryUnresolvable";
inline constexpr char OUTSIDE_DIR[] = "backupOutsideManagedDirectory";
inline constexpr char INTEGRITY_ISSUES[] = "integrityIssuesFound";

// app_settings keys read and written by the jobs.
inline constexpr char KEY_BACKUP_DIRECTORY[] = "db.backup.directory";
inline constexpr char KEY_BACKUP_RETENTION[] = "db.backup.retention";
inline constexpr char KEY_BACKUP_LAST_RUN[] = "db.backup.last_run_ts";
inline constexpr char KEY_MAINTENANCE_LAST_RUN[] = "db.maintenance.last_run_ts";
inline constexpr char KEY_LOGS_LAST_CLEANUP[] = "db.logs.last_cleanup_ts";
inline constexpr char KEY_LOGS_RETENTION[] = "db.logs.retention_days";

// The backup folder of the resolved data folders.
fs::path default_backup_dir();
// The live database file of the resolved data folders.
fs::path db_path_from_app();

// The stored folder override when it is an absolute path (trimmed).
std::optional<fs::path> backup_dir_override(veradazud_db::Connection& c);
// The override, else the default folder.
fs::path effective_backup_dir(veradazud_db::DbConn& db, fs::path const& default_dir);

// A path from the window: trimmed, at most 4096 bytes, no NUL, no "..".
[[nodiscard]] Result<fs::path> validate_user_file_path(std::string const& text);
// Proves that `file` is a backup file the listing shows inside the
// effective backup folder (never the live database, its companions or the
// restore files, whatever the folder setting names).
[[nodiscard]] Result<void> assert_inside_backup_dir(veradazud_db::DbConn& db, fs::path const& default_dir,
                                                    fs::path const& file);

[[nodiscard]] Result<mt::BackupFileInfo> run_backup(veradazud_db::DbConn& db, fs::path const& default_dir,
                                                    mt::BackupJobTrigger trigger,
                                                    std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<std::vector<mt::BackupFileInfo>> list_backup_files(veradazud_db::DbConn& db,
                                                                        fs::path const& default_dir);
[[nodiscard]] Result<std::vector<mt::BackupJobRecord>> list_backup_jobs(veradazud_db::DbConn& db);
[[nodiscard]] Result<mt::BackupFileInfo> create_dump(veradazud_db::DbConn& db, fs::path const& default_dir, bool gzip);
[[nodiscard]] Result<void> delete_backup(veradazud_db::DbConn& db, fs::path const& default_dir, fs::path const& file);

inline constexpr char IS_SQL_DUMP[] = "backupIsSqlDump";

// The answer of a staged restore.
struct RestoreBackupResponse {
  bool staged = false;
  bool restart_required = false;
  std::optional<std::string> safety_backup_path;
};
constexpr std::string_view record_name(RestoreBackupResponse const*) { return "RestoreBackupResponse"; }
constexpr auto fields(RestoreBackupResponse const*) {
  using veradazud_types::record::field;
  using R = RestoreBackupResponse;
  return veradazud_types::record::field_list(field("staged", &R::staged), field("restartRequired", &R::restart_required),
                                             field("safetyBackupPath", &R::safety_backup_path));
}

// Checks the chosen backup (inside the folder, a database file, not a dump,
// readable as SQLite), takes a safety copy of the live database that never
// replaces the chosen file, journals a "restore" row and stages the file
// for the next start; the row is finished after the staging with its outcome.
[[nodiscard]] Result<RestoreBackupResponse> restore_backup(veradazud_db::DbConn& db, fs::path const& default_dir,
                                                           fs::path const& db_path, fs::path const& chosen,
                                                           std::optional<std::string> const& cashier_id);

[[nodiscard]] Result<mt::VacuumResult> run_vacuum(veradazud_db::DbConn& db, fs::path const& db_path,
                                                  mt::BackupJobTrigger trigger,
                                                  std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<mt::IntegrityReport> run_integrity(veradazud_db::DbConn& db, mt::BackupJobTrigger trigger,
                                                        std::optional<std::string> const& cashier_id, bool quick);
[[nodiscard]] Result<mt::LogsCleanupResult> run_logs_cleanup(veradazud_db::DbConn& db, mt::BackupJobTrigger trigger,
                                                             std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<void> run_analyze_job(veradazud_db::DbConn& db, std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<void> run_optimize_job(veradazud_db::DbConn& db, std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<mt::WalCheckpointResult> run_wal_checkpoint_job(veradazud_db::DbConn& db,
                                                                     std::optional<std::string> const& cashier_id,
                                                                     mt::WalCheckpointMode mode);
// Writes no journal row; creates the backup folder when it is missing.
mt::DbHealthSummary compute_health(veradazud_db::DbConn& db, fs::path const& db_path, fs::path const& default_dir);

}  // namespace VeradAzud::maintenance
