// "get_reduce_time_refund_quote": what taking minutes off a prepaid session
// would give back, and by which method — the same pricing "reduce_time"
// books with.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/sessions/session_running_commands.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/sessions/prepaid_refund_pricing.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t SESSION_TIME_CONTROL = 0x10;

asio::awaitable<Result<Json>> get_reduce_time_refund_quote(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                           std::uint32_t minute) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, SESSION_TIME_CONTROL);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto quoting = srv::reduce_time_refund_quote(state->server, std::move(mac), minute);
  auto quote = co_await std::move(quoting);
  if (!quote) co_return Result<Json>{in_error, quote.error()};
  if (!*quote) co_return ok(Json(nullptr));
  co_return ok(dispatch::to_json(**quote));
}

}  // namespace

std::span<CommandRow const> session_refund_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_reduce_time_refund_quote>("get_reduce_time_refund_quote", STATE, arg<std::string>("mac"),
                                              arg<std::uint32_t>("minute")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
