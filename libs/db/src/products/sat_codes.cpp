// The SAT product and unit keys of products, for the lines of invoices. Only
// validated, normalised keys (or NULL) are ever stored.

#include "store_rows.hpp"
#include "veradazud_db/products/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::products::queries {

namespace {

namespace fx = veradazud_types::types::integrations;

// NULL for an absent or blank key, else the validator's normalised form.
Result<std::optional<std::string>> normalised(std::optional<std::string> const& key,
                                              Result<std::string> (*validate)(std::string_view)) {
  if (!key || veradazud_types::text::trim(*key).empty()) return std::optional<std::string>{};
  VZ_TRY_ASSIGN(v, validate(veradazud_types::text::trim(*key)));
  return std::optional<std::string>{std::move(v)};
}

Result<ProductSatCodes> map_codes(Stmt const& st, std::int64_t id) {
  ProductSatCodes r;
  r.product_id = id;
  auto product = rows::opt_text(st, 0);
  if (!product) return {in_error, product.error()};
  auto unit = rows::opt_text(st, 1);
  if (!unit) return {in_error, unit.error()};
  r.sat_product_key = std::move(*product);
  r.sat_unit_key = std::move(*unit);
  return r;
}

}  // namespace

Result<std::optional<ProductSatCodes>> get_product_sat_codes(Connection& c, std::int64_t product_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT sat_product_key, sat_unit_key FROM products WHERE id = ?1"));
  st.bind(1, product_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ProductSatCodes>{};
  VZ_TRY_ASSIGN(codes, map_codes(st, product_id));
  return std::optional<ProductSatCodes>{std::move(codes)};
}

Result<bool> set_product_sat_codes(Connection& c, std::int64_t product_id, std::optional<std::string> const& product_key,
                                   std::optional<std::string> const& unit_key) {
  VZ_TRY_ASSIGN(product, normalised(product_key, fx::validate_sat_product_key));
  VZ_TRY_ASSIGN(unit, normalised(unit_key, fx::validate_sat_unit_key));
  VZ_DB_TRY(c.exec_cached("UPDATE products SET sat_product_key = ?1, sat_unit_key = ?2, "
                          "updated_at = CAST(strftime('%s','now') AS INTEGER) WHERE id = ?3",
                          product, unit, product_id));
  return c.changes() > 0;
}

Result<std::vector<ProductSatCodes>> list_product_sat_codes(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT sat_product_key, sat_unit_key, id FROM products "
                                        "WHERE sat_product_key IS NOT NULL OR sat_unit_key IS NOT NULL"));
  std::vector<ProductSatCodes> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 2));
    VZ_TRY_ASSIGN(codes, map_codes(st, id));
    out.push_back(std::move(codes));
  }
  return out;
}

}  // namespace veradazud_db::products::queries
