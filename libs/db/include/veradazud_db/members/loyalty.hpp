#pragma once
// The member's own loyalty switches: the tier set by hand and the member
// discount.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::members::loyalty {

using veradazud_types::Result;

inline constexpr std::string_view TIER_NOT_FOUND = "tierNotFound";

// Sets the tier by hand (none: the tier follows the member's points again).
// A code must name a loyalty tier exactly (letter case counts; inactive
// tiers count): "tierNotFound", checked before the member; then
// "memberNotFound".
[[nodiscard]] Result<void> set_member_manual_tier(Connection& c, std::string_view member_id,
                                                  std::optional<std::string_view> tier_code);
// Stores the discount held to 0..10000; "memberNotFound".
[[nodiscard]] Result<void> set_member_discount_bps(Connection& c, std::string_view member_id, std::int64_t bps);

}  // namespace veradazud_db::members::loyalty
