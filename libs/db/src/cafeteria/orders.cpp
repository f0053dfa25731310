// The mirrored table-service orders.

#include "veradazud_db/cafeteria/queries.hpp"

#include <nlohmann/json.hpp>

#include "store_rows.hpp"
#include "veradazud_types/json_codec.hpp"

namespace veradazud_db::cafeteria::queries {

namespace {

namespace rec = veradazud_types::record;

// map_order reads these columns by position, so the list and its indexes 0 to 15 must change
// together. The text ends at the table name, and callers add a space before what they append.
constexpr char ORDER_COLUMNS[] =
    "SELECT id, table_id, table_code, status, payment_method, payment_status, subtotal_minor, vat_total_minor, "
    "total_minor, currency, note, customer_phone, created_at, paid_at, ready_at, served_at FROM cafeteria_orders";

// Gives the stored name of an enum value. A value without a name falls back to the first name in
// the enum's table.
template <class E>
std::string text_of(E e) {
  return std::string(rec::enum_to_name(e).value_or(rec::names_of<E>()[0].second));
}

// Builds an order from the current row without its items; fill_items adds those afterwards.
caf::CafeteriaOrder map_order(Stmt const& s) {
  caf::CafeteriaOrder o;
  o.id = s.text(0);
  // A NULL table id becomes an empty string, because the field is not optional. The table code
  // stays optional.
  o.table_id = s.opt_text(1).value_or("");
  o.table_code = s.opt_text(2);
  o.status = status_from(s.text(3));
  // Text other than "online" reads as cash, so a payment method added later needs its own case
  // here.
  o.payment_method = s.text(4) == "online" ? caf::CafeteriaPaymentMethod::Online : caf::CafeteriaPaymentMethod::Cash;
  o.payment_status = payment_status_from(s.text(5));
  o.subtotal_minor = s.int64(6);
  o.vat_total_minor = s.int64(7);
  o.total_minor = s.int64(8);
  o.currency = s.text(9);
  o.note = s.opt_text(10);
  o.customer_phone = s.opt_text(11);
  o.created_at = s.int64(12);
  o.paid_at = s.opt_int64(13);
  o.ready_at = s.opt_int64(14);
  o.served_at = s.opt_int64(15);
  return o;
}

// Reads the variants column leniently: malformed JSON, a value that is not an array, or elements
// that do not convert give an empty list, so one bad text does not block reading the order.
std::vector<caf::CafeteriaOrderItemVariant> variants_of(std::string const& text) {
  // The last argument turns exceptions off, and a syntax error shows up as a discarded value
  // instead.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  auto v = veradazud_types::json_codec::from_json<std::vector<caf::CafeteriaOrderItemVariant>>(parsed);
  return v ? std::move(*v) : std::vector<caf::CafeteriaOrderItemVariant>{};
}

// Counterpart of variants_of. The dump throws on text that is not valid UTF-8; the line is then
// stored with "[]", which reads back as no variants, and the order write goes on.
std::string variants_text(std::vector<caf::CafeteriaOrderItemVariant> const& v) {
  try {
    return veradazud_types::json_codec::to_json(v).dump();
  } catch (...) {
    return "[]";
  }
}

Result<void> fill_items(Connection& c, caf::CafeteriaOrder& o) {
  VZ_TRY_ASSIGN(items, list_order_items(c, o.id));
  o.items = std::move(items);
  return {};
}

// Writes the order row and its items as several statements, so it relies on the transaction that
// upsert_order opens. The row is marked as synced on both insert and update.
Result<void> write_order(Connection& c, caf::CafeteriaOrder const& o) {
  // On a conflict created_at is left out of the update, so the time from the first insert stays.
  // Columns that are not named here, such as printed_at, also keep their value.
  VZ_DB_TRY(c.exec(
      "INSERT INTO cafeteria_orders (id, table_id, table_code, status, payment_method, payment_status, "
      "subtotal_minor, vat_total_minor, total_minor, currency, note, customer_phone, created_at, paid_at, ready_at, "
      "served_at, synced_to_cloud) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 1) "
      "ON CONFLICT(id) DO UPDATE SET table_id = excluded.table_id, table_code = excluded.table_code, "
      "status = excluded.status, payment_method = excluded.payment_method, payment_status = "
      "excluded.payment_status, subtotal_minor = excluded.subtotal_minor, vat_total_minor = "
      "excluded.vat_total_minor, total_minor = excluded.total_minor, currency = excluded.currency, note = "
      "excluded.note, customer_phone = excluded.customer_phone, paid_at = excluded.paid_at, ready_at = "
      "excluded.ready_at, served_at = excluded.served_at, synced_to_cloud = 1",
      o.id, o.table_id, o.table_code, text_of(o.status), text_of(o.payment_method), text_of(o.payment_status),
      o.subtotal_minor, o.vat_total_minor, o.total_minor, o.currency, o.note, o.customer_phone, o.created_at,
      o.paid_at, o.ready_at, o.served_at));
  // The items are replaced as a whole. The old ones must go first, because the ids below are built
  // from the position and would clash. If an order shrinks from three lines to two, the third also
  // disappears this way.
  VZ_DB_TRY(c.exec("DELETE FROM cafeteria_order_items WHERE order_id = ?1", o.id));
  for (std::size_t i = 0; i < o.items.size(); ++i) {
    auto const& it = o.items[i];
    VZ_DB_TRY(c.exec("INSERT INTO cafeteria_order_items (id, order_id, product_id, product_name, variants_json, "
                     "unit_price_minor, qty, vat_rate, line_total_minor, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                     "?8, ?9, ?10)",
                     o.id + "-" + std::to_string(i), o.id, it.product_id, it.product_name, variants_text(it.variants),
                     it.unit_price_minor, it.qty, static_cast<double>(it.vat_rate), it.line_total_minor, it.note));
  }
  return {};
}

}  // namespace

