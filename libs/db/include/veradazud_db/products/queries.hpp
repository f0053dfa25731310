#pragma once
// The product catalogue as the session start reads it: a product by id, and
// the product that may be sold (active) by id. Functions on the connection
// the caller holds.

#include <cstdint>
#include <optional>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/product.hpp"

namespace veradazud_db::products::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Product;

// Maps a row of "SELECT * FROM products" by column name; a NULL description
// reads as the empty text.
[[nodiscard]] Result<Product> map_product(Stmt const& row);
// The active product with that id; none for an id outside the unsigned
// 32-bit range (the database is not asked), an unknown or an inactive one.
[[nodiscard]] Result<std::optional<Product>> get_sellable_product(Connection& c, std::int64_t product_id);

}  // namespace veradazud_db::products::queries
