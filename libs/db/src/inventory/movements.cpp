// The stock log as the window reads it: one product's newest movements, and
// a filtered page of all movements with the totals of every matching row.
// Filters become bound conditions; only fixed SQL text is ever assembled.

#include <limits>
#include <string>
#include <variant>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::inventory::queries {

namespace {

using ids::U32_MAX;

// The left joins keep a movement whose cashier, receipt line or product has no row. A NULL or
// blank full name falls through to the username. The trailing space matters, since WHERE or ORDER
// BY is appended directly, and `row_to_stock_movement` looks the columns up by these names.
constexpr std::string_view MOVEMENT_SELECT =
    "SELECT l.created_at, l.reason, l.qty_change, l.stock_after, "
    "CASE WHEN c.id IS NULL THEN NULL WHEN TRIM(c.fullname) <> '' THEN TRIM(c.fullname) ELSE c.username END "
    "AS cashier_name, i.invoice_no, l.order_id, l.note, l.product_id, p.name AS product_name "
    "FROM product_stock_log l LEFT JOIN cashiers c ON c.id = l.cashier_id "
    "LEFT JOIN inventory i ON i.id = l.inventory_id LEFT JOIN products p ON p.id = l.product_id ";
// The id breaks ties between movements of the same time, so that pages cut by OFFSET keep one
// fixed order.
constexpr std::string_view MOVEMENT_ORDER = " ORDER BY l.created_at DESC, l.id DESC";

bool known_reason(std::string_view r) {
  return r == "sale" || r == "purchase" || r == "adjustment" || r == "waste" || r == "return";
}

using Bound = std::variant<std::int64_t, std::string>;

Result<inv::StockMovement> row_to_stock_movement(Stmt const& row) {
  detail::RowReader const r(row);
  inv::StockMovement m;
  VZ_TRY_ASSIGN(invoice_no, r.opt_text("invoice_no"));
  VZ_TRY_ASSIGN(order_id, r.opt_i64("order_id"));
  // An invoice number wins over an order id. With no invoice and order 42 the reference is "42";
  // with neither it stays unset.
  if (invoice_no) {
    m.reference = std::move(invoice_no);
  } else if (order_id) {
    m.reference = std::to_string(*order_id);
  }
  VZ_READ_INTO(m.created_at, r.i64("created_at"));
  VZ_READ_INTO(m.reason, r.text("reason"));
  VZ_READ_INTO(m.qty_change, r.real("qty_change"));
  VZ_READ_INTO(m.stock_after, r.real("stock_after"));
  VZ_READ_INTO(m.cashier_name, r.opt_text("cashier_name"));
  VZ_READ_INTO(m.note, r.opt_text("note"));
  VZ_TRY_ASSIGN(pid, r.i64("product_id"));
  // The id is narrowed through a checked conversion, whose failure fails the row.
  VZ_READ_INTO(m.product_id, ids::u32(pid, "product id"));
  VZ_READ_INTO(m.product_name, r.opt_text("product_name"));
  return m;
}

Result<std::vector<inv::StockMovement>> read_movements(Stmt& st) {
  std::vector<inv::StockMovement> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(m, row_to_stock_movement(st));
    out.push_back(std::move(m));
  }
  return out;
}

// Binds by position, so the values must stand in the order in which their `?` marks appear in the
// SQL.
void bind_values(Stmt& st, std::vector<Bound> const& values) {
  int i = 0;
  for (auto const& v : values) {
    // SQLite numbers parameters from 1, hence the step before the bind.
    ++i;
    if (auto const* n = std::get_if<std::int64_t>(&v)) {
      st.bind(i, *n);
    } else {
      st.bind(i, std::get<std::string>(v));
    }
  }
}

}  // namespace

// An unknown product gives an empty list, not an error.
Result<std::vector<inv::StockMovement>> get_product_movements(Connection& c, std::uint32_t product_id,
                                                              std::uint32_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string(MOVEMENT_SELECT) + "WHERE l.product_id = ?1" +
                                        std::string(MOVEMENT_ORDER) + " LIMIT ?2"));
  // Widening the unsigned limit keeps it from turning negative, which SQLite would read as no
  // limit.
  st.bind(1, static_cast<std::int64_t>(product_id)).bind(2, static_cast<std::int64_t>(limit));
  return read_movements(st);
}

