// Database upkeep jobs, backups and the backup folder rules.

#include "commands/maintenance/maintenance_jobs.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_db/backup.hpp"
#include "veradazud_db/backup_jobs.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::maintenance {

namespace {

namespace bk = veradazud_db::backup;
namespace bj = veradazud_db::backup_jobs;
namespace ops = veradazud_db::maintenance;
namespace settings = veradazud_db::app_settings;
using veradazud_db::Connection;
using veradazud_types::in_error;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_PATH_BYTES = 4096;
// One day: 24 * 3600 * 1000 milliseconds.
constexpr std::int64_t MAX_DURATION_MS = 86'400'000;
constexpr std::int64_t BACKUP_JOBS_SHOWN = 50;
// Upper limit of the backup rows that list_backup_files fetches to pair with the files on disk;
// larger than the number shown so that older files can still find their row.
constexpr std::int64_t BACKUP_JOBS_MATCHED = 200;

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Keeps recorded durations within 0 and one day: -5 becomes 0 and 90,000,000 becomes 86,400,000.
std::int64_t clamp_ms(std::int64_t ms) { return std::clamp<std::int64_t>(ms, 0, MAX_DURATION_MS); }

// Measured on the steady clock, so setting the system time during a job does not distort its
// duration.
std::int64_t ms_since(Clock::time_point start) {
  return clamp_ms(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string trim(std::string const& s) { return std::string(veradazud_types::text::trim(s)); }

template <class T>
std::string compact_json(T const& v) {
  return veradazud_types::json_codec::to_json(v).dump();
}

// Closes a job row as failed; the update's own failure is ignored.
void finish_failed(Connection& c, std::int64_t id, std::int64_t duration_ms, std::string const& error) {
  // File and size stay unset. The caller goes on to report the original error, which is why a
  // failure of this update does not replace it.
  bj::Outcome o;
  o.status = mt::BackupJobStatus::Failed;
  o.duration_ms = duration_ms;
  o.error = error;
  (void)bj::finish(c, id, o);
}

// Called after the work has succeeded and its row is closed, so the stored time means the last
// success, not the last attempt.
Result<void> set_now(Connection& c, char const* key) {
  if (auto r = settings::set_i64(c, key, now_unix()); !r) return {in_error, r.error().message};
  return {};
}

// The frame of the timed jobs without a result record (analyze, optimize).
Result<void> plain_job(veradazud_db::DbConn& db, mt::BackupJobKind kind, std::optional<std::string> const& cashier_id,
                       Result<void> (*op)(Connection&)) {
  // One connection is held from opening the row to closing it, so row and operation go through the
  // same one. Timing starts after the row is open and leaves out the wait for the connection.
  auto conn = db.get_conn();
  auto id = bj::start(*conn, kind, mt::BackupJobTrigger::Manual, cashier_id);
  if (!id) return {in_error, id.error()};
  auto const start = Clock::now();
  auto r = op(*conn);
  auto const ms = ms_since(start);
  if (!r) {
    finish_failed(*conn, *id, ms, r.error());
    return r;
  }
  // The status keeps its initial value here; it is the failure paths that set it.
  bj::Outcome o;
  o.duration_ms = ms;
  return bj::finish(*conn, *id, o);
}

// The frame of the jobs whose result record carries its own duration: the
// row is opened, the operation runs, and the row is closed with the result
// as its details (a failure: "failed", duration 0, the error text).
template <class Op>
auto recorded_job(Connection& c, mt::BackupJobKind kind, mt::BackupJobTrigger trigger,
                  std::optional<std::string> const& cashier_id, Op op) -> decltype(op(c)) {
  // Uses the connection the caller already holds. op must return a Result whose record has
  // duration_ms and can be turned into JSON; that Result type is also the return type of this
  // frame.
  auto id = bj::start(c, kind, trigger, cashier_id);
  if (!id) return {in_error, id.error()};
  auto r = op(c);
  if (!r) {
    finish_failed(c, *id, 0, r.error());
    return r;
  }
  bj::Outcome o;
  o.duration_ms = clamp_ms(r->duration_ms);
  o.meta_json = compact_json(*r);
  // The row is closed before the result is handed back; if that fails, the caller gets the error
  // in place of the record.
  VZ_TRY(bj::finish(c, *id, o));
  return r;
}

}  // namespace

// Asks for the application's paths on each call and keeps no copy, so a changed folder is seen by
// the next job.
fs::path default_backup_dir() { return veradazud_server::models::app_paths::paths()->backups_dir; }
fs::path db_path_from_app() { return veradazud_server::models::app_paths::paths()->db_file; }

// Gives nothing when the setting is absent, unreadable, blank or relative, and callers then take
// the default. Saving refuses relative folders, but the stored text is checked again here, so one
// that got in some other way is not used.
std::optional<fs::path> backup_dir_override(Connection& c) {
  auto stored = settings::get(c, KEY_BACKUP_DIRECTORY);
  if (!stored || !*stored) return std::nullopt;
  auto const t = trim(**stored);
  if (t.empty()) return std::nullopt;
  fs::path p(t);
  // A relative folder would depend on the working directory the program was started in.
  if (!p.is_absolute()) {
    spdlog::warn("maintenance: backup directory is not absolute, using default value={}", t);
    return std::nullopt;
  }
  return p;
}

// Takes a connection for itself and gives it back on return. Code that already holds one calls
// backup_dir_override directly, as run_backup does.
fs::path effective_backup_dir(veradazud_db::DbConn& db, fs::path const& default_dir) {
  auto conn = db.get_conn();
  return backup_dir_override(*conn).value_or(default_dir);
}

// Checks the text without touching the disk: it must be non-blank after trimming, at most 4096
// bytes long, and free of NUL bytes and parent steps. Whether the file lies in the backup folder
// is left to assert_inside_backup_dir.
Result<fs::path> validate_user_file_path(std::string const& text) {
  auto const t = trim(text);
  if (t.empty()) return {in_error, PATH_EMPTY};
  if (t.size() > MAX_PATH_BYTES) return {in_error, PATH_TOO_LONG};
  // System calls end a path at the first NUL, so the file opened would differ from the text that
  // was checked.
  if (t.find('\0') != std::string::npos) return {in_error, PATH_INVALID};
  fs::path const p(t);
  // Compares whole path parts: "/a/../b" is refused, while a file named "x..db" passes.
  for (auto const& part : p)
    if (part == "..") return {in_error, PATH_INVALID};
  // Names the value side outright, since paths and strings convert into each other.
  return {boost::system::in_place_value, p};
}

// Gate in front of deleting and restoring. Both paths are resolved on disk, so a link inside the
// folder that leads elsewhere is judged by its target.
Result<void> assert_inside_backup_dir(veradazud_db::DbConn& db, fs::path const& default_dir, fs::path const& file) {
  auto const dir = effective_backup_dir(db, default_dir);
  std::error_code ec;
  // canonical needs an existing path, so the folder is made first. A failure to make it shows up
  // in the next call, which overwrites ec.
  fs::create_directories(dir, ec);
  auto const root = fs::canonical(dir, ec);
  if (ec) return {in_error, DIR_UNRESOLVABLE};
  auto const resolved = fs::canonical(file, ec);
  if (ec) return {in_error, OUTSIDE_DIR};
  auto r = root.begin();
  auto f = resolved.begin();
  // Compares part by part: a plain text prefix would let "/data/backups-old/x" pass for the folder
  // "/data/backups". The folder itself gets through this loop and is refused by the regular-file
  // test below.
  for (; r != root.end(); ++r, ++f) {
    if (f == resolved.end() || *f != *r) return {in_error, OUTSIDE_DIR};
  }
  // Only the files the listing shows may be touched from the window: the
  // live database, its companions and the restore files are never backups,
  // even when the folder setting names the data folder.
  if (!fs::is_regular_file(resolved, ec) || !bk::is_backup_file_name(resolved.filename().string()))
    return {in_error, OUTSIDE_DIR};
  // The name as given is tested as well as the resolved one, because the callers go on to use the
  // given path: a link with some other name is refused even if it points to a backup.
  if (!bk::is_backup_file_name(file.filename().string())) return {in_error, OUTSIDE_DIR};
  // When the live database cannot be resolved there is nothing to compare with, and the name tests
  // above decide alone.
  if (auto live = fs::canonical(db_path_from_app(), ec); !ec) {
    auto const name = resolved.string();
    auto const l = live.string();
    if (name == l || name == l + "-wal" || name == l + "-shm" || name == l + "-journal") return {in_error, OUTSIDE_DIR};
  }
  return {};
}

Result<mt::BackupFileInfo> run_backup(veradazud_db::DbConn& db, fs::path const& default_dir,
                                      mt::BackupJobTrigger trigger, std::optional<std::string> const& cashier_id) {
  // Started before the connection is requested, so the recorded duration includes the wait for it.
  auto const start = Clock::now();
  fs::path dir;
  // Number of files to keep when the setting is absent or cannot be read; the same default as in
  // load_maintenance_config.
  std::uint32_t keep = 14;
  mt::BackupFileInfo info;
  {
    auto conn = db.get_conn();
    dir = backup_dir_override(*conn).value_or(default_dir);
    // The row is opened before the copy is made, so a failed attempt appears in the history too.
    auto id = bj::start(*conn, mt::BackupJobKind::Backup, trigger, cashier_id);
    if (!id) return {in_error, id.error()};
    auto made = bk::create_backup(*conn, dir.string(), trigger);
    auto const ms = ms_since(start);
    if (!made) {
      finish_failed(*conn, *id, ms, made.error());
      return {in_error, made.error()};
    }
    info = std::move(*made);
    info.job_id = *id;
    bj::Outcome o;
    o.duration_ms = ms;
    o.size_bytes = static_cast<std::int64_t>(info.size_bytes);
    o.file_path = info.file_path;
    VZ_TRY(bj::finish(*conn, *id, o));
    VZ_TRY(set_now(*conn, KEY_BACKUP_LAST_RUN));
    // Clamped to at least 1, so a stored 0 does not ask the rotation to keep nothing, the new
    // backup included.
    if (auto stored = settings::get_i64(*conn, KEY_BACKUP_RETENTION); stored && *stored)
      keep = static_cast<std::uint32_t>(std::clamp<std::int64_t>(**stored, 1, 365));
  }
  // Runs after the block has given up the connection, since it needs just the folder and the
  // count. It comes last, so an attempt that failed to make a new backup returns before old ones
  // are rotated out.
  bk::rotate(dir.string(), keep);
  return info;
}

// The rows are fetched first and the connection is let go before the folder is read, so a slow
// disk does not keep other users of the database waiting.
Result<std::vector<mt::BackupFileInfo>> list_backup_files(veradazud_db::DbConn& db, fs::path const& default_dir) {
  fs::path dir;
  std::vector<mt::BackupJobRecord> jobs;
  {
    auto conn = db.get_conn();
    dir = backup_dir_override(*conn).value_or(default_dir);
    auto rows = bj::list_by_kind(*conn, mt::BackupJobKind::Backup, BACKUP_JOBS_MATCHED);
    if (!rows) return {in_error, rows.error()};
    jobs = std::move(*rows);
  }
  return bk::list_backups(dir.string(), jobs);
}

Result<std::vector<mt::BackupJobRecord>> list_backup_jobs(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  return bj::list_recent(*conn, BACKUP_JOBS_SHOWN);
}

Result<mt::BackupFileInfo> create_dump(veradazud_db::DbConn& db, fs::path const& default_dir, bool gzip) {
  // Must stay above get_conn: effective_backup_dir takes a connection of its own, and has returned
  // it by the time the next line asks for one.
  auto const dir = effective_backup_dir(db, default_dir);
  auto conn = db.get_conn();
  return bk::create_dump(*conn, dir.string(), gzip);
}

Result<void> delete_backup(veradazud_db::DbConn& db, fs::path const& default_dir, fs::path const& file) {
  // The gate comes before the deletion, which is given just a path and no folder to compare it
  // with.
  VZ_TRY(assert_inside_backup_dir(db, default_dir, file));
  return bk::delete_backup_file(file.string());
}

namespace {

// The file restored must be a database of this system. An empty file opens
// as a new, empty database and another program's file as one without this
// system's tables: either, staged, would come back at the next start as an
// empty cafe. The quick check has run first (it refuses random bytes and cut
// copies).
constexpr char const* RESTORE_REQUIRED_TABLES[] = {"app_settings", "transactions"};

Result<void> require_this_systems_database(std::string const& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) return {in_error, "dbIntegrityFailed:the file is empty"};
  // Opens the chosen file on a connection of its own, apart from the live database; it ends with
  // this function, before the file is staged.
  auto c = veradazud_db::Connection::open(path);
  if (!c) return {in_error, "dbOpenFailed:" + c.error().message};
  for (auto const* table : RESTORE_REQUIRED_TABLES) {
    auto n = (*c)->query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                               std::string(table));
    if (!n) return {in_error, "dbQuickCheckFailed:" + n.error().message};
    // A count of 0 means that the table is missing. Both tables must exist, and the first one not
    // found is named in the error.
    if (n->value_or(0) == 0)
      return {in_error, std::string("dbIntegrityFailed:not a database of this system (no table ") + table + ")"};
  }
  return {};
}

}  // namespace

