// "unlock_client_login_lock" lets a station that failed too many logins be
// tried again at once; "admin_login_client" asks a station to switch into
// administrator login, or queues the request until the station connects.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/stations/station_login_commands.hpp"

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/login/admin_login.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace dispatch;

// These bits are tested within PermissionArea::Auth, so their values mean something only together
// with that area.
constexpr std::uint64_t AUTH_UNLOCK_LOGIN = 0x1000;
// The same auth bit as AUTH_ANSWER_GUESTS in station_guest_requests.cpp, so whoever may reject
// guest requests also passes the first check of admin_login_client.
constexpr std::uint64_t AUTH_CLIENT_ADMIN = 0x1;
constexpr std::uint64_t AUTH_CLIENT_ADMIN_LOGIN = 0x10000;
constexpr std::string_view MAC_REQUIRED = "macAddressRequired";

// Permission is checked before the MAC, so a cashier without the right gets the permission code
// even when the MAC is blank.
asio::awaitable<Result<Json>> unlock_client_login_lock(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_UNLOCK_LOGIN);
  if (!ctx) co_return fail(ctx.error());
  // Trimming serves this test alone: a MAC of spaces is refused, while any other value goes on
  // exactly as it was sent.
  if (veradazud_types::text::trim(mac).empty()) co_return fail(std::string(MAC_REQUIRED));
  {
    auto lift = srv::unlock_client_login_lock(state->server, mac);
    co_await std::move(lift);
  }
  {
    // Logged after the unlock has been awaited, under the id of the cashier the access check
    // returned.
    auto logged = srv::log_action(state->server, "auth", "loginDeviceLockRemoved", mac, std::nullopt, std::nullopt,
                                  std::nullopt, ctx->cashier.id);
    co_await std::move(logged);
  }
  // True says that the steps ran through; it does not tell whether the station was locked before.
  co_return ok(Json(true));
}

asio::awaitable<Result<Json>> admin_login_client(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  // Both rights are needed and are asked for one at a time: a cashier with 0x1 but not 0x10000
  // passes the first round and is refused in the second, before the station is contacted.
  for (auto bit : {AUTH_CLIENT_ADMIN, AUTH_CLIENT_ADMIN_LOGIN}) {
    auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Auth, bit);
    if (!ctx) co_return fail(ctx.error());
  }
  auto run = srv::admin_login_client(state->server, mac);
  auto out = co_await std::move(run);
  if (!out) co_return fail(out.error());
  co_return ok(Json(*out));
}

}  // namespace

std::span<CommandRow const> station_login_commands() {
  // Static because the returned span only points at the rows, which must outlive the call.
  static CommandRow const ROWS[] = {
      async_row<unlock_client_login_lock>("unlock_client_login_lock", STATE, arg<std::string>("mac")),
      async_row<admin_login_client>("admin_login_client", STATE, arg<std::string>("mac")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
