/*
 * Stores baskets put aside at the till, each with its product lines packed into one JSON text
 * column. Saving writes the lines out as JSON and then reads the row back through the same
 * conversion that listing uses, so both return a basket in the same form. Damaged lines are read
 * as an empty basket, whereas a row without an id or proper timestamps is an error.
 */
#include "veradazud_db/held_baskets/queries.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "store_rows.hpp"

namespace veradazud_db::held_baskets::queries {

namespace {

constexpr char COLUMNS[] = "SELECT id, label, lines_json, cashier_id, created_at, updated_at FROM cash_held_baskets";

// The compact stored form: [{"product_id":1,"qty":2},...], keys in that order.
std::string lines_json(std::vector<HeldBasketLine> const& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ",";
    out += "{\"product_id\":" + std::to_string(lines[i].product_id) + ",\"qty\":" + std::to_string(lines[i].qty) +
           "}";
  }
  return out + "]";
}

// The stored lines; anything that is not a list of whole product ids and
// 32-bit counts reads as no lines.
std::vector<HeldBasketLine> parse_lines(std::string const& text) {
  std::vector<HeldBasketLine> out;
  // The last argument turns exceptions off, so malformed text comes back as a discarded value that
  // the next check catches.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  for (auto const& e : j) {
    // One bad element drops the whole list, not just itself, so a basket is never shown with some
    // of its lines silently gone.
    if (!e.is_object() || !e.contains("product_id") || !e.contains("qty")) return {};
    auto const& p = e["product_id"];
    auto const& q = e["qty"];
    if (!p.is_number_integer() || !q.is_number_integer()) return {};
    auto const qty = q.get<std::int64_t>();
    // Checked while still 64-bit, because the cast below would otherwise turn 4294967297 into 1.
    if (qty < INT32_MIN || qty > INT32_MAX) return {};
    out.push_back(HeldBasketLine{p.get<std::int64_t>(), static_cast<std::int32_t>(qty)});
  }
  return out;
}

}  // namespace

Result<HeldBasket> row_to_basket(Stmt const& row) {
  // The storage type is tested as well as null, since SQLite can hold text in a column and reading
  // that as an integer would hide it.
  if (row.is_null(0) || row.column_type(4) != ColumnType::Integer || row.column_type(5) != ColumnType::Integer)
    return {in_error, "held basket row unreadable"};
  HeldBasket b;
  b.id = row.int64(0);
  b.label = row.opt_text(1);
  b.lines = parse_lines(row.opt_text(2).value_or("[]"));
  b.cashier_id = row.opt_text(3);
  b.created_at = row.int64(4);
  b.updated_at = row.int64(5);
  return b;
}

Result<HeldBasket> save_held_basket(Connection& c, std::optional<std::int64_t> id,
                                    std::optional<std::string> const& label, std::vector<HeldBasketLine> const& lines,
                                    std::optional<std::string> const& cashier_id) {
  auto const json = lines_json(lines);
  std::int64_t stored = 0;
  if (id) {
    // An update leaves cashier_id alone, so the basket keeps the cashier it was first saved with,
    // and the argument matters for new baskets only.
    VZ_DB_TRY(c.exec("UPDATE cash_held_baskets SET label = ?1, lines_json = ?2, updated_at = strftime('%s','now') "
                     "WHERE id = ?3",
                     label, json, *id));
    if (c.changes() == 0) return {in_error, std::string(BASKET_NOT_FOUND)};
    stored = *id;
  } else {
    VZ_DB_TRY(c.exec("INSERT INTO cash_held_baskets (label, lines_json, cashier_id) VALUES (?1, ?2, ?3)", label, json,
                     cashier_id));
    stored = c.last_insert_rowid();
  }
  // Reads the row back because the timestamps are set on the database side and are not known here.
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(COLUMNS) + " WHERE id = ?1"));
  st.bind(1, stored);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, std::string(BASKET_NOT_FOUND)};
  return row_to_basket(st);
}

Result<std::vector<HeldBasket>> list_held_baskets(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(COLUMNS) + " ORDER BY created_at ASC, id ASC"));
  std::vector<HeldBasket> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    // One unreadable row fails the whole listing.
    VZ_TRY_ASSIGN(b, row_to_basket(st));
    out.push_back(std::move(b));
  }
  return out;
}

Result<void> delete_held_basket(Connection& c, std::int64_t id) {
  // Deleting an id that does not exist succeeds, so repeating the call is harmless.
  VZ_DB_TRY(c.exec("DELETE FROM cash_held_baskets WHERE id = ?1", id));
  return {};
}

}  // namespace veradazud_db::held_baskets::queries
