// Open orders following a moved or swapped session.

#include "veradazud_db/orders/moves.hpp"

#include "veradazud_db/connection.hpp"

namespace veradazud_db::orders::moves {

using veradazud_types::in_error;

// Lists, moves and swaps the open orders held under a mac. All three apply the same filter of open
// status, no tab and equal mac, so closed orders and orders on a tab keep the mac they have. The
// two updates return the number of rows changed, and 0 means that nothing matched, not a failure.
Result<std::vector<std::int64_t>> open_order_ids_for_mac(Connection& c, std::string_view mac) {
  auto st = c.prepare("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND mac = ?1 ORDER BY id ASC");
  if (!st) return {in_error, st.error().message};
  st->bind(1, mac);
  std::vector<std::int64_t> ids;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    ids.push_back(st->int64(0));
  }
  return ids;
}

Result<std::int64_t> retarget_open_orders_mac(Connection& c, std::string_view from_mac, std::string_view to_mac) {
  auto r = c.exec("UPDATE orders SET mac = ?2 WHERE status = 'open' AND tab_id IS NULL AND mac = ?1", from_mac, to_mac);
  if (!r) return {in_error, r.error().message};
  return c.changes();
}

Result<std::int64_t> swap_open_orders_mac(Connection& c, std::string_view mac_a, std::string_view mac_b) {
  // Both directions have to happen in one statement. With two updates in a row, the orders moved
  // from A to B would be indistinguishable from those already at B, and the second update would
  // carry them all back to A.
  auto r = c.exec(
      "UPDATE orders SET mac = CASE WHEN mac = ?1 THEN ?2 ELSE ?1 END "
      "WHERE status = 'open' AND tab_id IS NULL AND mac IN (?1, ?2)",
      mac_a, mac_b);
  if (!r) return {in_error, r.error().message};
  return c.changes();
}

}  // namespace veradazud_db::orders::moves
