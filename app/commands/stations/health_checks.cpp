// UI command "run_health_check_all": asks every station that is on for a
// health report and answers how many were asked. The reports arrive later
// as window events; a run started here never raises alerts.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/requests/health_check.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace dispatch;
using veradazud_types::in_error;

asio::awaitable<Result<Json>> run_health_check_all(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, 0x1);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto run = srv::run_health_check_all(state->server, false);
  auto const asked = co_await std::move(run);
  co_return ok(Json(asked));
}

}  // namespace

std::span<CommandRow const> health_check_commands() {
  static CommandRow const ROWS[] = {
      async_row<run_health_check_all>("run_health_check_all", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
