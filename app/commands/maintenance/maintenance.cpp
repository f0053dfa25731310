// UI commands of database upkeep: backups and dumps taken, listed and
// deleted, the job history, and the upkeep jobs with the health summary.
// Each checks an administrator first and runs its work on the blocking pool.

// g++ 12 reports Asio's coroutine frames (allocated and freed by the same
// class-specific operators) as mismatched new/delete: a false positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <spdlog/spdlog.h>

#include "access.hpp"
#include "commands/cashier_access.hpp"
#include "commands/maintenance/tables.hpp"
#include "commands/maintenance/maintenance_config.hpp"
#include "commands/maintenance/maintenance_jobs.hpp"
#include "dispatch/row.hpp"
#include "startup/exit.hpp"
#include "runtime.hpp"
#include "services/folder_move_guard.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"

namespace VeradAzud::maintenance {

// The argument of the deletion and the restore: {"filePath": text} or [text].
struct BackupFileRequest {
  // Held as sent; the commands pass it through validate_user_file_path before a job sees it.
  std::string file_path;
};
// The pointer is unnamed and unread: its type alone selects the overload for this record.
constexpr std::string_view record_name(BackupFileRequest const*) { return "BackupFileRequest"; }
// Ties the JSON key to the member. The key is part of the command's interface, so renaming the
// member is free while renaming the key breaks the callers.
constexpr auto fields(BackupFileRequest const*) {
  using veradazud_types::record::field;
  return veradazud_types::record::field_list(field("filePath", &BackupFileRequest::file_path));
}

// {"mode": "passive" | "full" | "restart" | "truncate"} or [mode].
struct WalCheckpointRequest {
  // Starts as passive, the mode in which SQLite checkpoints what it can without waiting for
  // readers or writers.
  mt::WalCheckpointMode mode = mt::WalCheckpointMode::Passive;
};
constexpr std::string_view record_name(WalCheckpointRequest const*) { return "WalCheckpointRequest"; }
constexpr auto fields(WalCheckpointRequest const*) {
  using veradazud_types::record::field;
  return veradazud_types::record::field_list(field("mode", &WalCheckpointRequest::mode));
}

}  // namespace VeradAzud::maintenance

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace mn = VeradAzud::maintenance;
namespace mt = veradazud_types::types::maintenance;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::in_error;
using dispatch::to_json;

// Event names are matched as text, so a change here has to be made wherever they are listened for.
// The commands send them after a job has succeeded.
constexpr char EVENT_BACKUP_COMPLETED[] = "maintenance_backup_completed";
constexpr char EVENT_BACKUP_DELETED[] = "maintenance_backup_deleted";
constexpr char EVENT_VACUUM_COMPLETED[] = "maintenance_vacuum_completed";
constexpr char EVENT_CONFIG_UPDATED[] = "maintenance_config_updated";
constexpr char EVENT_RESTORE_STAGED[] = "maintenance_restore_staged";

// A failed emit does not alter the command's answer, since the work is already done; it is logged
// when the caller gave a text and dropped otherwise.
void emit(Ctx& ctx, char const* name, Json const& payload, char const* warn_text = nullptr) {
  auto r = ctx.app.emit_event(name, payload.dump());
  if (!r && warn_text) spdlog::warn("{}", warn_text);
}

// Awaits a blocking job that gives Result<T>; a job that did not complete
// answers with the command's prefix and the failure's text.
template <class F>
asio::awaitable<Result<Json>> run_job(char const* join_prefix, F job) {
  // Two results are nested here: the outer one tells whether the job ran to its end, the inner one
  // is the job's own. An outer failure reads like "backupTaskJoinFailed:" plus its text, while an
  // inner error passes unchanged, so keys such as "backupDirectoryNotAbsolute" reach the caller as
  // they are.
  auto done = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!done) co_return Result<Json>{in_error, join_prefix + done.error()};
  auto& r = *done;
  if (!r) co_return Result<Json>{in_error, r.error()};
  // Has to be decided at compile time: a Result<void> has no value to hand to to_json. Such jobs
  // answer with an empty Json.
  if constexpr (std::is_void_v<typename std::decay_t<decltype(r)>::value_type>) {
    co_return ok(Json());
  } else {
    co_return ok(to_json(*r));
  }
}

