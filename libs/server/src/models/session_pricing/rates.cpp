/*
 * Works out hourly prices, startup fees and time-of-week multipliers from the pricing settings
 * passed in, which it leaves unchanged. An effective price takes two steps: a base amount is
 * picked from the pricing group, the general settings or the member rule, then scaled by the
 * multiplier of the tier that covers the moment. Tiers are found by turning the moment into an
 * hour-of-week index and testing that bit in their masks. The member path also takes a
 * discount_wins flag, the question member_discount_wins answers, which chooses between the
 * ordinary base price and the member price as the starting point.
 */
#include "veradazud_server/models/session_pricing/rates.hpp"

#include <chrono>
#include <cmath>

#include "models/session_pricing/fixed_point.hpp"
#include "models/session_pricing/local_clock.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

using detail::i128;

std::int64_t at_least_zero(std::int64_t v) { return v < 0 ? 0 : v; }

// One hexadecimal digit, or -1.
int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The byte of pair k of a tier's hour mask: two hexadecimal digits, or a plus
// sign and one digit; none when the pair is missing or does not read.
std::optional<std::uint8_t> mask_byte(std::string_view bits, std::size_t k) {
  // Pair k ends at character 2k + 1, so a short mask still works for the hours it reaches. "1f"
  // reads as 1 * 16 + 15 = 31 and "+a" as 10.
  if (bits.size() < 2 * k + 2) return std::nullopt;
  char const hi = bits[2 * k];
  char const lo = bits[2 * k + 1];
  int const l = hex_digit(lo);
  if (l < 0) return std::nullopt;
  if (hi == '+') return static_cast<std::uint8_t>(l);
  int const h = hex_digit(hi);
  if (h < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

// The NaN test is needed because NaN < 0.0 is false and would let NaN through into the price.
double non_negative_multiplier(double m) { return (std::isnan(m) || m < 0.0) ? 0.0 : m; }

struct TierHit {
  std::string_view key;
  settings::PricingItem const* item;
};

// The first enabled tier, in precedence order, whose mask covers the moment.
std::optional<TierHit> tier_at(PricingSettingsView const& s, std::int64_t moment) {
  // Eight hours share a mask byte, lowest bit first. Weekday 1 at hour 9 gives index 33, so k = 4
  // and b = 1: characters 8 and 9 of the mask are read and bit 1 is tested.
  std::uint32_t const i = pricing_mask_bit_index(moment);
  std::size_t const k = i / 8;
  unsigned const b = i % 8;
  auto const& c = s.pricing_scheme.colors;
  // The order of this list settles overlaps: when two masks cover the same hour, the earlier tier
  // wins.
  TierHit const order[] = {{"blue", &c.blue}, {"orange", &c.orange}, {"red", &c.red},   {"green", &c.green},
                           {"teal", &c.teal}, {"gray", &c.gray},     {"cyan", &c.cyan}, {"emerald", &c.emerald}};
  for (auto const& t : order) {
    if (!t.item->enabled || t.item->area_bits.empty()) continue;
    auto const byte = mask_byte(t.item->area_bits, k);
    // An unreadable byte drops the tier for this hour but does not stop the search; later tiers
    // still get their turn.
    if (!byte) continue;
    if ((*byte >> b) & 1U) return t;
  }
  return std::nullopt;
}

}  // namespace

std::string_view client_status_name(ClientStatus s) {
  // The enum's value is the index, so the names must stay in the order of the enumerators, and a
  // new status needs its name at the matching place.
  static constexpr std::string_view names[] = {"Offline", "Online", "Paused",   "ChangeTo", "ChangeFrom", "Idle",
                                               "Maintenance", "Admin", "PreLogin", "Busy",   "None"};
  return names[static_cast<std::size_t>(s)];
}

std::string_view payment_type_name(PaymentType t) {
  switch (t) {
    case PaymentType::PrePaid: return "PrePaid";
    case PaymentType::PostPaid: return "PostPaid";
    case PaymentType::Member: return "Member";
  }
  return "PrePaid";
}

// Matches the trimmed text case-sensitively. Missing or unknown text means Member, so "Free" with
// a capital is not read as free.
MemberPricingMode member_pricing_mode_from_text(std::optional<std::string_view> text) {
  if (!text) return MemberPricingMode::Member;
  auto const t = veradazud_types::text::trim(*text);
  if (t == "standard") return MemberPricingMode::Standard;
  if (t == "free") return MemberPricingMode::Free;
  if (t == "custom") return MemberPricingMode::Custom;
  return MemberPricingMode::Member;
}

// Without a group id the standard group is looked up. The first match wins, and the result points
// into the settings' own list, so it must not outlive them.
settings::PricingGroup const* find_pricing_group(PricingSettingsView const& s, GroupId group_id) {
  std::string_view const key = group_id ? *group_id : STANDARD_GROUP_ID;
  for (auto const& g : s.pricing.groups) {
    if (veradazud_types::text::equals_ignore_ascii_case(g.id, key)) return &g;
  }
  return nullptr;
}

std::int64_t current_base_price(PricingSettingsView const& s, GroupId group_id) {
  auto const* g = find_pricing_group(s, group_id);
  if (!g) return at_least_zero(s.pricing.base_price_per_hour);
  // A standard group without a positive price takes the general one, while other groups keep their
  // zero. With a general price of 500, a standard group at 0 yields 500 and another group at 0
  // yields 0.
  if (veradazud_types::text::equals_ignore_ascii_case(g->id, STANDARD_GROUP_ID) && g->base_hourly_price <= 0 && s.pricing.base_price_per_hour > 0) {
    return s.pricing.base_price_per_hour;
  }
  return at_least_zero(g->base_hourly_price);
}

std::int64_t current_startup_fee(PricingSettingsView const& s, GroupId group_id) {
  auto const* g = find_pricing_group(s, group_id);
  // A fee set on the group counts even when it is 0; the general fee is used when the group is
  // unknown or leaves its own unset.
  return at_least_zero(g && g->startup_fee ? *g->startup_fee : s.pricing.startup_fee);
}

std::int64_t current_rounding(PricingSettingsView const& s, GroupId group_id) {
  auto const* g = find_pricing_group(s, group_id);
  return at_least_zero(g && g->rounding ? *g->rounding : s.pricing.rounding);
}

std::int64_t current_console_price(PricingSettingsView const& s, GroupId group_id) {
  auto const* g = find_pricing_group(s, group_id);
  return at_least_zero(g && g->base_console_price_per_hour ? *g->base_console_price_per_hour
                                                           : s.pricing.base_console_price_per_hour);
}

// Returns the minimum amount and the window in seconds, {0, 0} when the minimum is switched off.
// Widening to 64 bits comes before the multiplication by 60; a window of 15 minutes becomes 900.
std::pair<std::int64_t, std::int64_t> member_session_minimum(PricingSettingsView const& s, GroupId group_id,
                                                             bool console) {
  if (!s.pricing.member_minimum_enabled) return {0, 0};
  auto const* g = find_pricing_group(s, group_id);
  std::int64_t amount = 0;
  if (console) {
    amount = g && g->console_startup_fee ? *g->console_startup_fee : s.pricing.console_startup_fee;
  } else {
    amount = g && g->startup_fee ? *g->startup_fee : s.pricing.startup_fee;
  }
  return {at_least_zero(amount), std::int64_t{s.pricing.member_minimum_window_minutes} * 60};
}

std::int64_t member_hourly_base_price(PricingSettingsView const& s, GroupId group_id, bool discount_wins,
                                      MemberPricingRule const& rule) {
  // Free is tested before the discount flag, so a free member pays nothing whatever the flag says.
  if (rule.mode == MemberPricingMode::Free) return 0;
  if (discount_wins) return current_base_price(s, group_id);
  switch (rule.mode) {
    case MemberPricingMode::Member: {
      auto const* g = find_pricing_group(s, group_id);
      if (g && g->member_price_per_hour) {
        // A group that sets a member price of 0 or less falls back to its ordinary base price, not
        // to the general member price, which is consulted when the group sets none.
        return *g->member_price_per_hour > 0 ? *g->member_price_per_hour : current_base_price(s, group_id);
      }
      return s.pricing.member_price_per_hour > 0 ? s.pricing.member_price_per_hour : current_base_price(s, group_id);
    }
    case MemberPricingMode::Custom:
      return rule.custom_price_minor && *rule.custom_price_minor > 0 ? *rule.custom_price_minor
                                                                     : current_base_price(s, group_id);
    case MemberPricingMode::Standard:
    case MemberPricingMode::Free:
      break;
  }
  return current_base_price(s, group_id);
}

// Compares the price under the member's rule with the discounted base price, scaled by 10000 to
// stay in integers; a tie goes to the discount. With base 1000 and 1500 basis points, a member
// price of 900 gives 9,000,000 >= 8,500,000 and the discount wins, while 800 gives 8,000,000 and
// it loses.
bool member_discount_wins(PricingSettingsView const& s, GroupId group_id, std::int64_t discount_bps,
                          MemberPricingRule const& rule) {
  if (discount_bps <= 0 || rule.mode == MemberPricingMode::Free) return false;
  // Both prices are at least 0 here, so the unsigned products cannot overflow 128 bits.
  auto const m = static_cast<unsigned __int128>(member_hourly_base_price(s, group_id, false, rule));
  auto const b = static_cast<unsigned __int128>(current_base_price(s, group_id));
  // A discount above 10000 basis points counts as the full price; without the cap the difference
  // would be negative and turn huge once unsigned.
  auto const f = static_cast<unsigned __int128>(discount_bps > 10000 ? 0 : 10000 - discount_bps);
  return m * 10000 >= b * f;
}

std::int64_t apply_price_multiplier(std::int64_t price, double multiplier) {
  i128 const k = detail::multiplier_k(multiplier);
  i128 const p = detail::sat_mul(price, k);
  i128 const sum = detail::sat_add(p, 500'000);
  // This also catches negative sums, so the result is not below 0; the upper end is held at
  // I64_MAX instead of wrapping in the cast.
  if (sum < detail::K_SCALE) return 0;
  i128 const q = sum / detail::K_SCALE;
  return q > detail::I64_MAX ? detail::I64_MAX : static_cast<std::int64_t>(q);
}

std::int64_t effective_hourly_price_at(PricingSettingsView const& s, std::int64_t moment, GroupId group_id) {
  return apply_price_multiplier(current_base_price(s, group_id), resolve_active_pricing_slot_at(s, moment).multiplier);
}

std::int64_t effective_member_hourly_price_at(PricingSettingsView const& s, std::int64_t moment, GroupId group_id,
                                              bool discount_wins, MemberPricingRule const& rule) {
  return apply_price_multiplier(member_hourly_base_price(s, group_id, discount_wins, rule),
                                resolve_active_member_multiplier_at(s, moment));
}

// A switched-off scheme and an hour without a tier both give the default slot. The key is copied
// into the result.
ResolvedPricingSlot resolve_active_pricing_slot_at(PricingSettingsView const& s, std::int64_t moment) {
  if (!s.pricing_scheme.enabled) return {};
  auto const hit = tier_at(s, moment);
  if (!hit) return {};
  return ResolvedPricingSlot{std::string(hit->key), non_negative_multiplier(hit->item->multiplier)};
}

// Walk-in tiers can be active while member tiers are off; members then stay at 1.0. A tier without
// a member multiplier lends them its ordinary one.
double resolve_active_member_multiplier_at(PricingSettingsView const& s, std::int64_t moment) {
  if (!s.pricing_scheme.enabled || !s.pricing_scheme.member_enabled) return 1.0;
  auto const hit = tier_at(s, moment);
  if (!hit) return 1.0;
  return non_negative_multiplier(hit->item->member_multiplier.value_or(hit->item->multiplier));
}

std::uint32_t pricing_mask_bit_index(std::int64_t moment) {
  auto clock = detail::local_clock_at(moment);
  // A moment that has no local time is judged by the present hour, and if that fails too, by bit
  // 0, so callers get an index in every case.
  if (!clock) clock = detail::local_clock_at(now_epoch());
  if (!clock) return 0;
  return 24 * clock->weekday + clock->hour;
}

// These keys repeat the list in tier_at, so a new tier has to be added in both. The match is
// exact.
settings::PricingItem const* pricing_item_from_key(PricingSettingsView const& s, std::string_view key) {
  auto const& c = s.pricing_scheme.colors;
  if (key == "blue") return &c.blue;
  if (key == "orange") return &c.orange;
  if (key == "red") return &c.red;
  if (key == "green") return &c.green;
  if (key == "teal") return &c.teal;
  if (key == "gray") return &c.gray;
  if (key == "cyan") return &c.cyan;
  if (key == "emerald") return &c.emerald;
  return nullptr;
}

// Blank ids become the base slot's id; others come back untrimmed. Segments are stored and
// compared through this same function, so that a slot with an empty id equals its stored form.
std::string format_pricing_slot_id(std::string_view id) {
  if (veradazud_types::text::trim(id).empty()) return std::string(BASE_SLOT_ID);
  return std::string(id);
}

std::int64_t now_epoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace veradazud_server::models::session_pricing
