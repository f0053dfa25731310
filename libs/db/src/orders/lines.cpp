// Creating orders and writing their lines. Line arithmetic works in whole
// minor units and thousandths of a quantity, so a fractional quantity prices
// the same on every machine.

#include <cmath>
#include <limits>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::orders::queries {

using detail::RowReader;

namespace {

// Inserts orders and order lines, and recomputes an order's total from its lines. line_gross does
// the pricing in integers on top of qty_thousandths, and map_order_item turns rows into items for
// both get_order_items and insert_order_item_row. No function here begins a transaction. A caller
// that edits lines therefore needs one around the whole sequence: ensure_order_open, then the row
// change with its stock, then refresh_order_total, whose error must undo the edit.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

bool known_source(std::string_view s) {
  return s == "cafeteria" || s == "ai_chat" || s == "usb_copy" || s == "print";
}

}  // namespace

// A blank status or an unknown source stays unset, so the COALESCE defaults in the insert apply:
// 'open' and 'cafeteria'. The row is read back so that the caller sees those defaults.
Result<Order> create_order(Connection& c, Order const& order) {
  std::optional<std::string> status;
  if (!veradazud_types::text::trim(order.status).empty()) status = order.status;
  std::optional<std::string> source;
  if (order.source && known_source(*order.source)) source = order.source;
  VZ_DB_TRY(c.exec("INSERT INTO orders (cashier_id, member_id, ticket_id, mac, status, total_amount, note, source) "
                   "VALUES (?1, ?2, ?3, ?4, COALESCE(?5, 'open'), COALESCE(?6, 0), ?7, COALESCE(?8, 'cafeteria'))",
                   order.cashier_id, order.member_id, order.ticket_id, order.mac, status, order.total_amount,
                   order.note, source));
  VZ_TRY_ASSIGN(stored, get_order(c, c.last_insert_rowid()));
  if (!stored) return {in_error, std::string(ORDER_NOT_FOUND)};
  return std::move(*stored);
}

// Guards line edits: a missing order and an order in another status give different errors, and the
// second carries the actual status after its prefix.
Result<void> ensure_order_open(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(status, c.query_text("SELECT status FROM orders WHERE id = ?1", order_id));
  if (!status) return {in_error, std::string(ORDER_NOT_FOUND)};
  if (*status != "open") return {in_error, std::string(ORDER_NOT_OPEN_PREFIX) + *status};
  return {};
}

Result<void> refresh_order_total(Connection& c, std::int64_t order_id) {
  // No line may exceed what the ledger can book (a saturated price times
  // quantity included), and then the sum cannot overflow; the order's total
  // is bounded the same way. The caller's transaction rolls the edit back.
  VZ_DB_TRY_ASSIGN(too_large,
                   c.query_int64("SELECT COUNT(*) FROM order_items WHERE order_id = ?1 AND line_total > ?2",
                                 order_id, transactions::queries::MAX_BUILD_AMOUNT));
  if (too_large.value_or(0) > 0) return {in_error, std::string(AMOUNT_TOO_LARGE)};
  VZ_DB_TRY_ASSIGN(sum, c.query_int64("SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_id = ?1",
                                      order_id));
  if (sum.value_or(0) > transactions::queries::MAX_BUILD_AMOUNT) return {in_error, std::string(AMOUNT_TOO_LARGE)};
  // The total is summed afresh rather than adjusted by a difference, so earlier drift cannot
  // survive an edit, and an order without lines ends at 0.
  VZ_DB_TRY(c.exec_cached("UPDATE orders SET total_amount = COALESCE((SELECT SUM(line_total) FROM order_items "
                          "WHERE order_id = ?1), 0) WHERE id = ?1",
                          order_id));
  return {};
}

// Columns are looked up by name, so the SELECT * queries that feed this do not depend on column
// order. The first column that cannot be read ends the mapping with its error.
Result<OrderItem> map_order_item(Stmt const& row) {
  RowReader const r(row);
  OrderItem it;
  VZ_TRY_ASSIGN(id, r.opt_i64("id"));
  VZ_TRY_ASSIGN(order_id, r.i64("order_id"));
  VZ_TRY_ASSIGN(product_id, r.opt_i64("product_id"));
  VZ_TRY_ASSIGN(name, r.text("product_name"));
  VZ_TRY_ASSIGN(unit_price, r.i64("unit_price"));
  VZ_TRY_ASSIGN(qty, r.real("qty"));
  VZ_TRY_ASSIGN(vat_rate, r.real("vat_rate"));
  VZ_TRY_ASSIGN(discount, r.i64("discount_amount"));
  VZ_TRY_ASSIGN(line_total, r.i64("line_total"));
  it.id = id;
  it.order_id = order_id;
  it.product_id = product_id;
  it.product_name = std::move(name);
  it.unit_price = unit_price;
  it.qty = qty;
  it.vat_rate = vat_rate;
  it.discount_amount = discount;
  it.line_total = line_total;
  return it;
}

Result<std::vector<OrderItem>> get_order_items(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT * FROM order_items WHERE order_id = ?1 ORDER BY id ASC"));
  st.bind(1, order_id);
  std::vector<OrderItem> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(item, map_order_item(st));
    out.push_back(std::move(item));
  }
  return out;
}

// Rounds a quantity to whole thousandths: 1.2346 becomes 1235, and 0.0004 becomes 0. Negative, NaN
// and infinite quantities also give 0, so such a line prices at nothing, while a huge finite one
// saturates at I64_MAX.
std::int64_t qty_thousandths(double qty) {
  if (!std::isfinite(qty)) return 0;
  double const scaled = std::round(qty * 1000.0);  // halves away from zero
  if (std::isnan(scaled) || scaled < 1.0) return 0;
  // As a double this literal is 2^63, one above I64_MAX, so the test catches every value that the
  // cast below could not hold.
  if (scaled >= 9223372036854775807.0) return I64_MAX;
  return static_cast<std::int64_t>(scaled);
}

std::int64_t line_gross(std::int64_t unit_price, double qty) {
  // The 128-bit product cannot overflow, and adding 500 before dividing rounds a positive price to
  // the nearest minor unit. A price of 333 with a quantity of 1.5 gives 333 * 1500 + 500 = 500000,
  // which is 500 after the division.
  __int128 const wide = static_cast<__int128>(unit_price) * qty_thousandths(qty) + 500;
  __int128 const gross = wide / 1000;
  if (gross > I64_MAX) return I64_MAX;
  if (gross < I64_MIN) return I64_MIN;
  return static_cast<std::int64_t>(gross);
}

Result<OrderItem> insert_order_item_row(Connection& c, OrderItem const& item) {
  VZ_DB_TRY(c.exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, vat_rate, "
                   "discount_amount, line_total) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                   item.order_id, item.product_id, item.product_name, item.unit_price, item.qty, item.vat_rate,
                   item.discount_amount, item.line_total));
  // Taken directly after the insert, because a later insert on the same connection would replace
  // the value. The stock sync and the read-back both need this id.
  auto const line_id = c.last_insert_rowid();
  VZ_TRY(sync_line_stock(c, line_id, std::nullopt, item.qty));
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT * FROM order_items WHERE id = ?1"));
  st.bind(1, line_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(detail::NO_ROWS)};
  return map_order_item(st);
}

}  // namespace veradazud_db::orders::queries
