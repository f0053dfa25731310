// UI commands "stop_remote_session" (end a remote view of a station) and
// "get_unpaid_end_time" (the end of a console's unpaid use).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <optional>
#include <string_view>

#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace dispatch;
using veradazud_types::in_error;

constexpr char INVALID_REMOTE_SESSION_ID[] = "stop_remote_session error: invalid session_id";

}  // namespace

// A remote-view session id: an optional "+", then only the digits of an
// unsigned 64-bit number.
std::optional<std::uint64_t> parse_remote_session_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

asio::awaitable<Result<Json>> stop_remote_session(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                  std::string session_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, 0x40);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto const id = parse_remote_session_id(session_id);
  if (!id) co_return Result<Json>{in_error, std::string(INVALID_REMOTE_SESSION_ID)};
  auto stop = srv::stop_remote_session(state->server, std::move(mac), *id);
  co_await std::move(stop);
  co_return ok(Json("stop_remote_session success!"));
}

asio::awaitable<Result<Json>> get_unpaid_end_time(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto check = require_cashier_access(*state, PermissionArea::Console, 0x1);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::int64_t end = 0;
  {
    auto consoles = co_await state->console_container->lock();
    end = consoles->get_end_time(name);
  }
  co_return ok(Json(end));
}

}  // namespace

std::span<CommandRow const> session_remote_commands() {
  static CommandRow const ROWS[] = {
      async_row<stop_remote_session>("stop_remote_session", STATE, arg<std::string>("mac"),
                                     arg<std::string>("sessionId")),
      async_row<get_unpaid_end_time>("get_unpaid_end_time", STATE, arg<std::string>("name")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
