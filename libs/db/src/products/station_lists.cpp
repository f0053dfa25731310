// What client PCs receive of the catalogue: the active products in the
// display order of their categories, and the photo references.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "u32_ids.hpp"
#include "veradazud_db/products/queries.hpp"

namespace veradazud_db::products::queries {

Result<std::vector<Product>> get_station_products(Connection& c) {
  VZ_TRY_ASSIGN(products, get_products(c, false));
  auto const categories = get_product_categories(c);
  if (!categories) return products;
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < categories->size(); ++i) position.emplace((*categories)[i].name, i);
  auto const rank = [&](Product const& p) {
    if (!p.category) return std::numeric_limits<std::size_t>::max();
    auto const it = position.find(*p.category);
    return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
  };
  std::stable_sort(products.begin(), products.end(),
                   [&](Product const& a, Product const& b) { return rank(a) < rank(b); });
  return products;
}

Result<bool> set_product_photo(Connection& c, std::uint32_t id, std::string asset_id, std::string mime,
                               std::string checksum) {
  VZ_DB_TRY(c.exec_cached("UPDATE products SET photo_asset_id = ?1, photo_asset_mime = ?2, photo_asset_checksum = ?3, "
                          "updated_at = strftime('%s','now') WHERE id = ?4",
                          asset_id, mime, checksum, static_cast<std::int64_t>(id)));
  return c.changes() > 0;
}

Result<bool> clear_product_photo(Connection& c, std::uint32_t id) {
  VZ_DB_TRY(c.exec_cached("UPDATE products SET photo_asset_id = NULL, photo_asset_mime = NULL, "
                          "photo_asset_checksum = NULL, updated_at = strftime('%s','now') WHERE id = ?1",
                          static_cast<std::int64_t>(id)));
  return c.changes() > 0;
}

Result<std::vector<ProductPhotoRef>> get_product_photos(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, photo_asset_id, photo_asset_mime, photo_asset_checksum "
                                        "FROM products WHERE photo_asset_id IS NOT NULL"));
  std::vector<ProductPhotoRef> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    detail::RowReader const r(st);
    ProductPhotoRef p;
    VZ_TRY_ASSIGN(id, r.i64("id"));
    VZ_READ_INTO(p.product_id, ids::u32(id, "product id"));
    VZ_READ_INTO(p.asset_id, r.text("photo_asset_id"));
    VZ_READ_INTO(p.mime, r.text("photo_asset_mime"));
    VZ_READ_INTO(p.checksum, r.text("photo_asset_checksum"));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace veradazud_db::products::queries
