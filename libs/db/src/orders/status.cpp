// Closing and cancelling orders inside the caller's transaction. Money,
// receipts and plan units are the callers' business: these operations change
// only the order rows and the stock of their lines.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace veradazud_db::orders::queries {

namespace {

// The total is recomputed from the lines at closing, and an order without lines gets 0. The
// statement does not look at the current status, so callers must have checked it.
constexpr char CLOSE_WITH_TOTAL[] =
    "UPDATE orders SET status = 'closed', "
    "total_amount = COALESCE((SELECT SUM(line_total) FROM order_items WHERE order_id = ?1), 0) WHERE id = ?1";

Result<std::string> status_of(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(s, c.query_text("SELECT status FROM orders WHERE id = ?1", order_id));
  if (!s) return {in_error, std::string(ORDER_NOT_FOUND)};
  return {boost::system::in_place_value, std::move(*s)};
}

// Reads the row again so that the caller receives the status and total as the updates left them.
Result<Order> read_back(Connection& c, std::int64_t order_id) {
  VZ_TRY_ASSIGN(o, get_order(c, order_id));
  if (!o) return {in_error, std::string(ORDER_NOT_FOUND)};
  return std::move(*o);
}

// An error in the stock step returns before the order is closed. Movements already made stay in
// the transaction, so the caller has to roll back.
Result<void> close_open(Connection& c, std::int64_t order_id, std::optional<std::string_view> note) {
  VZ_TRY(apply_stock_for_closed_order(c, order_id, note));
  VZ_DB_TRY(c.exec_cached(CLOSE_WITH_TOTAL, order_id));
  return {};
}

// An empty member id is treated like an absent one.
bool has_member(std::optional<std::string_view> member_id) { return member_id && !member_id->empty(); }

}  // namespace

// Closing an already closed order changes nothing and returns it, so a repeated call is harmless.
// Any status other than open or closed is refused with the status in the message.
Result<Order> close_order_in_tx(Connection& c, std::int64_t order_id) {
  VZ_TRY_ASSIGN(status, status_of(c, order_id));
  if (status == "open") {
    VZ_TRY(close_open(c, order_id, std::nullopt));
  } else if (status != "closed") {
    return {in_error, std::string(ORDER_NOT_OPEN_PREFIX) + status};
  }
  return read_back(c, order_id);
}

Result<std::vector<std::int64_t>> close_open_orders_in_tx(Connection& c, std::string_view mac,
                                                          std::optional<std::string_view> member_id,
                                                          std::optional<std::string_view> note,
                                                          std::optional<std::int64_t> created_up_to) {
  // The two statements number their parameters differently: ?2 is the member in the first and the
  // time limit in the second, so the binding below must make the same choice. The first also takes
  // the member's orders that have no mac and are not on account.
  auto st = has_member(member_id)
                ? c.prepare_cached("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND "
                            "(mac = ?1 OR (mac IS NULL AND member_id = ?2 AND on_account = 0)) AND "
                            "(?3 IS NULL OR created_at <= ?3) ORDER BY id ASC")
                : c.prepare_cached("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND mac = ?1 AND "
                            "(?2 IS NULL OR created_at <= ?2) ORDER BY id ASC");
  if (!st) return {in_error, to_text(st.error())};
  if (has_member(member_id)) {
    st->bind(1, mac).bind(2, *member_id).bind(3, created_up_to);
  } else {
    st->bind(1, mac).bind(2, created_up_to);
  }
  // The ids are collected and the statement reset before anything is closed, because close_open
  // changes the status this query filters on.
  std::vector<std::int64_t> ids;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    ids.push_back(st->int64(0));
  }
  st->reset();
  for (auto const id : ids) VZ_TRY(close_open(c, id, note));
  return ids;
}

// Only a closed order is cancelled and gets its stock back. One in another status comes back
// unchanged without an error, so the caller must look at the returned status.
Result<Order> cancel_settled_order_in_tx(Connection& c, std::int64_t order_id) {
  VZ_TRY_ASSIGN(status, status_of(c, order_id));
  if (status == "closed") {
    VZ_TRY(restore_stock_for_cancelled_order(c, order_id));
    VZ_DB_TRY(c.exec("UPDATE orders SET status = 'cancelled' WHERE id = ?1", order_id));
  }
  return read_back(c, order_id);
}

}  // namespace veradazud_db::orders::queries
