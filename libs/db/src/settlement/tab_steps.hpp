#pragma once
// The guest-tab steps that the station and the console settlements share,
// inside their transaction: the tab a stopped session is charged to (the
// open one named, or a new one) and the session's open orders moved onto it.
// Each settlement stamps its own archived row with the tab.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store_rows.hpp"
#include "veradazud_db/settlement/queries.hpp"

namespace veradazud_db::settlement::queries::tab_steps {

// The named tab while it is open ("billNotOpen" otherwise), or a new tab.
inline Result<std::int64_t> charged_tab(Connection& c, TabChargeInput const& tab, SettlementStores const& stores) {
  if (tab.tab_id) {
    VZ_DB_TRY_ASSIGN(open, c.query_int64("SELECT 1 FROM guest_tabs WHERE id = ?1 AND status = 'open'", *tab.tab_id));
    if (!open) return {in_error, std::string(BILL_NOT_OPEN)};
    return *tab.tab_id;
  }
  if (!stores.create_tab) return {in_error, std::string(STORE_MISSING_PREFIX) + "create_tab"};
  return stores.create_tab(c, NewGuestTab{tab.opened_at, tab.name, tab.member_id, tab.cashier_id, std::nullopt});
}

// The open orders of the session's station key (and member) put on the tab.
inline Result<void> move_open_orders_to_tab(Connection& c, std::int64_t tab_id, std::string_view mac,
                                            std::optional<std::string_view> member, SettlementStores const& stores) {
  if (!stores.open_order_ids_for_session_in_tx)
    return {in_error, std::string(STORE_MISSING_PREFIX) + "open_order_ids_for_session_in_tx"};
  VZ_TRY_ASSIGN(ids, stores.open_order_ids_for_session_in_tx(c, mac, member));
  for (auto const order_id : ids) VZ_DB_TRY(c.exec("UPDATE orders SET tab_id = ?1 WHERE id = ?2", tab_id, order_id));
  return {};
}

}  // namespace veradazud_db::settlement::queries::tab_steps
