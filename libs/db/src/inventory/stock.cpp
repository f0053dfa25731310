// Stock levels and their adjustments by hand, the stock view and the sold
// quantities. Each adjustment changes `in_stock` and writes its log row in
// one transaction, so the log always explains the level.

#include <cmath>
#include <limits>
#include <string>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::inventory::queries {

namespace {

// SQLite limits the parameters of one statement. A full chunk binds at most 502: the ids plus
// `since` and `until`.
constexpr std::size_t ID_CHUNK = 500;

// "sale" and "purchase" are refused for changes by hand; purchase rows are written by
// `write_lines` together with their receipt line.
bool manual_reason(std::string_view reason) {
  return reason == "adjustment" || reason == "waste" || reason == "return";
}

Result<std::uint32_t> product_id_of(std::int64_t id) { return ids::u32(id, "product id"); }

// One movement inside the caller's transaction: the level changed, read
// back, and logged.
Result<double> apply_adjustment(Connection& c, std::uint32_t product_id, double qty_change, std::string_view reason,
                                std::optional<std::string> const& note, std::optional<std::string> const& cashier_id) {
  auto const pid = static_cast<std::int64_t>(product_id);
  // The change is added inside SQL, not computed from a level read earlier. The result may be
  // negative; nothing here stops it.
  VZ_DB_TRY(c.exec_cached("UPDATE products SET in_stock = in_stock + ?1, updated_at = ?2 WHERE id = ?3", qty_change,
                          veradazud_types::time::now_secs(), pid));
  // Must directly follow the update, whose row count it reads. An unknown product ends here,
  // before a log row is written for it.
  if (c.changes() == 0) return {in_error, PRODUCT_NOT_FOUND};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT in_stock FROM products WHERE id = ?1"));
  st.bind(1, pid);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, PRODUCT_NOT_FOUND};
  VZ_TRY_ASSIGN(after, rows::real(st, 0));
  // Ends the cached SELECT before the insert below, so that it does not stay open across the
  // write.
  st.reset();
  // A level that is no longer a finite number would poison every later
  // movement and value: refused, nothing of the call kept.
  if (!std::isfinite(after)) return {in_error, INVALID_QTY_CHANGE};
  // `stock_after` is the level read back. No `inventory_id` is given, so the row is not tied to a
  // receipt line and `update_receipt` will not delete it.
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO product_stock_log (product_id, cashier_id, qty_change, stock_after, reason, note) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      pid, cashier_id, qty_change, after, reason, note));
  return after;
}

}  // namespace

