#pragma once
// The loyalty programme's configuration and tiers, the top-up bonus rule, and
// the member's own loyalty switches: the tier set by hand and the member
// discount. The two configuration rows (id 1) do not exist until the first
// save; their readers (`get_loyalty_config`, `get_topup_bonus_config`) live
// with the membership ledger, which applies them, and answer the defaults
// until then.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/loyalty.hpp"

namespace veradazud_db::members::loyalty {

using veradazud_types::Result;

inline constexpr std::string_view TIER_NOT_FOUND = "tierNotFound";
inline constexpr std::string_view TIER_CODE_EMPTY = "tierCodeEmpty";
inline constexpr std::string_view TIER_NAME_EMPTY = "tierNameEmpty";
inline constexpr std::string_view INVALID_TOP_UP_BONUS_PERCENT = "invalidTopUpBonusPercent";
inline constexpr std::string_view INVALID_TOP_UP_BONUS_MINIMUM = "invalidTopUpBonusMinimum";

using veradazud_types::types::loyalty::LoyaltyConfig;
using veradazud_types::types::loyalty::LoyaltyTier;
using veradazud_types::types::loyalty::TopUpBonusConfig;

// Saves the programme's row; a minor per point below 1 is stored as 1.
[[nodiscard]] Result<void> set_loyalty_config(Connection& c, LoyaltyConfig const& config);
// Every tier, active or not, by ascending threshold (a NULL or negative
// discount reads as 0).
[[nodiscard]] Result<std::vector<LoyaltyTier>> list_loyalty_tiers(Connection& c);
// Inserts the tier or replaces the one with its (trimmed) code: the code is
// the key, so changing it makes a new tier. "tierCodeEmpty", "tierNameEmpty";
// a negative threshold or discount is stored as 0.
[[nodiscard]] Result<void> upsert_loyalty_tier(Connection& c, LoyaltyTier const& tier);
// In one transaction: members pinned to the tier fall back to their points,
// the tier's profile-layer policy goes, and the tier goes. An unknown code
// changes nothing and is no error.
[[nodiscard]] Result<void> delete_loyalty_tier(Connection& c, std::string_view code);
// "invalidTopUpBonusPercent" outside 0..10000, "invalidTopUpBonusMinimum"
// below 0, nothing written then. The methods are stored trimmed, without
// blanks, sorted and without repeats, as a compact JSON array.
[[nodiscard]] Result<void> set_topup_bonus_config(Connection& c, TopUpBonusConfig const& config);

// Sets the tier by hand (none: the tier follows the member's points again).
// A code must name a loyalty tier exactly (letter case counts; inactive
// tiers count): "tierNotFound", checked before the member; then
// "memberNotFound".
[[nodiscard]] Result<void> set_member_manual_tier(Connection& c, std::string_view member_id,
                                                  std::optional<std::string_view> tier_code);
// Stores the discount held to 0..10000; "memberNotFound".
[[nodiscard]] Result<void> set_member_discount_bps(Connection& c, std::string_view member_id, std::int64_t bps);

}  // namespace veradazud_db::members::loyalty
