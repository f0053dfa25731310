// Wiring of the session settlement commits to the stores that own each
// operation. The adapters only translate arguments; every rule lives in its
// store.

#include "veradazud_db/settlement/stores.hpp"

#include <string>

#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_db/transactions/session_collections.hpp"

namespace veradazud_db::settlement::queries {

namespace oq = veradazud_db::orders::queries;
namespace gt = veradazud_db::guest_tabs::queries;
namespace ms = veradazud_db::members::membership_service;
namespace tq = veradazud_db::transactions::queries;
namespace sr = veradazud_db::transactions::sale_refund;
namespace tk = veradazud_db::tickets::queries;

namespace {

std::optional<std::string_view> view_of(std::optional<std::string> const& s) {
  if (s) return std::string_view(*s);
  return std::nullopt;
}

}  // namespace

SettlementStores production_settlement_stores() {
  SettlementStores s;
  s.close_open_orders_in_tx = [](Connection& c, std::string_view mac, std::optional<std::string_view> member_id,
                                 std::optional<std::string_view> reason, std::optional<std::int64_t> cutoff) {
    return oq::close_open_orders_in_tx(c, mac, member_id, reason, cutoff);
  };
  s.close_order_in_tx = [](Connection& c, std::int64_t order_id) -> Result<void> {
    VZ_TRY(oq::close_order_in_tx(c, order_id));
    return {};
  };
  s.cancel_settled_order_in_tx = [](Connection& c, std::int64_t order_id) -> Result<void> {
    VZ_TRY(oq::cancel_settled_order_in_tx(c, order_id));
    return {};
  };
  s.open_order_ids_for_session_in_tx = [](Connection& c, std::string_view mac,
                                          std::optional<std::string_view> member_id) {
    return oq::open_order_ids_for_session_in_tx(c, mac, member_id);
  };
  s.create_tab = [](Connection& c, NewGuestTab const& tab) {
    return gt::create_tab(c, gt::NewGuestTab{tab.name, tab.opened_at, tab.member_id, tab.cashier_id, tab.note});
  };
  s.attach_session_to_tab = [](Connection& c, std::int64_t tab_id, std::string_view runtime_session_id) {
    return gt::attach_session_to_tab(c, tab_id, runtime_session_id);
  };
  s.link_member_session = [](Connection& c, MemberLinkOpen const& link) -> Result<void> {
    VZ_TRY_ASSIGN(scope, ms::parse_device_scope(link.device_scope));
    return ms::link_member_session(c, link.member_id, link.session_id, view_of(link.mac), link.started_at, scope);
  };
  s.close_member_session_link = [](Connection& c, std::string_view session_id) {
    return ms::close_member_session_link(c, session_id, std::nullopt);
  };
  s.close_member_session_links_by_mac = [](Connection& c, std::string_view mac) {
    return ms::close_member_session_links_by_mac(c, mac, std::nullopt);
  };
  s.reverse_member_session_usage_in_tx = [](Connection& c, std::string_view member_id, std::string_view session_id,
                                            std::optional<std::string_view> cashier_id) -> Result<MemberUsageReversal> {
    VZ_TRY_ASSIGN(r, ms::reverse_member_session_usage_in_tx(c, member_id, session_id, cashier_id));
    return MemberUsageReversal{r.wallet_minor, r.minutes, r.debt_minor};
  };
  s.reverse_session_collections = [](Connection& c, std::string_view runtime_session_id, std::string_view mac,
                                     std::int64_t end_time, std::string_view note) {
    return tq::reverse_session_collections(c, runtime_session_id, tq::CollectionSeat{std::string(mac), end_time},
                                           note);
  };
  s.release_session = [](Connection& c, std::string_view ticket_id, std::string_view session_id) -> Result<void> {
    VZ_TRY(tk::release_session(c, ticket_id, session_id));
    return {};
  };
  s.attach_console_session_to_tab = [](Connection& c, std::int64_t tab_id, std::int64_t console_session_id) {
    return gt::attach_console_session_to_tab(c, tab_id, console_session_id);
  };
  s.reverse_console_collections = [](Connection& c, std::string_view ledger_mac, std::uint32_t device_id,
                                     std::int64_t start_time, std::int64_t end_time, std::int64_t console_session_id,
                                     std::string_view note) {
    return tq::reverse_console_collections(
        c, tq::ConsoleCollectionKey{std::string(ledger_mac), start_time, end_time, device_id}, console_session_id,
        note);
  };
  s.unlink_over_refunds = [](Connection& c, std::vector<Transaction>& rows) {
    return sr::unlink_over_refunds(c, rows);
  };
  return s;
}

}  // namespace veradazud_db::settlement::queries
