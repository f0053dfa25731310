// UI commands that move running sessions between stations: "swap_pc" (two
// guests trade seats and keep their sessions) and "change_pc" (a guest moves
// to another, idle or powered-off, station and the bill goes on there), and
// "transfer_session_payment" (a leaving guest's bill goes to a friend's seat).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/sessions/session_moves.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace dispatch;

constexpr std::uint64_t SESSION_MOVE_BIT = 0x1;
constexpr std::uint64_t PAYMENT_TRANSFER_BIT = 0x200000;

asio::awaitable<Result<Json>> swap_pc(Ctx&, std::shared_ptr<AppState> state, std::string mac_a, std::string mac_b) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, SESSION_MOVE_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto swap = srv::swap_pc(state->server, std::move(mac_a), std::move(mac_b));
  auto swapped = co_await std::move(swap);
  if (!swapped) co_return fail(swapped.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> change_pc(Ctx&, std::shared_ptr<AppState> state, std::string from_mac,
                                        std::string to_mac) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, SESSION_MOVE_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto move = srv::change_pc(state->server, std::move(from_mac), std::move(to_mac));
  auto moved = co_await std::move(move);
  if (!moved) co_return fail(moved.error());
  co_return ok(Json("change_pc success!"));
}

asio::awaitable<Result<Json>> transfer_session_payment(Ctx&, std::shared_ptr<AppState> state, std::string from_mac,
                                                       std::string to_mac) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, PAYMENT_TRANSFER_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto move = srv::transfer_session_payment(state->server, std::move(from_mac), std::move(to_mac));
  auto moved = co_await std::move(move);
  if (!moved) co_return fail(moved.error());
  co_return ok(Json("transfer_session_payment success!"));
}

}  // namespace

std::span<CommandRow const> session_move_commands() {
  static CommandRow const ROWS[] = {
      async_row<swap_pc>("swap_pc", STATE, arg<std::string>("macA"), arg<std::string>("macB")),
      async_row<change_pc>("change_pc", STATE, arg<std::string>("fromMac"), arg<std::string>("toMac")),
      async_row<transfer_session_payment>("transfer_session_payment", STATE, arg<std::string>("fromMac"),
                                          arg<std::string>("toMac")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