// Checks the administrator, awaits the folder guard, then runs the backup on the pool. The
// cashier's id goes along for the job row.
asio::awaitable<Result<Json>> create_database_backup(Ctx& ctx, std::shared_ptr<AppState> state) {
  auto cashier = co_await require_admin_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  // Awaited before default_backup_dir() is read, so the path is looked up with the guard in hand.
  // no_move then stays in the coroutine's frame until the answer is given and so spans the whole
  // job.
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  // The job runs while this coroutine is suspended, so it captures its own copies of the handle,
  // the folder and the id. The folder is read here, when the lambda is built, and not on the pool.
  auto job = [db = state->db, dir = mn::default_backup_dir(), id = *cashier] {
    return mn::run_backup(*db, dir, mt::BackupJobTrigger::Manual, id);
  };
  auto r = co_await run_job("backupTaskJoinFailed:", std::move(job));
  if (r) emit(ctx, EVENT_BACKUP_COMPLETED, Json(),
              "maintenance: emit maintenance_backup_completed failed, UI may stay in loading state");
  co_return r;
}

// Follows create_database_backup, but the cashier's id is not handed on: create_dump opens no job
// row. Success is announced with the same event as a backup, so one listener covers both.
asio::awaitable<Result<Json>> create_database_dump(Ctx& ctx, std::shared_ptr<AppState> state, bool gzip) {
  auto cashier = co_await require_admin_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  auto job = [db = state->db, dir = mn::default_backup_dir(), gzip] { return mn::create_dump(*db, dir, gzip); };
  auto r = co_await run_job("dumpTaskJoinFailed:", std::move(job));
  if (r) emit(ctx, EVENT_BACKUP_COMPLETED, Json(), "maintenance: emit maintenance_backup_completed failed after dump");
  co_return r;
}

// Changes nothing, so it asks for the plain administrator check and sends no event.
asio::awaitable<Result<Json>> list_database_backups(Ctx&, std::shared_ptr<AppState> state) {
  if (auto a = co_await require_admin_ok(*state); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [db = state->db, dir = mn::default_backup_dir()] { return mn::list_backup_files(*db, dir); };
  co_return co_await run_job("backupListTaskJoinFailed:", std::move(job));
}

// Shows the latest rows of every job kind, at most BACKUP_JOBS_SHOWN (50) of them.
asio::awaitable<Result<Json>> list_backup_jobs(Ctx&, std::shared_ptr<AppState> state) {
  if (auto a = co_await require_admin_ok(*state); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [db = state->db] { return mn::list_backup_jobs(*db); };
  co_return co_await run_job("backupJobsTaskJoinFailed:", std::move(job));
}

// The path is checked in two stages: its text here, before a job is started, and its place on disk
// inside delete_backup, on the pool.
asio::awaitable<Result<Json>> delete_database_backup(Ctx& ctx, std::shared_ptr<AppState> state,
                                                     mn::BackupFileRequest request) {
  if (auto a = co_await require_admin_write_returning_cashier_id(*state); !a)
    co_return Result<Json>{in_error, a.error()};
  // Looks at the text alone. It does not prove that the file lies in the backup folder, so the job
  // must still go through mn::delete_backup, which does.
  auto path = mn::validate_user_file_path(request.file_path);
  if (!path) co_return Result<Json>{in_error, path.error()};
  auto job = [db = state->db, dir = mn::default_backup_dir(), file = *path] {
    return mn::delete_backup(*db, dir, file);
  };
  auto r = co_await run_job("backupDeleteTaskJoinFailed:", std::move(job));
  if (r) emit(ctx, EVENT_BACKUP_DELETED, Json());
  co_return r;
}

// Restores run one at a time.
veradazud_server::sync::AsyncMutex<int>& restore_lock() {
  // Allocated once on first use and not deleted, so the lock outlives static destruction and a
  // coroutine still holding it at exit does not touch a dead object.
  static auto& lock = *new veradazud_server::sync::AsyncMutex<int>(0);
  return lock;
}

// Stages the chosen file; the running database is not swapped here. Permission and path text are
// checked before the lock, so a bad request is refused without waiting for a restore in progress.
asio::awaitable<Result<Json>> restore_database_backup(Ctx& ctx, std::shared_ptr<AppState> state,
                                                      mn::BackupFileRequest request) {
  auto cashier = co_await require_admin_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto path = mn::validate_user_file_path(request.file_path);
  if (!path) co_return Result<Json>{in_error, path.error()};
  // A second restore waits here instead of being refused. The lock comes before the folder guard,
  // so a queued restore does not hold that guard while it waits. Both are kept until the coroutine
  // ends.
  auto guard = co_await restore_lock().lock();
  auto settled = folders::no_folder_move();
  auto no_move = co_await std::move(settled);
  // Both paths are read once the guard is held, so the job gets the backup folder and the database
  // file as they stand for its whole run.
  auto const dir = mn::default_backup_dir();
  auto const live = mn::db_path_from_app();
  auto job = [db = state->db, dir, live, file = *path, id = *cashier] {
    return mn::restore_backup(*db, dir, live, file, id);
  };
  auto r = co_await run_job("restoreTaskJoinFailed:", std::move(job));
  // The event carries the same record as the answer, including the path of the safety copy and the
  // flag that a restart is required.
  if (r) emit(ctx, EVENT_RESTORE_STAGED, *r);
  co_return r;
}

// Answers at once; half a second later the exit routine runs and the
// program starts anew, completing a staged restore on its way up.
asio::awaitable<Result<Json>> restart_for_restore(Ctx& ctx, std::shared_ptr<AppState> state) {
  if (auto a = co_await require_admin_write_returning_cashier_id(*state); !a)
    co_return Result<Json>{in_error, a.error()};
  // Returns without waiting for the restart, which leaves time for the answer below to go out
  // first.
  restart_soon(ctx.app);
  co_return ok(Json());
}

// Asks for the write form of the administrator check. The result record goes out twice, as the
// event's payload and as the answer.
asio::awaitable<Result<Json>> run_database_vacuum(Ctx& ctx, std::shared_ptr<AppState> state) {
  auto cashier = co_await require_admin_write_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, path = mn::db_path_from_app(), id = *cashier] {
    return mn::run_vacuum(*db, path, mt::BackupJobTrigger::Manual, id);
  };
  auto r = co_await run_job("vacuumTaskJoinFailed:", std::move(job));
  if (r) emit(ctx, EVENT_VACUUM_COMPLETED, *r);
  co_return r;
}

// The job gives no record, so success is answered with an empty Json and no event is sent; the run
// shows up in the job history.
asio::awaitable<Result<Json>> run_database_analyze(Ctx&, std::shared_ptr<AppState> state) {
  auto cashier = co_await require_admin_write_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, id = *cashier] { return mn::run_analyze_job(*db, id); };
  co_return co_await run_job("analyzeTaskJoinFailed:", std::move(job));
}

