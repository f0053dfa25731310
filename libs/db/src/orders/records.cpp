// Reading orders back from their rows.

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace veradazud_db::orders::queries {

using detail::RowReader;

// Columns are found by name, so the order of the select list does not matter. A failed read
// through the VZ_TRY_ASSIGN lines ends the mapping with that error, whereas the lenient readers
// hand back a plain optional and cannot stop it.
Result<Order> map_order(Stmt const& row) {
  RowReader const r(row);
  Order o;
  VZ_TRY_ASSIGN(id, r.opt_i64("id"));
  VZ_TRY_ASSIGN(created_at, r.opt_i64("created_at"));
  VZ_TRY_ASSIGN(cashier_id, r.opt_text("cashier_id"));
  VZ_TRY_ASSIGN(member_id, r.opt_text("member_id"));
  VZ_TRY_ASSIGN(mac, r.opt_text("mac"));
  VZ_TRY_ASSIGN(status, r.text("status"));
  VZ_TRY_ASSIGN(total, r.i64("total_amount"));
  VZ_TRY_ASSIGN(note, r.opt_text("note"));
  o.id = id;
  o.created_at = created_at;
  o.cashier_id = std::move(cashier_id);
  o.member_id = std::move(member_id);
  o.ticket_id = r.lenient_text("ticket_id");
  o.mac = std::move(mac);
  o.status = std::move(status);
  o.total_amount = total;
  o.note = std::move(note);
  o.delivered_at = r.lenient_i64("delivered_at");
  o.tab_id = r.lenient_i64("tab_id");
  // A row that yields no source counts as a cafeteria order.
  o.source = r.lenient_text("source").value_or("cafeteria");
  return o;
}

// An unknown id is a success holding an empty optional, not an error, so callers must test both
// layers.
Result<std::optional<Order>> get_order(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT * FROM orders WHERE id = ?1"));
  st.bind(1, order_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Order>{};
  VZ_TRY_ASSIGN(o, map_order(st));
  return std::optional<Order>{std::move(o)};
}

// An id that matches no row updates nothing and still returns success.
Result<void> mark_order_on_account(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY(c.exec("UPDATE orders SET on_account = 1 WHERE id = ?1", order_id));
  return {};
}

Result<bool> is_order_on_account(Connection& c, std::int64_t order_id) {
  // A missing order and a NULL flag both come out as false.
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(on_account, 0) FROM orders WHERE id = ?1", order_id));
  return v && *v == 1;
}

}  // namespace veradazud_db::orders::queries
