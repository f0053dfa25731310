// The per-line records of sale refunds.

#include "veradazud_db/order_item_refunds/queries.hpp"

#include <cmath>

#include "store_rows.hpp"

namespace veradazud_db::order_item_refunds::queries {

// Records one refunded order line under a refund transaction. The quantity is not compared here
// with what was sold or already refunded, so that limit has to be applied before the call.
Result<void> insert_refund_line(Connection& c, std::int64_t refund_transaction_id, std::int64_t order_item_id,
                                double qty, std::int64_t amount_minor) {
  // Infinity would pass the comparison, so it is refused first, together with NaN. A quantity
  // equal to the tolerance still counts as nothing.
  if (!std::isfinite(qty) || !(qty > QTY_TOLERANCE)) return {in_error, std::string(REFUND_NOTHING_SELECTED)};
  // Zero is accepted, so a line that cost nothing can still be returned by quantity.
  if (amount_minor < 0) return {in_error, std::string(REFUND_FAILED)};
  VZ_DB_TRY(c.exec("INSERT INTO order_item_refunds (refund_transaction_id, order_item_id, qty, amount_minor) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   refund_transaction_id, order_item_id, qty, amount_minor));
  return {};
}

// Counts only refunds whose transaction is not deleted: refunds of 1 and 0.5 give 1 once the
// second transaction is marked deleted. COALESCE turns the NULL sum of an item without refunds
// into 0.
Result<double> refunded_qty_for_item(Connection& c, std::int64_t order_item_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(r.qty), 0) FROM order_item_refunds r JOIN transactions t ON "
                                 "t.id = r.refund_transaction_id WHERE r.order_item_id = ?1 AND t.deleted = 0"));
  st.bind(1, order_item_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  return has ? st.real(0) : 0.0;
}

// Does not look at the transaction's deleted flag, unlike the sums in this file. The inner join
// leaves out a line whose order item no longer exists.
Result<std::vector<RefundedLine>> lines_for_refund(Connection& c, std::int64_t refund_transaction_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT r.order_item_id, oi.product_name, r.qty, r.amount_minor FROM "
                                 "order_item_refunds r JOIN order_items oi ON oi.id = r.order_item_id WHERE "
                                 "r.refund_transaction_id = ?1 ORDER BY r.order_item_id ASC"));
  st.bind(1, refund_transaction_id);
  std::vector<RefundedLine> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({st.int64(0), st.text(1), st.real(2), st.int64(3)});
  }
  return out;
}

// Returns each line of an order once, in id order, with its refund totals. The totals come from
// subqueries because joining the refunds directly would repeat a line for each refund. A line
// refunded twice, 1 piece for 500 each time, gives one entry with refunded_qty 2 and
// refunded_minor 1000.
Result<std::vector<OrderLineRefundState>> order_lines_with_refunds(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(
                           "SELECT oi.id, oi.order_id, oi.product_id, oi.product_name, oi.unit_price, oi.qty, "
                           "oi.vat_rate, oi.discount_amount, oi.line_total, COALESCE(p.track_stock, 0), "
                           "COALESCE((SELECT SUM(r.qty) FROM order_item_refunds r JOIN transactions t ON t.id = "
                           "r.refund_transaction_id WHERE r.order_item_id = oi.id AND t.deleted = 0), 0), "
                           "COALESCE((SELECT SUM(r.amount_minor) FROM order_item_refunds r JOIN transactions t ON "
                           "t.id = r.refund_transaction_id WHERE r.order_item_id = oi.id AND t.deleted = 0), 0) "
                           "FROM order_items oi LEFT JOIN products p ON p.id = oi.product_id WHERE oi.order_id = ?1 "
                           "ORDER BY oi.id ASC"));
  st.bind(1, order_id);
  std::vector<OrderLineRefundState> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    OrderLineRefundState l;
    l.id = st.opt_int64(0);
    l.order_id = st.int64(1);
    l.product_id = st.opt_int64(2);
    VZ_TRY_ASSIGN(name, rows::text(st, 3));
    l.product_name = std::move(name);
    l.unit_price = st.int64(4);
    l.qty = st.real(5);
    l.vat_rate = st.real(6);
    l.discount_amount = st.int64(7);
    l.line_total = st.int64(8);
    // A line whose product row is gone gets 0 from the COALESCE and counts as not tracked.
    l.track_stock = st.int64(9) == 1;
    l.refunded_qty = st.real(10);
    l.refunded_minor = st.int64(11);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace veradazud_db::order_item_refunds::queries
