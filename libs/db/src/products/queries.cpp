#include "veradazud_db/products/queries.hpp"

#include <cmath>
#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::products::queries {

using detail::RowReader;

namespace {

using ids::U32_MAX;

// A threshold or stock quantity the catalogue accepts: finite, not below 0
// (a negative zero passes).
bool valid_quantity(double v) { return std::isfinite(v) && !(v < 0.0); }

Result<std::vector<Product>> read_products(Stmt& st) {
  std::vector<Product> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(p, map_product(st));
    out.push_back(std::move(p));
  }
  return out;
}

Result<Product> read_one_product(Stmt& st) {
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, PRODUCT_NOT_FOUND};
  return map_product(st);
}

Result<std::vector<ProductCatUnit>> read_cat_units(Stmt& st) {
  std::vector<ProductCatUnit> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(name, rows::text(st, 0));
    VZ_TRY_ASSIGN(count, rows::int64(st, 1));
    out.push_back({std::move(name), static_cast<std::uint32_t>(count)});
  }
  return out;
}

Result<bool> write_flag(Connection& c, std::string_view sql, std::uint32_t id, bool value) {
  VZ_DB_TRY(c.exec_cached(sql, static_cast<std::int64_t>(value ? 1 : 0), static_cast<std::int64_t>(id),
                          veradazud_types::time::now_secs()));
  return c.changes() > 0;
}

}  // namespace

Result<Product> map_product(Stmt const& row) {
  RowReader const r(row);
  Product p;
  VZ_TRY_ASSIGN(raw_id, r.i64("id"));
  VZ_TRY_ASSIGN(id, ids::u32(raw_id, "product id"));
  VZ_TRY_ASSIGN(created_at, r.opt_i64("created_at"));
  VZ_TRY_ASSIGN(updated_at, r.opt_i64("updated_at"));
  VZ_TRY_ASSIGN(in_stock, r.real("in_stock"));
  VZ_TRY_ASSIGN(name, r.text("name"));
  VZ_TRY_ASSIGN(category, r.opt_text("category"));
  VZ_TRY_ASSIGN(unit, r.text("unit"));
  VZ_TRY_ASSIGN(barcode, r.opt_text("barcode"));
  VZ_TRY_ASSIGN(sale_price, r.i64("sale_price"));
  VZ_TRY_ASSIGN(vat, r.real("vat_rate"));
  VZ_TRY_ASSIGN(description, r.opt_text("description"));
  p.id = id;
  p.created_at = created_at;
  p.updated_at = updated_at;
  p.in_stock = static_cast<float>(in_stock);
  p.name = std::move(name);
  p.category = std::move(category);
  p.unit = std::move(unit);
  p.barcode = std::move(barcode);
  p.sale_price = sale_price;
  p.vat = static_cast<float>(vat);
  p.description = description.value_or("");
  return p;
}

Result<std::optional<Product>> get_sellable_product(Connection& c, std::int64_t product_id) {
  if (product_id < 0 || product_id > U32_MAX) return std::optional<Product>{};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM products WHERE id = ?1 AND active = 1"));
  st.bind(1, product_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Product>{};
  auto p = map_product(st);
  st.reset();
  if (!p) return {in_error, std::move(p).error()};
  return std::optional<Product>{std::move(*p)};
}

namespace {

// A product never sells below zero, nor for more than one ledger row holds.
bool valid_price(std::int64_t price) { return price >= 0 && price <= transactions::queries::MAX_BUILD_AMOUNT; }
bool valid_cost(std::optional<std::int64_t> const& cost) { return !cost || valid_price(*cost); }

}  // namespace

std::string map_product_error(DbError const& e) {
  if (e.message.find("UNIQUE constraint failed: products.name") != std::string::npos) return PRODUCT_NAME_EXISTS;
  return e.message;
}

Result<bool> add_product(Connection& c, Product const& p, std::optional<std::int64_t> cost_price, bool track_stock,
                         double min_stock, double opening_stock, std::optional<std::string> const& cashier_id) {
  if (!valid_quantity(min_stock)) return {in_error, INVALID_MIN_STOCK};
  if (!valid_quantity(opening_stock)) return {in_error, INVALID_OPENING_STOCK};
  if (!valid_price(p.sale_price) || !valid_cost(cost_price)) return {in_error, INVALID_SALE_PRICE};
  double const stock = track_stock ? opening_stock : 0.0;
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  auto ins = c.exec_cached(
      "INSERT INTO products (name, category, unit, barcode, vat_rate, sale_price, description, min_stock, "
      "cost_price, track_stock, in_stock) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      p.name, p.category, p.unit, p.barcode, p.vat_rate(), p.sale_price, p.description, min_stock, cost_price,
      static_cast<std::int64_t>(track_stock ? 1 : 0), stock);
  if (!ins) return {in_error, map_product_error(ins.error())};
  if (c.changes() == 0) return false;
  if (stock > 0) {
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO product_stock_log (product_id, cashier_id, qty_change, stock_after, reason) "
        "VALUES (?1, ?2, ?3, ?3, 'adjustment')",
        c.last_insert_rowid(), cashier_id, stock));
  }
  VZ_DB_TRY(tx.commit());
  return true;
}