// Same course as the analyze command with another operation and its own error prefix.
asio::awaitable<Result<Json>> run_database_optimize(Ctx&, std::shared_ptr<AppState> state) {
  auto cashier = co_await require_admin_write_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, id = *cashier] { return mn::run_optimize_job(*db, id); };
  co_return co_await run_job("optimizeTaskJoinFailed:", std::move(job));
}

// Shared body of the two checks below. A database with problems is still a successful answer: the
// report comes back with ok = false, and an error means that the check itself could not be run.
// prefix is kept as a bare pointer across suspensions, so pass a string literal.
asio::awaitable<Result<Json>> integrity_command(std::shared_ptr<AppState> state, bool quick, char const* prefix) {
  auto cashier = co_await require_admin_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, id = *cashier, quick] {
    return mn::run_integrity(*db, mt::BackupJobTrigger::Manual, id, quick);
  };
  co_return co_await run_job(prefix, std::move(job));
}

// Differs from the full check in the flag and the prefix, which tells the caller whose job did not
// complete.
asio::awaitable<Result<Json>> run_database_quick_check(Ctx&, std::shared_ptr<AppState> state) {
  co_return co_await integrity_command(std::move(state), true, "quickCheckTaskJoinFailed:");
}

asio::awaitable<Result<Json>> run_database_integrity_check(Ctx&, std::shared_ptr<AppState> state) {
  co_return co_await integrity_command(std::move(state), false, "integrityTaskJoinFailed:");
}

// Takes no number of days from the caller: run_logs_cleanup reads the stored retention when the
// job runs.
asio::awaitable<Result<Json>> run_database_logs_cleanup(Ctx&, std::shared_ptr<AppState> state) {
  auto cashier = co_await require_admin_write_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  auto job = [db = state->db, id = *cashier] { return mn::run_logs_cleanup(*db, mt::BackupJobTrigger::Manual, id); };
  co_return co_await run_job("logsCleanupTaskJoinFailed:", std::move(job));
}

