// Read-only UI commands that show the cashier where members stand before and
// after a membership action: the cafe-wide totals of all balances, one
// member's balance summary, the refund preview of one purchase, what the
// member may still refund or cancel, the welcome offers the member may still
// take, and how long the member's balances pay for the seat the member sits
// at now. Each needs the member view right and holds the connection only for
// its reads.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/welcome_offer.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/login/member_seat.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ms = veradazud_db::members::membership_service;
namespace mq = veradazud_db::members::queries;
namespace welcome = veradazud_db::members::welcome_offer;
namespace srv = veradazud_server::models::server;
namespace gen = veradazud_types::types::general;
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

// The station's name in the directory when it has one that is not blank;
// else (no name, no row, a failed read) its MAC address.
std::string station_label(AppState const& state, std::string const& mac) {
  auto conn = state.db->get_conn();
  auto row = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
  if (row && *row && !veradazud_types::text::trim((*row)->display_name).empty()) return (*row)->display_name;
  return mac;
}

// Null when the member sits nowhere. A console seat answers the console's
// name and its own hourly price, the member discount always applied.
asio::awaitable<Result<Json>> member_get_active_seat_coverage(Ctx&, std::shared_ptr<AppState> state,
                                                              std::string member_id) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto seat = co_await srv::find_member_seat(state->server, member_id);
  if (!seat) co_return ok(Json());
  std::optional<std::int64_t> console_price;
  if (state->console_container) {
    auto g = co_await state->console_container->lock();
    if (auto d = g->get_console(*seat)) console_price = d->price_per_hour;
  }
  if (console_price) {
    Result<std::int64_t> minutes = [&] {
      auto conn = state->db->get_conn();
      return ms::member_coverable_minutes(*conn, member_id, *console_price, gen::MembershipDeviceScope::Console, true,
                                          std::nullopt);
    }();
    if (!minutes) co_return Result<Json>{in_error, minutes.error()};
    co_return ok(dispatch::to_json(gen::MemberSeatCoverage{*seat, "console", *minutes, *console_price}));
  }
  auto const label = station_label(*state, *seat);
  auto const billing = co_await srv::resolve_member_billing(state->server, *state->db, *seat, member_id);
  Result<std::int64_t> minutes = [&] {
    auto conn = state->db->get_conn();
    return ms::member_coverable_minutes(*conn, member_id, billing.hour_price, gen::MembershipDeviceScope::Client,
                                        billing.discount_wins, std::nullopt);
  }();
  if (!minutes) co_return Result<Json>{in_error, minutes.error()};
  co_return ok(dispatch::to_json(
      gen::MemberSeatCoverage{label, "client", *minutes, billing.hour_price}));
}

}  // namespace

std::span<CommandRow const> membership_view_commands() {
  static CommandRow const ROWS[] = {
      async_row<sum_member_balance_totals>("sum_member_balance_totals", STATE),
      async_row<member_get_membership_summary>("member_get_membership_summary", STATE, arg<std::string>("memberId")),
      async_row<member_get_purchase_refund_preview>("member_get_purchase_refund_preview", STATE,
                                                    arg<std::string>("memberId"), arg<std::string>("purchaseId")),
      async_row<member_get_active_seat_coverage>("member_get_active_seat_coverage", STATE,
                                                 arg<std::string>("memberId")),
      async_row<member_get_purchase_options>("member_get_purchase_options", STATE, arg<std::string>("memberId")),
      async_row<member_get_new_member_offer_status>("member_get_new_member_offer_status", STATE,
                                                    arg<std::string>("memberId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