Result<bool> update_product(Connection& c, Product const& p, std::optional<std::int64_t> cost_price, bool track_stock,
                            double min_stock) {
  if (!p.id) return {in_error, PRODUCT_ID_MISSING};
  if (!valid_quantity(min_stock)) return {in_error, INVALID_MIN_STOCK};
  if (!valid_price(p.sale_price) || !valid_cost(cost_price)) return {in_error, INVALID_SALE_PRICE};
  auto upd = c.exec_cached(
      "UPDATE products SET name = ?1, category = ?2, unit = ?3, barcode = ?4, vat_rate = ?5, sale_price = ?6, "
      "description = ?7, min_stock = ?8, cost_price = ?9, track_stock = ?10, updated_at = ?11 WHERE id = ?12",
      p.name, p.category, p.unit, p.barcode, p.vat_rate(), p.sale_price, p.description, min_stock, cost_price,
      static_cast<std::int64_t>(track_stock ? 1 : 0), veradazud_types::time::now_secs(),
      static_cast<std::int64_t>(*p.id));
  if (!upd) return {in_error, map_product_error(upd.error())};
  return c.changes() > 0;
}

Result<bool> delete_product(Connection& c, std::uint32_t id) {
  VZ_DB_TRY_ASSIGN(history, c.query_int64("SELECT EXISTS (SELECT 1 FROM product_stock_log WHERE product_id = ?1)",
                                          static_cast<std::int64_t>(id)));
  if (history.value_or(0) != 0) return {in_error, PRODUCT_HAS_HISTORY};
  VZ_DB_TRY(c.exec_cached("DELETE FROM products WHERE id = ?1", static_cast<std::int64_t>(id)));
  return c.changes() > 0;
}

Result<bool> set_product_active(Connection& c, std::uint32_t id, bool active) {
  return write_flag(c, "UPDATE products SET active = ?1, updated_at = ?3 WHERE id = ?2", id, active);
}

Result<bool> set_product_sold_out(Connection& c, std::uint32_t id, bool sold_out) {
  return write_flag(c, "UPDATE products SET sold_out = ?1, updated_at = ?3 WHERE id = ?2", id, sold_out);
}

Result<std::vector<Product>> get_products(Connection& c, bool include_inactive) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(include_inactive
                                            ? "SELECT * FROM products ORDER BY name COLLATE NOCASE ASC"
                                            : "SELECT * FROM products WHERE active = 1 ORDER BY name COLLATE NOCASE ASC"));
  return read_products(st);
}

Result<Product> get_product_by_id(Connection& c, std::uint32_t id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM products WHERE id = ?1"));
  st.bind(1, static_cast<std::int64_t>(id));
  return read_one_product(st);
}

Result<Product> get_product_by_name(Connection& c, std::string_view name) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM products WHERE name = ?1"));
  st.bind(1, name);
  return read_one_product(st);
}

Result<bool> is_product_sold_out(Connection& c, std::uint32_t id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT sold_out FROM products WHERE id = ?1"));
  st.bind(1, static_cast<std::int64_t>(id));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, detail::NO_ROWS};
  VZ_TRY_ASSIGN(v, rows::int64(st, 0));
  return v != 0;
}

Result<std::vector<ProductCatUnit>> get_product_units(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT unit, COUNT(*) FROM products WHERE unit IS NOT NULL AND unit <> '' "
                           "GROUP BY unit COLLATE BINARY ORDER BY unit COLLATE NOCASE ASC"));
  return read_cat_units(st);
}

Result<std::vector<ProductCatUnit>> get_product_categories(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT g.category, g.n FROM (SELECT category, COUNT(*) AS n FROM products "
                           "WHERE category IS NOT NULL AND category <> '' GROUP BY category COLLATE BINARY) g "
                           "LEFT JOIN product_category_order o ON o.name = g.category COLLATE NOCASE "
                           "ORDER BY o.sort_order IS NULL, o.sort_order ASC, g.category COLLATE NOCASE ASC"));
  return read_cat_units(st);
}

Result<void> set_product_category_order(Connection& c, std::vector<std::string> const& names) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_DB_TRY(c.exec_cached("DELETE FROM product_category_order"));
  std::int64_t position = 0;
  for (auto const& raw : names) {
    auto const name = veradazud_types::text::trim(raw);
    if (name.empty()) continue;
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO product_category_order (name, sort_order) VALUES (?1, ?2) "
        "ON CONFLICT(name) DO UPDATE SET sort_order = excluded.sort_order",
        name, position));
    ++position;
  }
  VZ_DB_TRY(tx.commit());
  return {};
}

Result<std::vector<ProductStockMeta>> get_product_stock_meta(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, min_stock, cost_price, track_stock, sold_out FROM products"));
  std::vector<ProductStockMeta> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(min_stock, rows::real(st, 1));
    VZ_TRY_ASSIGN(cost, rows::opt_int64(st, 2));
    VZ_TRY_ASSIGN(track, rows::int64(st, 3));
    VZ_TRY_ASSIGN(sold_out, rows::int64(st, 4));
    VZ_TRY_ASSIGN(pid, ids::u32(id, "product id"));
    out.push_back({pid, min_stock, cost, track != 0, sold_out != 0});
  }
  return out;
}

}  // namespace veradazud_db::products::queries