asio::awaitable<Result<Json>> run_database_wal_checkpoint(Ctx&, std::shared_ptr<AppState> state,
                                                          mn::WalCheckpointRequest request) {
  auto cashier = co_await require_admin_write_returning_cashier_id(*state);
  if (!cashier) co_return Result<Json>{in_error, cashier.error()};
  // Copies just the mode out of the request, so the job does not refer to the coroutine's
  // parameter.
  auto job = [db = state->db, id = *cashier, mode = request.mode] { return mn::run_wal_checkpoint_job(*db, id, mode); };
  co_return co_await run_job("walCheckpointTaskJoinFailed:", std::move(job));
}

// compute_health gives a plain record, so it is wrapped in a Result, the form run_job expects.
// Once the permission check has passed, the one error left is a job that did not complete.
asio::awaitable<Result<Json>> get_db_maintenance_health(Ctx&, std::shared_ptr<AppState> state) {
  if (auto a = co_await require_admin_ok(*state); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [db = state->db, path = mn::db_path_from_app(), dir = mn::default_backup_dir()] {
    return Result<mt::DbHealthSummary>(mn::compute_health(*db, path, dir));
  };
  co_return co_await run_job("dbHealthTaskJoinFailed:", std::move(job));
}

// Loading falls back to defaults instead of failing, so here too the prefix stands for a job that
// did not complete, not for a missing setting.
asio::awaitable<Result<Json>> get_maintenance_config(Ctx&, std::shared_ptr<AppState> state) {
  if (auto a = co_await require_admin_ok(*state); !a) co_return Result<Json>{in_error, a.error()};
  auto job = [db = state->db, dir = mn::default_backup_dir()] {
    return Result<mt::MaintenanceConfig>(mn::load_maintenance_config(*db, dir));
  };
  co_return co_await run_job("maintenanceConfigLoadFailed:", std::move(job));
}

// Answers with the record as received, not the clamped values stored.
asio::awaitable<Result<Json>> save_maintenance_config(Ctx& ctx, std::shared_ptr<AppState> state,
                                                      mt::MaintenanceConfig config) {
  if (auto a = co_await require_admin_write_returning_cashier_id(*state); !a)
    co_return Result<Json>{in_error, a.error()};
  // Captures config by copy and does not move it, because the answer below is built from it after
  // the job.
  auto job = [db = state->db, config] { return mn::save_maintenance_config_inner(*db, config); };
  auto r = co_await run_job("maintenanceConfigSaveFailed:", std::move(job));
  // Leaves before the event, so listeners are told of a change only when it was committed. An hour
  // of 30 is stored as 23 and yet answered as 30; a caller that needs the stored values has to
  // load them again.
  if (!r) co_return r;
  emit(ctx, EVENT_CONFIG_UPDATED, Json());
  co_return ok(to_json(config));
}

}  // namespace

// Binds each command name to its coroutine. STATE and the arg entries stand in the order of the
// handler's parameters after ctx, and the text in arg is the name the caller uses for that
// argument, so a changed signature needs its row changed too.
std::span<CommandRow const> maintenance_commands() {
  static CommandRow const ROWS[] = {
      async_row<create_database_backup>("create_database_backup", STATE),
      async_row<create_database_dump>("create_database_dump", STATE, arg<bool>("gzip")),
      async_row<list_database_backups>("list_database_backups", STATE),
      async_row<list_backup_jobs>("list_backup_jobs", STATE),
      async_row<delete_database_backup>("delete_database_backup", STATE, arg<mn::BackupFileRequest>("request")),
      async_row<restore_database_backup>("restore_database_backup", STATE, arg<mn::BackupFileRequest>("request")),
      async_row<restart_for_restore>("restart_for_restore", STATE),
      async_row<run_database_vacuum>("run_database_vacuum", STATE),
      async_row<run_database_analyze>("run_database_analyze", STATE),
      async_row<run_database_optimize>("run_database_optimize", STATE),
      async_row<run_database_quick_check>("run_database_quick_check", STATE),
      async_row<run_database_integrity_check>("run_database_integrity_check", STATE),
      async_row<run_database_logs_cleanup>("run_database_logs_cleanup", STATE),
      async_row<run_database_wal_checkpoint>("run_database_wal_checkpoint", STATE,
                                             arg<mn::WalCheckpointRequest>("request")),
      async_row<get_db_maintenance_health>("get_db_maintenance_health", STATE),
      async_row<get_maintenance_config>("get_maintenance_config", STATE),
      async_row<save_maintenance_config>("save_maintenance_config", STATE, arg<mt::MaintenanceConfig>("config")),
  };
  // The span points into the static array, so it stays valid for the rest of the program.
  return ROWS;
}

}  // namespace VeradAzud::commands
