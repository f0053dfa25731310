// Stock movements of order lines. Each movement moves only the difference
// between a target and what the line has already taken (`stock_deducted_qty`),
// in the caller's transaction together with its stock-log row.

#include <cmath>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace veradazud_db::orders::queries {

Result<void> sync_line_stock(Connection& c, std::int64_t line_id, std::optional<std::string_view> note,
                             double target) {
  VZ_DB_TRY_ASSIGN(line, c.prepare_cached(
                             "SELECT order_id, product_id, stock_deducted_qty FROM order_items WHERE id = ?1"));
  line.bind(1, line_id);
  VZ_DB_TRY_ASSIGN(has, line.step());
  if (!has || line.is_null(1)) return {};
  auto const order_id = line.int64(0);
  auto const product_id = line.int64(1);
  auto const deducted = line.real(2);
  line.reset();

  double const movement = target - deducted;
  if (std::fabs(movement) < STOCK_EPSILON) return {};
  bool const leaving = movement > 0;
  if (leaving) {
    VZ_DB_TRY(c.exec_cached("UPDATE products SET in_stock = in_stock - ?1 WHERE id = ?2 AND track_stock = 1",
                            movement, product_id));
  } else {
    VZ_DB_TRY(c.exec_cached("UPDATE products SET in_stock = in_stock - ?1 WHERE id = ?2", movement, product_id));
  }
  bool const product_changed = c.changes() > 0;
  // Nothing left the shelf (the product does not count stock, or is gone):
  // the line records nothing as taken, so a later close catches up.
  if (leaving && !product_changed) return {};
  VZ_DB_TRY(c.exec_cached("UPDATE order_items SET stock_deducted_qty = ?1 WHERE id = ?2", target, line_id));
  if (!product_changed) return {};
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO product_stock_log (product_id, order_id, cashier_id, qty_change, stock_after, reason, note) "
      "VALUES (?1, ?2, (SELECT cashier_id FROM orders WHERE id = ?2), ?3, "
      "(SELECT in_stock FROM products WHERE id = ?1), ?4, ?5)",
      product_id, order_id, -movement, std::string_view(leaving ? "sale" : "return"), note));
  return {};
}

Result<std::vector<std::pair<std::int64_t, double>>> order_line_ids(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, qty FROM order_items WHERE order_id = ?1 AND product_id IS NOT NULL"));
  st.bind(1, order_id);
  std::vector<std::pair<std::int64_t, double>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(qty, rows::real(st, 1));
    out.emplace_back(id, qty);
  }
  return out;
}

Result<void> apply_stock_for_closed_order(Connection& c, std::int64_t order_id, std::optional<std::string_view> note) {
  VZ_TRY_ASSIGN(lines, order_line_ids(c, order_id));
  for (auto const& [line_id, qty] : lines) VZ_TRY(sync_line_stock(c, line_id, note, qty));
  return {};
}

Result<void> restore_stock_for_cancelled_order(Connection& c, std::int64_t order_id) {
  VZ_TRY_ASSIGN(lines, order_line_ids(c, order_id));
  for (auto const& [line_id, qty] : lines) {
    (void)qty;
    VZ_TRY(sync_line_stock(c, line_id, std::nullopt, 0.0));
  }
  return {};
}

}  // namespace veradazud_db::orders::queries
