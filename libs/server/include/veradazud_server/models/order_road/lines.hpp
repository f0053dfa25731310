#pragma once
// An order's lines as the server stores them, and the guest-tab key that
// puts an order on a tab.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/order.hpp"

namespace veradazud_server::models::order_road {

inline constexpr char INVALID_QUANTITY[] = "add_products.invalid_quantity";
inline constexpr char PRODUCT_NOT_FOUND[] = "add_products.product_not_found";
inline constexpr char INVALID_PRICE[] = "add_products.invalid_price";

// The guest tab a "tab:" key names: a signed 64-bit decimal after the exact
// prefix (optional sign, digits, nothing else); anything else is no tab.
std::optional<std::int64_t> tab_of_key(std::string_view key);

// The line that is stored: the sent order, product and quantity (clamped to
// 0.01 to 9999), the rest from the catalogue.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::general::OrderItem> catalog_priced_order_item(
    veradazud_db::Connection& c, veradazud_types::types::general::OrderItem const& sent);

}  // namespace veradazud_server::models::order_road
