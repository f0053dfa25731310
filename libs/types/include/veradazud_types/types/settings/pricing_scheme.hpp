#pragma once
// The `pricing_scheme` section of the settings document: eight time-of-day
// price tiers named by colour, each with a weekly hour mask and a multiplier
// on hourly prices, and the switches of the whole scheme.
//
// The default value is the form of a document without the section: every
// switch off and every tier disabled with multiplier 0. Within a present
// section every key is required except `member_enabled` (false) and a tier's
// `member_multiplier` (none).

#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// One tier. `area_bits` is the weekly hour mask: hexadecimal digit pairs, bit
// b of pair k covering hour 8k + b of the week (Monday 00:00 is hour 0). It is
// stored and written as given and interpreted only when a moment is priced.
struct PricingItem {
  bool enabled = false;
  std::string name;
  double multiplier = 0.0;
  std::string area_bits;
  std::optional<double> member_multiplier;  // none: `multiplier` applies to members too

  bool operator==(PricingItem const&) const = default;
};
constexpr std::string_view record_name(PricingItem const*) { return "PricingItem"; }
constexpr auto fields(PricingItem const*) {
  using record::field;
  return std::tuple{field("enabled", &PricingItem::enabled),
                    field("name", &PricingItem::name),
                    field("multiplier", &PricingItem::multiplier),
                    field("area_bits", &PricingItem::area_bits),
                    field("member_multiplier", &PricingItem::member_multiplier, record::DEFAULT_IF_MISSING)};
}

// The eight tiers; their order is also their precedence where masks overlap.
struct PricingColors {
  PricingItem blue;
  PricingItem orange;
  PricingItem red;
  PricingItem green;
  PricingItem teal;
  PricingItem gray;
  PricingItem cyan;
  PricingItem emerald;

  bool operator==(PricingColors const&) const = default;
};
constexpr std::string_view record_name(PricingColors const*) { return "PricingColors"; }
constexpr auto fields(PricingColors const*) {
  using record::field;
  using C = PricingColors;
  return std::tuple{field("blue", &C::blue),   field("orange", &C::orange), field("red", &C::red),
                    field("green", &C::green), field("teal", &C::teal),     field("gray", &C::gray),
                    field("cyan", &C::cyan),   field("emerald", &C::emerald)};
}

struct PricingScheme {
  bool enabled = false;         // the tiers are in force only while on
  bool labels_enabled = false;  // shown by the interface only
  PricingColors colors;
  bool member_enabled = false;  // members get the tiers' member multipliers

  bool operator==(PricingScheme const&) const = default;
};
constexpr std::string_view record_name(PricingScheme const*) { return "PricingScheme"; }
constexpr auto fields(PricingScheme const*) {
  using record::field;
  return std::tuple{field("enabled", &PricingScheme::enabled),
                    field("labels_enabled", &PricingScheme::labels_enabled),
                    field("colors", &PricingScheme::colors),
                    field("member_enabled", &PricingScheme::member_enabled, record::DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
