#pragma once
// What an hour costs at a given place and moment: the hourly price, start-up
// fee, rounding step and console price of a pricing group, the hourly price
// of a member under the member's pricing rule, the minimum charge of a member
// session, and the time-of-day slot (a colour tier or "base") in force at a
// moment with its multiplier.
//
// Pure functions over the settings given; none locks, writes or fails. A
// group id is optional: none means the group "standard". Group ids are
// matched ASCII case-insensitively (equal length). Tiers and hours are read
// in the server's local time zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_server/models/session_pricing/inputs.hpp"

namespace veradazud_server::models::session_pricing {

inline constexpr std::string_view BASE_SLOT_ID = "base";
inline constexpr std::string_view STANDARD_GROUP_ID = "standard";

// The time-of-day slot in force: a tier key ("blue" ... "emerald") or "base",
// and its multiplier (never negative).
struct ResolvedPricingSlot {
  std::string id{BASE_SLOT_ID};
  double multiplier = 1.0;

  bool operator==(ResolvedPricingSlot const&) const = default;
};

using GroupId = std::optional<std::string_view>;

// The group whose id matches (first in list order), or none.
settings::PricingGroup const* find_pricing_group(PricingSettingsView const& s, GroupId group_id);

// Hourly PC price of the group: the global price without a group, and for the
// group "standard" while its own price is 0 or less; never below 0.
std::int64_t current_base_price(PricingSettingsView const& s, GroupId group_id);
std::int64_t current_startup_fee(PricingSettingsView const& s, GroupId group_id);
std::int64_t current_rounding(PricingSettingsView const& s, GroupId group_id);
std::int64_t current_console_price(PricingSettingsView const& s, GroupId group_id);
// (minimum amount, window seconds) of a member session; (0, 0) when the
// member minimum is off.
std::pair<std::int64_t, std::int64_t> member_session_minimum(PricingSettingsView const& s, GroupId group_id,
                                                             bool console);
// Member hourly price before tier multipliers.
std::int64_t member_hourly_base_price(PricingSettingsView const& s, GroupId group_id, bool discount_wins,
                                      MemberPricingRule const& rule);
// True when the member's percentage discount is the better deal than the
// member price; a tie goes to the discount.
bool member_discount_wins(PricingSettingsView const& s, GroupId group_id, std::int64_t discount_bps,
                          MemberPricingRule const& rule);
// Group price times the tier multiplier in force, rounded half up.
std::int64_t effective_hourly_price_at(PricingSettingsView const& s, std::int64_t moment, GroupId group_id);
std::int64_t effective_member_hourly_price_at(PricingSettingsView const& s, std::int64_t moment, GroupId group_id,
                                              bool discount_wins, MemberPricingRule const& rule);
ResolvedPricingSlot resolve_active_pricing_slot_at(PricingSettingsView const& s, std::int64_t moment);
double resolve_active_member_multiplier_at(PricingSettingsView const& s, std::int64_t moment);
// Hour of the week in local time, Monday 00:00 being 0: 0 to 167.
std::uint32_t pricing_mask_bit_index(std::int64_t moment);
settings::PricingItem const* pricing_item_from_key(PricingSettingsView const& s, std::string_view key);
// "base" for a blank id, else the id unchanged.
std::string format_pricing_slot_id(std::string_view id);
// Current Unix time in whole seconds.
std::int64_t now_epoch();

// A price times a multiplier in six-decimal fixed point, rounded half up to a
// whole minor unit, never negative (a negative or non-finite multiplier
// counts as 0).
std::int64_t apply_price_multiplier(std::int64_t price, double multiplier);

}  // namespace veradazud_server::models::session_pricing
