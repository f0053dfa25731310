#pragma once
// Product units that a member's subscriptions include: order lines draw on
// them and cancellations give them back. A draw writes one consumption row
// per benefit it touched, under a reference of the caller's ("order:12:item:40"),
// so that the reference alone is enough to give every unit back.

#include <cstdint>
#include <optional>
#include <string_view>

#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace veradazud_db::subscriptions::consumption {

using veradazud_types::Result;
using veradazud_types::types::subscriptions::SubscriptionGoodsRow;

// Units left of the product on the member's active, unexpired product
// benefits of subscriptions that are 'active' or in 'grace'; 0 when none.
[[nodiscard]] Result<std::int64_t> available_product_units(Connection& c, std::string_view member_id,
                                                           std::int64_t product_id);

// Draws up to `units` from those benefits, soonest expiry first (no expiry
// last), then oldest; a benefit drawn to 0 becomes 'consumed'. One
// consumption row per benefit drawn. Returns the units drawn (less than asked
// when not enough were left). Runs inside the caller's transaction.
[[nodiscard]] Result<std::int64_t> consume_product_units_in_tx(Connection& c, std::string_view member_id,
                                                               std::int64_t product_id, std::int64_t units,
                                                               std::string_view context_type,
                                                               std::string_view context_ref,
                                                               std::int64_t forgone_unit_minor,
                                                               std::optional<std::string_view> cashier_id);

// Gives back every consumption whose reference is `context_ref` or begins
// with it followed by ":" (a benefit never rises above its total; a
// 'consumed' one becomes 'active' again) and deletes those rows, so a second
// call finds nothing. Returns the units given back. In the caller's
// transaction.
[[nodiscard]] Result<std::int64_t> restore_product_units_in_tx(Connection& c, std::string_view context_ref);
// The same in a transaction of its own.
[[nodiscard]] Result<std::int64_t> restore_product_units(Connection& c, std::string_view context_ref);

// What subscriptions gave away in [from, to), per product: units and their
// list value at the time, the most valuable first. Units given back are gone
// from it.
[[nodiscard]] Result<std::vector<SubscriptionGoodsRow>> subscription_goods_report(Connection& c, std::int64_t from,
                                                                                  std::int64_t to);

}  // namespace veradazud_db::subscriptions::consumption
