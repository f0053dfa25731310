#pragma once
// Held baskets: till sales parked before they are paid, kept until the till
// recalls or deletes them. Product ids and unit counts only; no money.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/order.hpp"

namespace veradazud_db::held_baskets::queries {

using veradazud_types::Result;
using veradazud_types::types::general::HeldBasket;
using veradazud_types::types::general::HeldBasketLine;

inline constexpr char BASKET_NOT_FOUND[] = "basketNotFound";

// Maps a row of "id, label, lines_json, cashier_id, created_at, updated_at";
// lines that do not read as a list of lines read as none.
[[nodiscard]] Result<HeldBasket> row_to_basket(Stmt const& row);
// A new basket (no id) in the cashier's name, or new label and lines for
// basket `id` ("basketNotFound" when there is none); the basket as stored.
[[nodiscard]] Result<HeldBasket> save_held_basket(Connection& c, std::optional<std::int64_t> id,
                                                  std::optional<std::string> const& label,
                                                  std::vector<HeldBasketLine> const& lines,
                                                  std::optional<std::string> const& cashier_id);
// Every basket, oldest first.
[[nodiscard]] Result<std::vector<HeldBasket>> list_held_baskets(Connection& c);
// Removes the basket; a missing one is no error.
[[nodiscard]] Result<void> delete_held_basket(Connection& c, std::int64_t id);

}  // namespace veradazud_db::held_baskets::queries
