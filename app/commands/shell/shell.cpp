// UI commands of the application shell: recovery mode and the local API.


#include "access.hpp"
#include "commands/shell/tables.hpp"
#include "startup/db_recovery.hpp"
#include "dispatch/row.hpp"
#include "startup/exit.hpp"
#include "services/local_api.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char NOT_ACTIVE[] = "dbRecoveryNotActive";

// Null tells the UI that recovery mode is not active; the other recovery commands answer
// NOT_ACTIVE in that case.
Result<Json> get_db_recovery_state(Ctx&) {
  auto const info = db_recovery::current();
  if (!info) return ok(Json());
  return ok(to_json(*info));
}

// Lists the backups in the directory named by the current recovery state. The listing runs on the
// blocking pool, and the job owns copies of the operations and the path, so it depends on nothing
// in this coroutine's frame.
asio::awaitable<Result<Json>> db_recovery_list_backups(Ctx&) {
  auto const info = db_recovery::current();
  if (!info) co_return Result<Json>{in_error, NOT_ACTIVE};
  auto const ops = db_recovery::backup_ops();
  // The operations are callables that may be unset, so each is tested before its call.
  if (!ops.list_backups) co_return Result<Json>{in_error, db_recovery::BACKUPS_UNAVAILABLE};
  std::filesystem::path const dir = info->backup_dir;
  auto job = [ops, dir] { return ops.list_backups(dir); };
  auto listed = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!listed) co_return Result<Json>{in_error, "dbRecoveryListTaskJoinFailed:" + listed.error()};
  co_return ok(std::move(*listed));
}

// Stages a chosen backup over the live database path; the reply asks for a restart to complete it.
// The path is validated first, then the file is checked and staged in one blocking job.
asio::awaitable<Result<Json>> db_recovery_stage_restore(Ctx&, db_recovery::RecoveryRestoreRequest request) {
  auto const info = db_recovery::current();
  if (!info) co_return Result<Json>{in_error, NOT_ACTIVE};
  auto chosen = db_recovery::validate_backup_path(request.file_path);
  if (!chosen) co_return Result<Json>{in_error, chosen.error()};
  std::filesystem::path const live = info->db_path;
  auto const ops = db_recovery::backup_ops();
  auto job = [ops, live, file = *chosen]() -> Result<void> {
    // Must come before staging: a file that fails verification ends the job here, and the live
    // path is not touched.
    VZ_TRY(veradazud_db::verify_database_file(file.string()));
    if (!ops.stage_restore) return {in_error, db_recovery::BACKUPS_UNAVAILABLE};
    return ops.stage_restore(live, file);
  };
  auto staged = co_await spawn_blocking(runtime_a(), std::move(job));
  // Two kinds of failure are told apart: one of the task itself gets the prefix, while an error
  // the job returned is passed on unchanged below.
  if (!staged) co_return Result<Json>{in_error, "dbRecoveryRestoreTaskJoinFailed:" + staged.error()};
  if (!*staged) co_return Result<Json>{in_error, staged->error()};
  co_return ok(Json{{"staged", true}, {"restartRequired", true}});
}

Result<Json> db_recovery_restart(Ctx& ctx) {
  // This command restarts the application only in recovery mode; otherwise it answers an error and
  // changes nothing.
  if (!db_recovery::is_active()) return {in_error, NOT_ACTIVE};
  restart_soon(ctx.app);
  return ok(Json());
}

asio::awaitable<Result<Json>> local_api_info(Ctx&, std::shared_ptr<AppState> state,
                                             std::shared_ptr<local_api::LocalApiRuntime> runtime) {
  // The check comes before the token job because that job may create a token, not just read one.
  if (auto r = co_await require_admin_ok(*state); !r) co_return Result<Json>{in_error, r.error()};
  auto db = state->db;
  auto job = [db] { return local_api::load_or_create_token(*db); };
  auto token = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!token) co_return Result<Json>{in_error, token.error()};
  if (!*token) co_return Result<Json>{in_error, token->error()};
  // The lock is taken only after the token is loaded, so it is not held during the blocking job.
  // It then covers info_from, which reads the guarded state.
  auto guard = co_await runtime->state.lock();
  co_return ok(to_json(local_api::info_from(*guard, std::move(**token))));
}

}  // namespace

std::span<CommandRow const> shell_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_db_recovery_state>("get_db_recovery_state"),
      async_row<db_recovery_list_backups>("db_recovery_list_backups"),
      async_row<db_recovery_stage_restore>("db_recovery_stage_restore",
                                           arg<db_recovery::RecoveryRestoreRequest>("request")),
      async_row<db_recovery_restart>("db_recovery_restart"),
      async_row<local_api_info>("local_api_info", STATE, shared<local_api::LocalApiRuntime>("runtime")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