// Text that names no known status reads as Placed, so an unfamiliar value does not fail the read.
caf::CafeteriaOrderStatus status_from(std::string_view text) {
  return rec::enum_from_name<caf::CafeteriaOrderStatus>(text).value_or(caf::CafeteriaOrderStatus::Placed);
}

// Unknown text reads as Pending, so it is not taken for a payment.
caf::CafeteriaPaymentStatus payment_status_from(std::string_view text) {
  return rec::enum_from_name<caf::CafeteriaPaymentStatus>(text).value_or(caf::CafeteriaPaymentStatus::Pending);
}

// Lists orders newest first, with both time bounds inclusive. Absent filters add no condition.
Result<std::vector<caf::CafeteriaOrder>> list_orders(Connection& c, std::optional<std::string> status,
                                                     std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                                                     std::int64_t limit) {
  std::string sql = ORDER_COLUMNS;
  // The conditions use plain "?" placeholders, which SQLite numbers from left to right. The binds
  // below must therefore test the filters in the same order. With status and to but no from,
  // status is 1, to is 2 and the limit is 3.
  std::vector<std::string> conds;
  if (status) conds.push_back("status = ?");
  if (from) conds.push_back("created_at >= ?");
  if (to) conds.push_back("created_at <= ?");
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  sql += " ORDER BY created_at DESC LIMIT ?";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  int idx = 1;
  if (status) st.bind(idx++, *status);
  if (from) st.bind(idx++, *from);
  if (to) st.bind(idx++, *to);
  st.bind(idx, limit);
  std::vector<caf::CafeteriaOrder> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back(map_order(st));
  }
  // Ends the read of the order rows before the item queries run on the same connection.
  st.reset();
  // Runs one item query for each order, so the cost grows with the limit.
  for (auto& o : out) VZ_TRY(fill_items(c, o));
  return out;
}

// Returns the order with its items, or an empty optional when the id is unknown.
Result<std::optional<caf::CafeteriaOrder>> get_order(Connection& c, std::string const& id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(ORDER_COLUMNS) + " WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<caf::CafeteriaOrder>{};
  auto o = map_order(st);
  st.reset();
  VZ_TRY(fill_items(c, o));
  return std::optional<caf::CafeteriaOrder>{std::move(o)};
}

// A light read without the items. The tuple holds the total, the currency and the payment status,
// the last as stored text and not as the enum.
Result<std::optional<std::tuple<std::int64_t, std::string, std::string>>> get_order_totals(Connection& c,
                                                                                          std::string const& id) {
  using T = std::optional<std::tuple<std::int64_t, std::string, std::string>>;
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT total_minor, currency, payment_status FROM cafeteria_orders WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return T{};
  return T{std::tuple{st.int64(0), st.text(1), st.text(2)}};
}

// Rows come back in rowid order, which follows the order in which write_order inserted them, since
// the table has no position column in this query.
Result<std::vector<caf::CafeteriaOrderItem>> list_order_items(Connection& c, std::string const& order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT product_id, product_name, variants_json, unit_price_minor, qty, vat_rate, "
                                 "line_total_minor, note FROM cafeteria_order_items WHERE order_id = ?1 ORDER BY "
                                 "rowid"));
  st.bind(1, order_id);
  std::vector<caf::CafeteriaOrderItem> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    caf::CafeteriaOrderItem it;
    it.product_id = st.opt_text(0).value_or("");
    it.product_name = st.text(1);
    it.variants = variants_of(st.opt_text(2).value_or("[]"));
    it.unit_price_minor = st.int64(3);
    it.qty = st.real(4);
    // write_order widened the float to a double. A double holds each float value exactly, so
    // narrowing it here gives the same rate back.
    it.vat_rate = static_cast<float>(st.real(5));
    it.line_total_minor = st.int64(6);
    it.note = st.opt_text(7);
    out.push_back(std::move(it));
  }
  return out;
}