// Checks the filter before any SQL runs, then builds one WHERE text and one value list that serve
// both the page query and the totals query. Limit and offset apply to the page alone, so the
// totals cover the matches on other pages too.
Result<inv::MovementPage> get_movements_page(Connection& c, inv::MovementFilter filter) {
  for (auto const& r : filter.reasons) {
    if (!known_reason(r)) return {in_error, INVALID_REASON};
  }
  if (filter.direction && *filter.direction != "in" && *filter.direction != "out") {
    return {in_error, INVALID_DIRECTION};
  }

  // The two lists grow together: a condition with `?` marks must push as many values, in the same
  // order, or later values land on the wrong parameter.
  std::vector<std::string> conditions;
  std::vector<Bound> values;
  if (filter.product_id) {
    conditions.emplace_back("l.product_id = ?");
    values.emplace_back(static_cast<std::int64_t>(*filter.product_id));
  }
  // No reasons means no filter on them. Two reasons give "l.reason IN (?, ?)" and push two values.
  if (!filter.reasons.empty()) {
    std::string in = "l.reason IN (";
    for (std::size_t i = 0; i < filter.reasons.size(); ++i) {
      in += i ? ", ?" : "?";
      values.emplace_back(filter.reasons[i]);
    }
    conditions.push_back(in + ")");
  }
  if (filter.from) {
    conditions.emplace_back("l.created_at >= ?");
    values.emplace_back(*filter.from);
  }
  if (filter.to) {
    conditions.emplace_back("l.created_at <= ?");
    values.emplace_back(*filter.to);
  }
  if (filter.cashier_id && !filter.cashier_id->empty()) {
    conditions.emplace_back("l.cashier_id = ?");
    values.emplace_back(*filter.cashier_id);
  }
  // Binds nothing, as the text is chosen from two constants. A movement with a change of 0 matches
  // neither direction.
  if (filter.direction) conditions.emplace_back(*filter.direction == "in" ? "l.qty_change > 0" : "l.qty_change < 0");
  if (filter.search) {
    auto const text = veradazud_types::text::trim(*filter.search);
    // A search of blanks alone is treated as no search.
    if (!text.empty()) {
      std::string const pattern = "%" + std::string(text) + "%";
      conditions.emplace_back("(l.note LIKE ? OR i.invoice_no LIKE ? OR CAST(l.order_id AS TEXT) LIKE ?)");
      // One copy of the pattern for each of the three LIKE marks.
      for (int k = 0; k < 3; ++k) values.emplace_back(pattern);
    }
  }
  std::string where;
  // Without conditions the text stays empty and both queries run unfiltered.
  for (std::size_t i = 0; i < conditions.size(); ++i) where += (i ? " AND " : "WHERE ") + conditions[i];

  inv::MovementPage page;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(MOVEMENT_SELECT) + where + std::string(MOVEMENT_ORDER) +
                                   " LIMIT ? OFFSET ?"));
    bind_values(st, values);
    // Limit and offset follow the filter values: with a product and two reasons, n is 3, so they
    // take positions 4 and 5.
    auto const n = static_cast<int>(values.size());
    st.bind(n + 1, static_cast<std::int64_t>(filter.limit)).bind(n + 2, static_cast<std::int64_t>(filter.offset));
    VZ_READ_INTO(page.rows, read_movements(st));
  }
  // `inventory` is joined because the search condition may name `i.invoice_no`; no condition uses
  // the other tables. Outgoing quantities are negated, so changes of 5, -2 and -1 give 5 in and 3
  // out. COALESCE turns the NULL sum of an empty match into 0.
  VZ_DB_TRY_ASSIGN(totals, c.prepare(
                               "SELECT COUNT(*), COALESCE(SUM(CASE WHEN l.qty_change > 0 THEN l.qty_change ELSE 0 END), 0), "
                               "COALESCE(SUM(CASE WHEN l.qty_change < 0 THEN -l.qty_change ELSE 0 END), 0) "
                               "FROM product_stock_log l LEFT JOIN inventory i ON i.id = l.inventory_id " +
                               where));
  bind_values(totals, values);
  VZ_DB_TRY_ASSIGN(has, totals.step());
  if (!has) return {in_error, detail::NO_ROWS};
  VZ_TRY_ASSIGN(total, rows::int64(totals, 0));
  VZ_READ_INTO(page.sum_in, rows::real(totals, 1));
  VZ_READ_INTO(page.sum_out, rows::real(totals, 2));
  // A count beyond the 32-bit range is capped at its maximum instead of wrapping to a small
  // number.
  page.total = static_cast<std::uint32_t>(std::min<std::int64_t>(total, U32_MAX));
  return page;
}

}  // namespace veradazud_db::inventory::queries