// Rounds to whole minor units, halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0,
// and values out of range stop at the nearest limit, because casting them would be undefined
// behaviour.
std::int64_t round_minor(double amount) {
  if (std::isnan(amount)) return 0;
  double const r = std::round(amount);
  // The two bounds differ on purpose: the largest int64 is one less than this double, so equality
  // is already too big, while the lowest int64 is exactly a double and may pass.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Discount comes off first, then VAT goes on: price 1000, quantity 2, discount 10 and VAT 20 give
// 2000, 1800 and finally 2160. Only the sum is rounded, and no lines give 0.
std::int64_t lines_total_minor(std::vector<inv::InventoryLine> const& lines) {
  double sum = 0;
  for (auto const& l : lines) {
    sum += ((static_cast<double>(l.unit_price) * l.quantity) * (1.0 - l.discount_rate / 100.0)) *
           (1.0 + l.vat_rate / 100.0);
  }
  return round_minor(sum);
}

// Refuses a bad quantity or reason before opening the transaction, and returns the new level only
// once level and log row are committed.
Result<double> adjust_stock(Connection& c, std::uint32_t product_id, double qty_change, std::string_view reason,
                            std::optional<std::string> const& note, std::optional<std::string> const& cashier_id) {
  if (!std::isfinite(qty_change)) return {in_error, INVALID_QTY_CHANGE};
  if (!manual_reason(reason)) return {in_error, INVALID_REASON};
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(after, apply_adjustment(c, product_id, qty_change, reason, note, cashier_id));
  VZ_DB_TRY(tx.commit());
  return after;
}

// All or nothing: one unknown product or a level that is no longer finite fails the call before
// the commit, including the items already applied.
Result<std::vector<std::pair<std::uint32_t, double>>> adjust_stock_bulk(
    Connection& c, std::vector<std::pair<std::uint32_t, double>> items, std::string_view reason,
    std::optional<std::string> const& note, std::optional<std::string> const& cashier_id) {
  if (items.empty()) return {in_error, BULK_ADJUST_EMPTY};
  if (!manual_reason(reason)) return {in_error, INVALID_REASON};
  for (auto const& [id, qty] : items) {
    (void)id;
    if (!std::isfinite(qty)) return {in_error, INVALID_QTY_CHANGE};
  }
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  std::vector<std::pair<std::uint32_t, double>> out;
  out.reserve(items.size());
  // Results keep the order of the items. A product listed twice is adjusted twice: from 10,
  // changes of +5 and -3 return 15 and then 12.
  for (auto const& [id, qty] : items) {
    VZ_TRY_ASSIGN(after, apply_adjustment(c, id, qty, reason, note, cashier_id));
    out.emplace_back(id, after);
  }
  VZ_DB_TRY(tx.commit());
  return out;
}

Result<bool> set_min_stock(Connection& c, std::uint32_t product_id, double min_stock) {
  // NaN is no threshold either: it would compare false with every level.
  if (!(min_stock >= 0.0) || !std::isfinite(min_stock)) return {in_error, INVALID_MIN_STOCK};
  // The level itself does not change, so no log row is written. False means the product does not
  // exist.
  VZ_DB_TRY(c.exec_cached("UPDATE products SET min_stock = ?1, updated_at = ?2 WHERE id = ?3", min_stock,
                          veradazud_types::time::now_secs(), static_cast<std::int64_t>(product_id)));
  return c.changes() > 0;
}

// One row per active product, by name. The join picks its purchase line by a single id, so a
// product with many purchases is not repeated, and one never bought at a price still appears.
Result<std::vector<inv::StockRow>> get_stock_rows(Connection& c) {
  // The last priced purchase line gives both the price shown and the net
  // unit cost that values the stock; a line priced 0 was left blank.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT p.id, p.name, p.category, p.unit, p.in_stock, p.min_stock, p.sale_price, "
                           "p.track_stock, p.sold_out, lp.unit_price AS last_price, "
                           "lp.unit_price * (1.0 - COALESCE(lp.discount_rate, 0) / 100.0) AS net_cost, "
                           "(SELECT MAX(l.created_at) FROM product_stock_log l WHERE l.product_id = p.id) AS moved "
                           "FROM products p LEFT JOIN inventory lp ON lp.id = (SELECT i.id FROM inventory i "
                           "WHERE i.product_id = p.id AND i.unit_price > 0 ORDER BY i.created_at DESC, i.id DESC "
                           "LIMIT 1) WHERE p.active = 1 ORDER BY p.name COLLATE NOCASE ASC"));
  std::vector<inv::StockRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    inv::StockRow r;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_READ_INTO(r.product_id, product_id_of(id));
    VZ_READ_INTO(r.name, rows::text(st, 1));
    VZ_READ_INTO(r.category, rows::text(st, 2));
    VZ_READ_INTO(r.unit, rows::text(st, 3));
    VZ_READ_INTO(r.in_stock, rows::real(st, 4));
    VZ_READ_INTO(r.min_stock, rows::real(st, 5));
    VZ_READ_INTO(r.sale_price, rows::int64(st, 6));
    VZ_TRY_ASSIGN(track, rows::int64(st, 7));
    VZ_TRY_ASSIGN(sold_out, rows::int64(st, 8));
    r.track_stock = track != 0;
    r.sold_out = sold_out != 0;
    VZ_READ_INTO(r.last_purchase_price, rows::opt_int64(st, 9));
    // NULL here means no priced purchase, and the value is left unset instead of being counted as
    // 0. Otherwise a price of 200 with 10 percent discount costs 180, and 3 in stock are worth
    // 540. VAT is not part of it.
    if (!st.is_null(10)) {
      VZ_TRY_ASSIGN(cost, rows::real(st, 10));
      r.stock_value_minor = round_minor(r.in_stock * cost);
    }
    VZ_READ_INTO(r.last_movement_at, rows::opt_int64(st, 11));
    out.push_back(std::move(r));
  }
  return out;
}

// Net sold quantity per product from the stock log, with both time bounds inclusive. Sales are
// negated, so a sale of -5 and an order's return of +2 give 3. Returns without an order, such as
// those entered by hand, do not count. A product with no matching rows is absent from the result,
// not listed with 0.
Result<std::vector<inv::ProductSalesTotal>> get_sales_totals_for_products(Connection& c,
                                                                          std::vector<std::uint32_t> const& product_ids,
                                                                          std::int64_t since,
                                                                          std::optional<std::int64_t> until) {
  std::vector<inv::ProductSalesTotal> out;
  // 1200 ids run as chunks of 500, 500 and 200; an empty list runs no query.
  for (std::size_t start = 0; start < product_ids.size(); start += ID_CHUNK) {
    std::size_t const w = std::min(ID_CHUNK, product_ids.size() - start);
    std::string sql = "SELECT product_id, SUM(-qty_change) AS sold_qty FROM product_stock_log WHERE product_id IN (";
    // Numbered parameters fix the positions: three ids take ?1 to ?3, `since` takes ?4 and `until`
    // ?5.
    for (std::size_t i = 0; i < w; ++i) sql += (i ? ",?" : "?") + std::to_string(i + 1);
    sql += ") AND (reason = 'sale' OR (reason = 'return' AND order_id IS NOT NULL)) AND created_at >= ?" +
           std::to_string(w + 1);
    if (until) sql += " AND created_at <= ?" + std::to_string(w + 2);
    sql += " GROUP BY product_id";
    VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
    for (std::size_t i = 0; i < w; ++i) {
      st.bind(static_cast<int>(i + 1), static_cast<std::int64_t>(product_ids[start + i]));
    }
    st.bind(static_cast<int>(w + 1), since);
    // Bound under the same condition that added its text, as the parameter does not exist
    // otherwise.
    if (until) st.bind(static_cast<int>(w + 2), *until);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::int64(st, 0));
      VZ_TRY_ASSIGN(pid, product_id_of(id));
      VZ_TRY_ASSIGN(qty, rows::real(st, 1));
      out.push_back({pid, qty});
    }
  }
  return out;
}

}  // namespace veradazud_db::inventory::queries