// Stores the order and its items as one unit. It begins its own transaction, so the caller must
// not already have one open on this connection.
Result<void> upsert_order(Connection& c, caf::CafeteriaOrder const& order) {
  VZ_DB_TRY(c.execute("BEGIN"));
  auto written = write_order(c, order);
  if (written) {
    auto committed = c.execute("COMMIT");
    if (committed) return {};
    // A failed COMMIT is treated like a failed write: its error is kept and the transaction is
    // rolled back below.
    written = Result<void>{in_error, to_text(committed.error())};
  }
  // Checked first because SQLite may already have rolled back by itself, in which case a ROLLBACK
  // would only fail. Its result is ignored in favour of the earlier error.
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  return written;
}

// Returns the number of rows changed, so 0 means that the id is unknown.
Result<std::int64_t> mark_order_synced(Connection& c, std::string const& id) {
  VZ_DB_TRY(c.exec("UPDATE cafeteria_orders SET synced_to_cloud = 1 WHERE id = ?1", id));
  return static_cast<std::int64_t>(c.changes());
}

Result<std::int64_t> mark_order_printed(Connection& c, std::string const& id) {
  VZ_DB_TRY(c.exec("UPDATE cafeteria_orders SET printed_at = strftime('%s','now') WHERE id = ?1", id));
  return static_cast<std::int64_t>(c.changes());
}

// Marks the order as paid unless it is refunded or cancelled; those match no row and give 0. The
// first paid_at is kept when the call is repeated. The status moves only from 'placed': with to
// set to Ready, a placed order becomes ready while a served one stays served.
Result<std::int64_t> mark_order_paid_local(Connection& c, std::string const& id,
                                           std::optional<caf::CafeteriaOrderStatus> to) {
  // An absent target is bound as NULL, and the CASE then keeps the current status.
  std::optional<std::string> next;
  if (to) next = text_of(*to);
  VZ_DB_TRY(c.exec("UPDATE cafeteria_orders SET payment_status = 'paid', paid_at = COALESCE(paid_at, "
                   "strftime('%s','now')), status = CASE WHEN status = 'placed' AND ?2 IS NOT NULL THEN ?2 ELSE "
                   "status END, synced_to_cloud = 1 WHERE id = ?1 AND payment_status <> 'refunded' AND status <> "
                   "'cancelled'",
                   id, next));
  return static_cast<std::int64_t>(c.changes());
}

// Sets the status without checking the current one. The synced argument decides whether the row
// counts as already known to the cloud.
Result<std::int64_t> update_order_status_local(Connection& c, std::string const& id, caf::CafeteriaOrderStatus status,
                                               bool synced) {
  std::string sql = "UPDATE cafeteria_orders SET status = ?1, synced_to_cloud = ?2";
  // The added parts contain no placeholders, so ?1 to ?3 keep their meaning. Setting Ready or
  // Served again replaces the earlier time.
  if (status == caf::CafeteriaOrderStatus::Ready) sql += ", ready_at = strftime('%s','now')";
  if (status == caf::CafeteriaOrderStatus::Served) sql += ", served_at = strftime('%s','now')";
  sql += " WHERE id = ?3";
  VZ_DB_TRY(c.exec(sql, text_of(status), synced ? 1 : 0, id));
  return static_cast<std::int64_t>(c.changes());
}

Result<bool> wallet_consumption_exists_for_order(Connection& c, std::string const& id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM member_wallet_consumptions WHERE context_type = "
                                    "'wallet_spend' AND context_ref = ?1 LIMIT 1",
                                    id));
  // COUNT gives a row even without a match, so a missing consumption arrives as 0.
  return n.value_or(0) > 0;
}

Result<void> wipe_local_mirror(Connection& c) {
  VZ_DB_TRY(c.execute_batch("PRAGMA foreign_keys = ON;"
                      "DELETE FROM cafeteria_table_sessions;"
                      "DELETE FROM cafeteria_order_items;"
                      "DELETE FROM cafeteria_orders;"
                      "DELETE FROM cafeteria_tables;"
                      "DELETE FROM cafeteria_floors;"
                      "DELETE FROM cafeteria_variants;"
                      "DELETE FROM cafeteria_products;"
                      "DELETE FROM cafeteria_categories;"
                      "DELETE FROM cafeteria_meta;"));
  return {};
}

}  // namespace veradazud_db::cafeteria::queries
