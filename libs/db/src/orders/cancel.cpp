// Cancelling an open order: its status and its stock move together in one
// transaction of the call's own.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace veradazud_db::orders::queries {

// Cancels open orders and sets or clears their delivery time, handing back the order as re-read
// afterwards. cancel_order and void_delivered_order both go through cancel_open_order_with_stock,
// which begins its own transaction, so neither may be called while one is already open on the
// connection. Inside it the status changes first and the stock follows; if a step fails, both are
// rolled back. cancel_order refuses an open order that has a delivery time, while
// void_delivered_order accepts it.
Result<void> cancel_open_order_with_stock(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY(c.execute("BEGIN DEFERRED"));
  auto steps = [&]() -> Result<void> {
    VZ_DB_TRY(c.exec("UPDATE orders SET status = 'cancelled' WHERE id = ?1 AND status = 'open'", order_id));
    // The update matches only an open order, so a repeated cancel changes no row and cannot
    // restore the same stock twice.
    if (c.changes() > 0) VZ_TRY(restore_stock_for_cancelled_order(c, order_id));
    VZ_DB_TRY(c.execute("COMMIT"));
    return {};
  };
  auto r = steps();
  // SQLite ends the transaction itself on some errors, so ROLLBACK is sent only while one is still
  // open.
  if (!r && c.in_transaction()) (void)c.execute("ROLLBACK");
  return r;
}

Result<Order> cancel_order(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT status, delivered_at FROM orders WHERE id = ?1"));
  st.bind(1, order_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(ORDER_NOT_FOUND)};
  VZ_TRY_ASSIGN(status, rows::text(st, 0));
  bool const delivered = !st.is_null(1);
  // The select has returned a row but has not run to its end; resetting it finishes the read
  // before the cancel begins and commits its transaction.
  st.reset();
  // An order in another status skips the cancel and is returned as it stands, without an error.
  if (status == "open") {
    if (delivered) return {in_error, std::string(ORDER_NOT_OPEN_PREFIX) + "delivered"};
    VZ_TRY(cancel_open_order_with_stock(c, order_id));
  }
  VZ_TRY_ASSIGN(after, get_order(c, order_id));
  if (!after) return {in_error, std::string(ORDER_NOT_FOUND)};
  return std::move(*after);
}

}  // namespace veradazud_db::orders::queries

namespace veradazud_db::orders::queries {

namespace {

// "orderNotFound" without a row, "orderNotOpen:<status>" unless open.
Result<void> require_open(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(status, c.query_text("SELECT status FROM orders WHERE id = ?1", order_id));
  if (!status) return {in_error, std::string(ORDER_NOT_FOUND)};
  if (*status != "open") return {in_error, std::string(ORDER_NOT_OPEN_PREFIX) + *status};
  return {};
}

Result<Order> read_back(Connection& c, std::int64_t order_id) {
  VZ_TRY_ASSIGN(after, get_order(c, order_id));
  if (!after) return {in_error, std::string(ORDER_NOT_FOUND)};
  return std::move(*after);
}

}  // namespace

Result<Order> mark_order_delivered(Connection& c, std::int64_t order_id) {
  VZ_TRY(require_open(c, order_id));
  // COALESCE keeps the first delivery time, so marking an order twice does not move it.
  VZ_DB_TRY(c.exec("UPDATE orders SET delivered_at = COALESCE(delivered_at, strftime('%s','now')) WHERE id = ?1",
                   order_id));
  return read_back(c, order_id);
}

Result<Order> unmark_order_delivered(Connection& c, std::int64_t order_id) {
  VZ_TRY(require_open(c, order_id));
  VZ_DB_TRY(c.exec("UPDATE orders SET delivered_at = NULL WHERE id = ?1", order_id));
  return read_back(c, order_id);
}

Result<Order> void_delivered_order(Connection& c, std::int64_t order_id) {
  VZ_TRY(require_open(c, order_id));
  VZ_TRY(cancel_open_order_with_stock(c, order_id));
  return read_back(c, order_id);
}

}  // namespace veradazud_db::orders::queries
