#pragma once
// One item of extra equipment lent with a billed session (a controller, a
// headset): which item, how many units the session uses and includes, how
// extra units are charged and what was charged. It travels as JSON only,
// under the key "equipment" of the station and console records.
//
// Reading JSON: "item_id" and "name" may be missing (empty texts); every other
// key is required; an array of exactly the ten values is read as well.
//
// Every state is tied to one equipment rule of the pricing settings by its
// identity key: the trimmed, lower-cased item id, or the kind when the id is
// blank. Keys ignore case and surrounding white space.

#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/settings/pricing.hpp"

namespace veradazud_types::types::general {

struct ConsoleEquipmentState {
  std::string item_id;
  std::string name;
  std::string kind;
  std::uint32_t count = 0;
  std::uint32_t included = 0;
  std::uint32_t max = 0;
  settings::EquipmentChargeMode mode = settings::EquipmentChargeMode::Hourly;
  std::int64_t price_minor = 0;
  std::int64_t charged_minor = 0;
  std::uint32_t billed_from_seconds = 0;

  // The trimmed item id lower-cased, or the trimmed kind lower-cased when
  // the id is blank (empty when both are blank).
  std::string identity_key() const;
  // True when the state still agrees with the rule as normalised: same key,
  // and name, kind, included, max, mode and price equal (the state's own
  // texts compared as stored). Counts and charges take no part.
  bool matches_rule(settings::EquipmentPricingRule const& rule) const;
  // A fresh state from the normalised rule, its count at what is included.
  static ConsoleEquipmentState from_rule(settings::EquipmentPricingRule const& rule);

  bool operator==(ConsoleEquipmentState const&) const = default;
  friend constexpr std::string_view record_name(ConsoleEquipmentState const*) { return "ConsoleEquipmentState"; }
  friend constexpr auto fields(ConsoleEquipmentState const*) {
    using namespace veradazud_types::record;
    using R = ConsoleEquipmentState;
    return field_list(field("item_id", &R::item_id, DEFAULT_IF_MISSING), field("name", &R::name, DEFAULT_IF_MISSING),
                      field("kind", &R::kind), field("count", &R::count), field("included", &R::included),
                      field("max", &R::max), field("mode", &R::mode), field("price_minor", &R::price_minor),
                      field("charged_minor", &R::charged_minor),
                      field("billed_from_seconds", &R::billed_from_seconds));
  }
};

// The key of a rule: its trimmed item id lower-cased, else its normalised
// kind lower-cased ("controller" for a blank kind). A state with a blank id
// and kind has the empty key, so it never agrees with such a rule.
std::string rule_identity_key(settings::EquipmentPricingRule const& rule);
// An item key as a caller gives it, in the form identity keys take: trimmed
// of white space and lower-cased.
std::string equipment_key_text(std::string_view raw);

}  // namespace veradazud_types::types::general
