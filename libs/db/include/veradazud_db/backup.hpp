#pragma once
// Copies of the one database file in a backup folder: consistent snapshots,
// SQL dumps, the folder's listing, deletion and retention by count.
//
// A snapshot or dump is written under a temporary name and renamed into its
// final name only when complete, so a killed or failed run never leaves a
// file that the listing shows as a backup.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace veradazud_db::backup {

namespace mt = veradazud_types::types::maintenance;

inline constexpr char FILE_PREFIX[] = "veradazud-";
inline constexpr char PENDING_RESTORE_NAME[] = "veradazud.db.pending-restore";
inline constexpr char PRE_RESTORE_NAME[] = "veradazud.db.pre-restore";
inline constexpr char DUMP_SNAPSHOT_SUFFIX[] = "-dump-snap.db";
// Appended to a snapshot's or dump's name while it is being written.
inline constexpr char PARTIAL_SUFFIX[] = ".partial";

// Whether a file name is one the listing shows: a snapshot or a dump, never
// the restore files, a dump's temporary snapshot or an unfinished file.
bool is_backup_file_name(std::string_view name);

// A snapshot's or dump's unfinished file, or a dump's temporary snapshot.
bool is_unfinished_file_name(std::string_view name);
// Removes the unfinished files in the folder that no run of this process is
// writing: what a killed run left. Each new snapshot and dump calls it.
// Returns the removed paths.
std::vector<std::string> remove_stale_unfinished_files(std::string const& dir);

[[nodiscard]] Result<void> ensure_backup_directory(std::string const& dir);
// Local wall-clock time as "%Y%m%d-%H%M%S".
std::string timestamp_for_filename();
std::string generate_backup_filename(mt::BackupJobTrigger trigger);

[[nodiscard]] Result<mt::BackupFileInfo> create_backup(Connection& c, std::string const& dir,
                                                       mt::BackupJobTrigger trigger);
// Newest first; never fails (an unreadable folder lists as empty).
std::vector<mt::BackupFileInfo> list_backups(std::string const& dir, std::span<mt::BackupJobRecord const> jobs);
// A missing file is success.
[[nodiscard]] Result<void> delete_backup_file(std::string const& path);
// Keeps the `keep` newest snapshots and the `keep` newest dumps; returns the
// deleted paths in the order of deletion.
std::vector<std::string> rotate(std::string const& dir, std::uint32_t keep);

// ---- SQL dump ----------------------------------------------------------------

// A destination of dump text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  [[nodiscard]] virtual Result<void> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual Result<void> flush() = 0;
};

std::string escape_identifier(std::string_view name);
// The SQL literal of the current row's column `col`.
std::string encode_value(Stmt const& s, int col);
// The literal of a real (the form used by encode_value).
std::string encode_real(double v);

// Writes the whole database as SQL text (schema, rows, AUTOINCREMENT
// counters) to the sink, and flushes it.
[[nodiscard]] Result<void> write_sql_dump(Connection& c, ByteSink& sink);
// Snapshots the live database, dumps the snapshot into the backup folder
// (gzip-compressed when asked) and removes the snapshot.
[[nodiscard]] Result<mt::BackupFileInfo> create_dump(Connection& c, std::string const& dir, bool gzip);

}  // namespace veradazud_db::backup

namespace veradazud_db::backup {

// ---- staged restore ------------------------------------------------------------

// Written beside the pre-restore copy when an activation could not put the
// former live file back: the next activation keeps that copy under another
// name instead of replacing it.
inline constexpr char KEEP_PRE_RESTORE_MARKER[] = "veradazud.db.pre-restore.keep";
// Present while an activation moves files: a start that finds it with the
// live file gone knows the pre-restore copy is that file and goes on.
inline constexpr char ACTIVATING_MARKER[] = "veradazud.db.activating";

// Copies the chosen file next to the live database as the staged restore
// (through a temporary name); the live database is not touched.
[[nodiscard]] Result<std::string> stage_restore(std::string const& db_path, std::string const& backup_path);
// At start-up, before the database is opened: puts a staged restore in
// place and keeps the former live file, with its committed write-ahead-log
// rows, as the pre-restore copy. False when nothing was staged.
[[nodiscard]] Result<bool> finalize_pending_restore(std::string const& db_path);

}  // namespace veradazud_db::backup
