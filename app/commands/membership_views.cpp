// Read-only UI commands that show the cashier where members stand before and
// after a membership action: the cafe-wide totals of all balances, one
// member's balance summary, the refund preview of one purchase, what the
// member may still refund or cancel, and the welcome offers the member may
// still take. Each needs the member view right and reads under one lock of
// the connection.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/commands.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/welcome_offer.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ms = veradazud_db::members::membership_service;
namespace mq = veradazud_db::members::queries;
namespace welcome = veradazud_db::members::welcome_offer;
using namespace dispatch;
using veradazud_types::in_error;

// Checks the member view right, then answers the store call made under one
// lock of the connection.
template <class F>
asio::awaitable<Result<Json>> read_members(AppState const& state, F f) {
  auto check = require_cashier_access(state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state.db->get_conn();
  co_return answer(f(*conn));
}

asio::awaitable<Result<Json>> sum_member_balance_totals(Ctx&, std::shared_ptr<AppState> state) {
  co_return co_await read_members(*state, [](auto& c) { return mq::sum_member_balance_totals(c); });
}

asio::awaitable<Result<Json>> member_get_membership_summary(Ctx&, std::shared_ptr<AppState> state,
                                                            std::string member_id) {
  co_return co_await read_members(*state, [&](auto& c) { return ms::get_membership_summary(c, member_id); });
}

asio::awaitable<Result<Json>> member_get_purchase_refund_preview(Ctx&, std::shared_ptr<AppState> state,
                                                                 std::string member_id, std::string purchase_id) {
  co_return co_await read_members(
      *state, [&](auto& c) { return ms::get_purchase_refund_preview(c, member_id, purchase_id); });
}

asio::awaitable<Result<Json>> member_get_purchase_options(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string member_id) {
  co_return co_await read_members(*state, [&](auto& c) { return ms::get_member_purchase_options(c, member_id); });
}

asio::awaitable<Result<Json>> member_get_new_member_offer_status(Ctx&, std::shared_ptr<AppState> state,
                                                                 std::string member_id) {
  co_return co_await read_members(*state,
                                  [&](auto& c) { return welcome::get_new_member_offer_status(c, member_id); });
}

}  // namespace

std::span<CommandRow const> membership_view_commands() {
  static CommandRow const ROWS[] = {
      async_row<sum_member_balance_totals>("sum_member_balance_totals", STATE),
      async_row<member_get_membership_summary>("member_get_membership_summary", STATE, arg<std::string>("memberId")),
      async_row<member_get_purchase_refund_preview>("member_get_purchase_refund_preview", STATE,
                                                    arg<std::string>("memberId"), arg<std::string>("purchaseId")),
      async_row<member_get_purchase_options>("member_get_purchase_options", STATE, arg<std::string>("memberId")),
      async_row<member_get_new_member_offer_status>("member_get_new_member_offer_status", STATE,
                                                    arg<std::string>("memberId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