// Checks the chosen file, copies the live database as a safety backup, opens a job row, stages the
// file and closes the row. The order matters: refusals come before anything is written, and the
// safety copy exists before anything is staged. The live file is not replaced here, so the answer
// asks for a restart.
Result<RestoreBackupResponse> restore_backup(veradazud_db::DbConn& db, fs::path const& default_dir,
                                             fs::path const& db_path, fs::path const& chosen,
                                             std::optional<std::string> const& cashier_id) {
  VZ_TRY(assert_inside_backup_dir(db, default_dir, chosen));
  auto const name = chosen.filename().string();
  // Tested ahead of the database checks, so a dump gets its own error and is not reported as an
  // unreadable database.
  if (name.ends_with(".sql.gz") || name.ends_with(".sql")) return {in_error, IS_SQL_DUMP};
  // The same test as recovery mode: a file SQLite cannot read is refused
  // before anything is copied or journalled.
  VZ_TRY(veradazud_db::verify_database_file(chosen.string()));
  VZ_TRY(require_this_systems_database(chosen.string()));
  auto const dir = effective_backup_dir(db, default_dir);

  std::error_code ec;
  auto const chosen_canonical = fs::canonical(chosen, ec);
  mt::BackupFileInfo safety;
  std::int64_t job_id = 0;
  {
    auto conn = db.get_conn();
    // The safety copy is named by the second: never let it take the chosen
    // file's name (a manual copy made in the same second).
    for (int i = 0; i < 3; ++i) {
      std::error_code e;
      // The file about to be created does not exist yet, hence weakly_canonical, which accepts a
      // missing last part. Both sides are resolved so that two spellings of one path compare
      // equal.
      auto const next = fs::weakly_canonical(dir / bk::generate_backup_filename(mt::BackupJobTrigger::Manual), e);
      if (e || next != chosen_canonical) break;
      // Longer than one second, so the next generated name carries a different time.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // If the safety copy fails, the restore ends here with nothing staged and no job row opened.
    auto made = bk::create_backup(*conn, dir.string(), mt::BackupJobTrigger::Manual);
    if (!made) return {in_error, made.error()};
    safety = std::move(*made);
    // Opened after the safety copy was made, so that copy does not contain an unfinished restore
    // row.
    auto id = bj::start(*conn, mt::BackupJobKind::Restore, mt::BackupJobTrigger::Manual, cashier_id);
    if (!id) return {in_error, id.error()};
    job_id = *id;
  }
  // Done between the two blocks, so the connection is not held while the file is staged.
  auto staged = bk::stage_restore(db_path.string(), chosen.string());
  bj::Outcome o;
  o.file_path = veradazud_db::maintenance::lossy_utf8(chosen.string());
  // Records in the history where the state before the restore can be found, whether or not staging
  // succeeds.
  o.meta_json = nlohmann::json{{"safety_backup", safety.file_path}}.dump();
  if (!staged) {
    o.status = mt::BackupJobStatus::Failed;
    o.error = staged.error();
  }
  {
    auto conn = db.get_conn();
    // The row is closed for either outcome. A staging error is reported ahead of a failure to
    // close the row, as it is the one that explains why there is no restore.
    auto finished = bj::finish(*conn, job_id, o);
    if (!staged) return {in_error, staged.error()};
    VZ_TRY(finished);
  }
  RestoreBackupResponse out;
  out.staged = true;
  out.restart_required = true;
  out.safety_backup_path = safety.file_path;
  return out;
}

// Has a frame of its own because, unlike the jobs in recorded_job, it measures the duration itself
// and also stores the file size after the run.
Result<mt::VacuumResult> run_vacuum(veradazud_db::DbConn& db, fs::path const& db_path, mt::BackupJobTrigger trigger,
                                    std::optional<std::string> const& cashier_id) {
  auto conn = db.get_conn();
  auto id = bj::start(*conn, mt::BackupJobKind::Vacuum, trigger, cashier_id);
  if (!id) return {in_error, id.error()};
  auto const start = Clock::now();
  auto r = ops::vacuum(*conn, db_path.string());
  auto const ms = ms_since(start);
  if (!r) {
    finish_failed(*conn, *id, ms, r.error());
    return r;
  }
  bj::Outcome o;
  o.duration_ms = ms;
  o.size_bytes = static_cast<std::int64_t>(r->size_after_bytes);
  o.meta_json = compact_json(*r);
  VZ_TRY(bj::finish(*conn, *id, o));
  // compute_health reads this key back as the time of the last vacuum.
  VZ_TRY(set_now(*conn, KEY_MAINTENANCE_LAST_RUN));
  return r;
}

// There are three outcomes. If the check cannot run, the row is failed and an error is returned;
// if it runs and finds problems, the row is failed but the report is returned; otherwise the row
// closes as a success. Callers therefore have to look at the report's ok flag as well as at the
// Result.
Result<mt::IntegrityReport> run_integrity(veradazud_db::DbConn& db, mt::BackupJobTrigger trigger,
                                          std::optional<std::string> const& cashier_id, bool quick) {
  auto conn = db.get_conn();
  auto id = bj::start(*conn, mt::BackupJobKind::Integrity, trigger, cashier_id);
  if (!id) return {in_error, id.error()};
  auto r = quick ? ops::quick_check(*conn) : ops::integrity_check(*conn);
  if (!r) {
    finish_failed(*conn, *id, 0, r.error());
    return r;
  }
  bj::Outcome o;
  o.duration_ms = clamp_ms(r->duration_ms);
  // Stores the messages alone and not the whole report, so that the history can show what was
  // found.
  o.meta_json = veradazud_types::json_codec::to_json(r->messages).dump();
  if (!r->ok) {
    o.status = mt::BackupJobStatus::Failed;
    o.error = INTEGRITY_ISSUES;
  }
  VZ_TRY(bj::finish(*conn, *id, o));
  return r;
}

Result<mt::LogsCleanupResult> run_logs_cleanup(veradazud_db::DbConn& db, mt::BackupJobTrigger trigger,
                                               std::optional<std::string> const& cashier_id) {
  auto conn = db.get_conn();
  // Days to keep when nothing is stored or the read fails, the same default as
  // load_maintenance_config shows.
  std::int64_t retention = 180;
  if (auto stored = settings::get_i64(*conn, KEY_LOGS_RETENTION); stored && *stored) retention = **stored;
  auto r = recorded_job(*conn, mt::BackupJobKind::LogsCleanup, trigger, cashier_id,
                        [retention](Connection& c) { return ops::cleanup_logs(c, retention); });
  // The time is noted only for a cleanup that succeeded, so a failed run does not look like a
  // recent one.
  if (r) VZ_TRY(set_now(*conn, KEY_LOGS_LAST_CLEANUP));
  return r;
}

// Hands plain_job a plain function pointer, so the operation cannot carry captured values; a job
// that needs a parameter uses recorded_job with a lambda, as the checkpoint below does.
Result<void> run_analyze_job(veradazud_db::DbConn& db, std::optional<std::string> const& cashier_id) {
  return plain_job(db, mt::BackupJobKind::Analyze, cashier_id, &ops::run_analyze);
}

Result<void> run_optimize_job(veradazud_db::DbConn& db, std::optional<std::string> const& cashier_id) {
  return plain_job(db, mt::BackupJobKind::Optimize, cashier_id, &ops::run_optimize);
}

// The mode travels in the lambda, and the result record is stored as the row's details.
Result<mt::WalCheckpointResult> run_wal_checkpoint_job(veradazud_db::DbConn& db,
                                                       std::optional<std::string> const& cashier_id,
                                                       mt::WalCheckpointMode mode) {
  auto conn = db.get_conn();
  return recorded_job(*conn, mt::BackupJobKind::WalCheckpoint, mt::BackupJobTrigger::Manual, cashier_id,
                      [mode](Connection& c) { return ops::wal_checkpoint(c, mode); });
}

// Does not return errors: a setting or row that cannot be read leaves its field at the initial
// value, so the summary can be shown with gaps.
mt::DbHealthSummary compute_health(veradazud_db::DbConn& db, fs::path const& db_path, fs::path const& default_dir) {
  auto conn = db.get_conn();
  auto const dir = backup_dir_override(*conn).value_or(default_dir);
  (void)bk::ensure_backup_directory(dir.string());
  // No job rows are passed, since just the count and the newest file's time and size are needed.
  auto const files = bk::list_backups(dir.string(), {});
  ops::HealthInputs in;
  in.db_path = db_path.string();
  in.backup_directory = dir.string();
  in.backup_count = static_cast<std::int64_t>(files.size());
  if (!files.empty()) {
    // Takes the first entry as the latest backup and so relies on list_backups putting the newest
    // file first.
    in.last_backup_ts = files.front().created_at;
    in.last_backup_size_bytes = static_cast<std::int64_t>(files.front().size_bytes);
  }
  if (auto v = settings::get_i64(*conn, KEY_MAINTENANCE_LAST_RUN); v) in.last_vacuum_ts = *v;
  if (auto v = settings::get_i64(*conn, KEY_LOGS_LAST_CLEANUP); v) in.last_logs_cleanup_ts = *v;
  // Looks up successful checks only, which is why the flag can be set to true without a further
  // test. A check that found problems was closed as failed by run_integrity and is passed over.
  if (auto last = bj::latest_success(*conn, mt::BackupJobKind::Integrity); last && *last) {
    in.last_integrity_ts = (*last)->completed_at;
    in.last_integrity_ok = true;
  }
  return ops::collect_health(*conn, in);
}

}  // namespace VeradAzud::maintenance
