#include "veradazud_db/products/queries.hpp"

#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::products::queries {

using detail::RowReader;

Result<Product> map_product(Stmt const& row) {
  RowReader const r(row);
  Product p;
  VZ_TRY_ASSIGN(id, r.i64("id"));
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
  p.id = static_cast<std::uint32_t>(id);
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
  if (product_id < 0 || product_id > std::numeric_limits<std::uint32_t>::max()) return std::optional<Product>{};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT * FROM products WHERE id = ?1 AND active = 1"));
  st.bind(1, product_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Product>{};
  auto p = map_product(st);
  st.reset();
  if (!p) return {in_error, std::move(p).error()};
  return std::optional<Product>{std::move(*p)};
}

}  // namespace veradazud_db::products::queries
