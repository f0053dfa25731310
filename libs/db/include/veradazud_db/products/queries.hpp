#pragma once
// The product catalogue: products with their prices, VAT, stock settings and
// switches, and the display order of the categories. Functions on the
// connection the caller holds. A product's stock level is set here only at
// creation (its opening stock, logged as one movement); every later change
// goes through the logged movements of the inventory store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/product.hpp"
#include "veradazud_types/types/general/product_catalogue.hpp"
#include "veradazud_types/types/integrations/facturapi.hpp"

namespace veradazud_db::products::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Product;
using veradazud_types::types::general::ProductCatUnit;
using veradazud_types::types::general::ProductStockMeta;

inline constexpr char PRODUCT_NOT_FOUND[] = "Product not found";
inline constexpr char INVALID_MIN_STOCK[] = "invalidMinStock";
inline constexpr char INVALID_OPENING_STOCK[] = "invalidOpeningStock";
// A sale or purchase price below zero, or one the ledger could not book.
inline constexpr char INVALID_SALE_PRICE[] = "invalidSalePrice";
inline constexpr char PRODUCT_ID_MISSING[] = "productIdMissing";
inline constexpr char PRODUCT_NAME_EXISTS[] = "productNameExists";
inline constexpr char PRODUCT_HAS_HISTORY[] = "productHasHistory";

// Maps a row of "SELECT * FROM products" by column name; a NULL description
// reads as the empty text, an id outside the unsigned 32-bit range is a
// mapping error.
[[nodiscard]] Result<Product> map_product(Stmt const& row);
// The active product with that id; none for an id outside the unsigned
// 32-bit range (the database is not asked), an unknown or an inactive one.
[[nodiscard]] Result<std::optional<Product>> get_sellable_product(Connection& c, std::int64_t product_id);

// "productNameExists" for a clash of names (ASCII case ignored), else the
// database's message.
std::string map_product_error(DbError const& e);

// Inserts the product, active and not sold out; an opening stock above 0 (of
// a product that counts stock) is logged as one "adjustment" movement under
// the cashier. True when a row was inserted.
[[nodiscard]] Result<bool> add_product(Connection& c, Product const& p, std::optional<std::int64_t> cost_price,
                                       bool track_stock, double min_stock, double opening_stock,
                                       std::optional<std::string> const& cashier_id);
// Changes the product's texts, price, VAT and stock settings. The record's
// `in_stock` is never written: the stock level moves only through logged
// movements, and the window's copy may be stale.
[[nodiscard]] Result<bool> update_product(Connection& c, Product const& p, std::optional<std::int64_t> cost_price,
                                          bool track_stock, double min_stock);
// "productHasHistory" while any stock movement names the product.
[[nodiscard]] Result<bool> delete_product(Connection& c, std::uint32_t id);
[[nodiscard]] Result<bool> set_product_active(Connection& c, std::uint32_t id, bool active);
[[nodiscard]] Result<bool> set_product_sold_out(Connection& c, std::uint32_t id, bool sold_out);

// Every product, or only the active ones, by name (ASCII case ignored).
[[nodiscard]] Result<std::vector<Product>> get_products(Connection& c, bool include_inactive);
[[nodiscard]] Result<Product> get_product_by_id(Connection& c, std::uint32_t id);
// Name compared under the column's NOCASE collation, not trimmed.
[[nodiscard]] Result<Product> get_product_by_name(Connection& c, std::string_view name);
[[nodiscard]] Result<bool> is_product_sold_out(Connection& c, std::uint32_t id);

[[nodiscard]] Result<std::vector<ProductCatUnit>> get_product_units(Connection& c);
// Positioned categories first by their stored position, then the rest; ties
// and the rest by name, ASCII case ignored.
[[nodiscard]] Result<std::vector<ProductCatUnit>> get_product_categories(Connection& c);
// Replaces the whole stored order in one transaction: trimmed names, blanks
// skipped, a repeated name (ASCII case ignored) keeps its later position.
[[nodiscard]] Result<void> set_product_category_order(Connection& c, std::vector<std::string> const& names);
[[nodiscard]] Result<std::vector<ProductStockMeta>> get_product_stock_meta(Connection& c);

// ---- the lists client PCs receive --------------------------------------------------

using veradazud_types::types::general::ProductPhotoRef;

// The active products as stations list them: by category position (the
// order of get_product_categories, category text matched exactly), products
// without a placed category last, by name within each; by name alone when
// the categories cannot be read.
[[nodiscard]] Result<std::vector<Product>> get_station_products(Connection& c);

// ---- product photos (references to files of the menu asset folder) --------------

// Stores the three values as given; false for an unknown id.
[[nodiscard]] Result<bool> set_product_photo(Connection& c, std::uint32_t id, std::string asset_id, std::string mime,
                                             std::string checksum);
// Clears the reference (the file stays); true for an existing product.
[[nodiscard]] Result<bool> clear_product_photo(Connection& c, std::uint32_t id);
// Every product with a photo, active or not.
[[nodiscard]] Result<std::vector<ProductPhotoRef>> get_product_photos(Connection& c);

// ---- tax codes for invoices ----------------------------------------------------

using veradazud_types::types::integrations::ProductSatCodes;

// The product's two SAT keys; none when no product has that id.
[[nodiscard]] Result<std::optional<ProductSatCodes>> get_product_sat_codes(Connection& c, std::int64_t product_id);
// Writes both keys together, each trimmed and validated (a blank or absent
// key stores NULL); a bad key writes neither. False for an unknown id.
[[nodiscard]] Result<bool> set_product_sat_codes(Connection& c, std::int64_t product_id,
                                                 std::optional<std::string> const& product_key,
                                                 std::optional<std::string> const& unit_key);
// Every product with at least one key, inactive ones included.
[[nodiscard]] Result<std::vector<ProductSatCodes>> list_product_sat_codes(Connection& c);

}  // namespace veradazud_db::products::queries
