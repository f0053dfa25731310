// UI commands of the station server: its listeners, and the load of the
// stations and their running sessions from the database.

#include <cstdio>

#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"

namespace VeradAzud::commands {

namespace {

using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;
namespace srv = veradazud_server::models::server;

// Starts the station listeners once the window is ready: null, or
// "already_running" while an earlier start stands.
// The console power sweep loop starts once, with the listeners.
boost::asio::awaitable<Result<Json>> start_server_socket(Ctx&, std::shared_ptr<AppState> state) {
  auto starting = srv::start_server_socket(state->server, runtime_a().executor());
  auto started = co_await std::move(starting);
  veradazud_server::models::console_power::spawn_discovery_loop(*state);
  co_return started;
}

// Rebuilds the station registry from the directory and restores the sessions
// that were running when the server stopped (the window sends it once a
// cashier has signed in after start-up). The answer is null; a failed load
// is printed, not reported: the window has nothing to do about it.
boost::asio::awaitable<Result<Json>> load_sessions(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_signed_in(*state);
  auto signed_in = co_await std::move(check);
  if (!signed_in) co_return Result<Json>{veradazud_types::in_error, signed_in.error()};
  auto load = srv::load_sessions(state->server);
  auto loaded = co_await std::move(load);
  if (!loaded) std::fprintf(stderr, "[load_sessions] load failed: %s\n", loaded.error().c_str());
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> station_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_server_socket>(srv::UI_COMMAND_START_SERVER_SOCKET, STATE),
      async_row<load_sessions>("load_sessions", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
