// UI commands of the station server.

#include "commands/commands.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/server/station_server.hpp"

namespace VeradAzud::commands {

namespace {

using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;
namespace srv = veradazud_server::models::server;

// Starts the station listeners once the window is ready: null, or
// "already_running" while an earlier start stands.
boost::asio::awaitable<Result<Json>> start_server_socket(Ctx&, std::shared_ptr<AppState> state) {
  co_return co_await srv::start_server_socket(state->server, runtime_a().executor());
}

}  // namespace

std::span<CommandRow const> station_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_server_socket>(srv::UI_COMMAND_START_SERVER_SOCKET, STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
