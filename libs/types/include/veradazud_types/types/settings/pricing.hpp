#pragma once
// The `pricing` section of the settings document: currency and money scale,
// hourly prices and start-up fees of stations and consoles, member price and
// minimum, rounding, VAT, session presets, pricing groups, print and USB copy
// prices, AI chat, and the equipment that can be charged with a seat.
//
// Amounts are signed 64-bit counts of minor units (10^-fraction_digits of the
// currency). `vat` and `ai_chat_margin_percent` are whole percents.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

// ---- pricing groups ---------------------------------------------------------

// A named price list that stations and consoles are assigned to by `id`. The
// five optional values override the pricing section's where present (0 is a
// value of its own); absent ones fall back to the section.
struct PricingGroup {
  std::string id;
  std::string name;
  std::int64_t base_hourly_price = 0;
  bool locked = false;  // can be neither renamed nor deleted
  std::optional<std::int64_t> startup_fee;
  std::optional<std::int64_t> base_console_price_per_hour;
  std::optional<std::int64_t> console_startup_fee;
  std::optional<std::int64_t> rounding;
  std::optional<std::int64_t> member_price_per_hour;

  bool operator==(PricingGroup const&) const = default;
};
constexpr std::string_view record_name(PricingGroup const*) { return "PricingGroup"; }
constexpr auto fields(PricingGroup const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using G = PricingGroup;
  return std::tuple{field("id", &G::id),
                    field("name", &G::name),
                    field("base_hourly_price", &G::base_hourly_price),
                    field("locked", &G::locked, DEFAULT_IF_MISSING),
                    field("startup_fee", &G::startup_fee, DEFAULT_IF_MISSING),
                    field("base_console_price_per_hour", &G::base_console_price_per_hour, DEFAULT_IF_MISSING),
                    field("console_startup_fee", &G::console_startup_fee, DEFAULT_IF_MISSING),
                    field("rounding", &G::rounding, DEFAULT_IF_MISSING),
                    field("member_price_per_hour", &G::member_price_per_hour, DEFAULT_IF_MISSING)};
}

// ---- equipment ----------------------------------------------------------------

// How units above the included ones are charged.
enum class EquipmentChargeMode : std::uint8_t {
  Hourly,  // price_minor per unit and hour of session time
  Flat,    // price_minor per unit, once per session
};
constexpr auto enum_names(EquipmentChargeMode const*) {
  return std::array{std::pair{EquipmentChargeMode::Hourly, std::string_view{"Hourly"}},
                    std::pair{EquipmentChargeMode::Flat, std::string_view{"Flat"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, EquipmentChargeMode& out);

// The kind of seat an equipment scope speaks of.
enum class EquipmentDeviceKind : std::uint8_t { Console, Pc };
constexpr auto enum_names(EquipmentDeviceKind const*) {
  return std::array{std::pair{EquipmentDeviceKind::Console, std::string_view{"Console"}},
                    std::pair{EquipmentDeviceKind::Pc, std::string_view{"Pc"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, EquipmentDeviceKind& out);

// The kind that a blank `kind` stands for; it always includes one unit.
inline constexpr std::string_view DEFAULT_EQUIPMENT_KIND = "controller";
std::string default_equipment_kind();

// Where an item applies: for `Pc` a pricing group id, for `Console` a console
// type; an empty id selects every seat of that kind.
struct EquipmentScope {
  EquipmentDeviceKind device = EquipmentDeviceKind::Console;
  std::string id;

  bool operator==(EquipmentScope const&) const = default;
};
constexpr std::string_view record_name(EquipmentScope const*) { return "EquipmentScope"; }
constexpr auto fields(EquipmentScope const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  return std::tuple{field("device", &EquipmentScope::device, DEFAULT_IF_MISSING),
                    field("id", &EquipmentScope::id, DEFAULT_IF_MISSING)};
}

// The equipment terms of one seat: a stored legacy rule (per console type) or
// the rule derived from an item for one station or console.
struct EquipmentPricingRule {
  std::string item_id;
  std::string name;
  std::string console_type;
  std::string kind{DEFAULT_EQUIPMENT_KIND};
  std::uint32_t included = 1;
  std::uint32_t max = 4;
  EquipmentChargeMode mode = EquipmentChargeMode::Hourly;
  std::int64_t price_minor = 0;

  // `kind` without surrounding white space, or "controller" when blank.
  std::string normalized_kind() const;
  // The copy used for pricing: texts trimmed, kind normalised, a "controller"
  // with nothing included includes 1, `max` at least `included` and at least
  // 1, a negative price 0.
  EquipmentPricingRule normalized() const;

  bool operator==(EquipmentPricingRule const&) const = default;
};
constexpr std::string_view record_name(EquipmentPricingRule const*) { return "EquipmentPricingRule"; }
constexpr auto fields(EquipmentPricingRule const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using R = EquipmentPricingRule;
  return std::tuple{field("item_id", &R::item_id, DEFAULT_IF_MISSING),
                    field("name", &R::name, DEFAULT_IF_MISSING),
                    field("console_type", &R::console_type, DEFAULT_IF_MISSING),
                    field("kind", &R::kind, DEFAULT_IF_MISSING),
                    field("included", &R::included, DEFAULT_IF_MISSING),
                    field("max", &R::max, DEFAULT_IF_MISSING),
                    field("mode", &R::mode, DEFAULT_IF_MISSING),
                    field("price_minor", &R::price_minor, DEFAULT_IF_MISSING)};
}

// A rule derived for one seat, and whether the item names that seat (its group
// or console type) in a scope rather than applying to every seat of the kind.
struct SeatEquipmentRule {
  EquipmentPricingRule rule;
  bool specific = false;

  bool operator==(SeatEquipmentRule const&) const = default;
};

// One kind of equipment on offer with a seat.
struct EquipmentItem {
  std::string id;
  std::string name;
  std::string kind{DEFAULT_EQUIPMENT_KIND};
  std::vector<EquipmentScope> scopes;  // none: offered nowhere
  std::uint32_t included = 1;
  std::uint32_t max = 4;
  EquipmentChargeMode mode = EquipmentChargeMode::Hourly;
  std::int64_t price_minor = 0;

  std::string normalized_kind() const;
  // As for a rule, and the scopes with trimmed ids, a scope dropped when an
  // earlier one has the same device and the same id ignoring ASCII case.
  EquipmentItem normalized() const;
  // The normalised item as the rule of the seat matched by `target` (a
  // console type or a pricing group id, trimmed into `console_type`).
  EquipmentPricingRule as_rule(std::string_view target) const;
  // The rule of a PC station of the given pricing group (empty: none), when a
  // `Pc` scope selects it: an empty scope id selects every station, another
  // selects only the group of exactly that id.
  std::optional<SeatEquipmentRule> pc_rule(std::string_view group_id) const;
  // The rule of a console of the given type, when a `Console` scope selects
  // it: an empty scope id selects every console, another the type of that id
  // with ASCII letters compared without regard to case.
  std::optional<SeatEquipmentRule> console_rule(std::string_view console_type) const;

  bool operator==(EquipmentItem const&) const = default;
};
constexpr std::string_view record_name(EquipmentItem const*) { return "EquipmentItem"; }
constexpr auto fields(EquipmentItem const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using I = EquipmentItem;
  return std::tuple{field("id", &I::id, DEFAULT_IF_MISSING),
                    field("name", &I::name, DEFAULT_IF_MISSING),
                    field("kind", &I::kind, DEFAULT_IF_MISSING),
                    field("scopes", &I::scopes, DEFAULT_IF_MISSING),
                    field("included", &I::included, DEFAULT_IF_MISSING),
                    field("max", &I::max, DEFAULT_IF_MISSING),
                    field("mode", &I::mode, DEFAULT_IF_MISSING),
                    field("price_minor", &I::price_minor, DEFAULT_IF_MISSING)};
}

// "legacy:" + lower-cased trimmed console type (or "any") + ":" + lower-cased
// trimmed kind: the id of an item converted from a legacy rule.
std::string legacy_equipment_item_id(std::string_view console_type, std::string_view kind);

// One item per legacy rule, in order, each for the rule's console type (every
// console when it is empty).
std::vector<EquipmentItem> equipment_items_from_rules(std::vector<EquipmentPricingRule> const& rules);

// ---- the section --------------------------------------------------------------

// The default value is the form of a document without a `pricing` key: every
// number 0, every text empty, every switch off, presets five zeros, no lists.
// Within a present section a missing key takes that value too, except
// `member_minimum_window_minutes` (60), `ai_chat_enabled` (true) and
// `ai_chat_margin_percent` (30).
struct PricingSettings {
  std::string currency_symbol;
  std::string currency_code;
  std::int64_t base_price_per_hour = 0;
  std::int64_t base_console_price_per_hour = 0;
  std::int64_t startup_fee = 0;
  std::int64_t console_startup_fee = 0;
  bool member_minimum_enabled = false;
  std::uint32_t member_minimum_window_minutes = 0;
  std::int64_t member_price_per_hour = 0;
  std::int64_t rounding = 0;
  std::uint8_t fraction_digits = 0;
  bool calculate_by_minutes = false;
  std::int64_t vat = 0;  // whole percent; read by deserialize_percent_int
  std::array<float, 5> presets{};
  bool enable_presets = false;
  bool use_amount_presets = false;
  bool use_prepaid_default = false;
  std::vector<PricingGroup> groups;
  bool print_pricing_enabled = false;
  std::int64_t color_print_price_per_page = 0;
  std::int64_t bw_print_price_per_page = 0;
  bool usb_copy_pricing_enabled = false;
  std::int64_t usb_copy_price_per_mb = 0;
  std::int64_t usb_copy_round_mb = 0;
  bool ai_chat_enabled = false;
  std::int64_t ai_chat_margin_percent = 0;
  std::vector<EquipmentPricingRule> equipment_rules;  // also read under `controller_rules`
  std::vector<EquipmentItem> equipment_items;

  bool operator==(PricingSettings const&) const = default;
};
constexpr std::string_view record_name(PricingSettings const*) { return "PricingSettings"; }
constexpr auto fields(PricingSettings const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using P = PricingSettings;
  constexpr auto D = DEFAULT_IF_MISSING;
  return std::tuple{field("currency_symbol", &P::currency_symbol, D),
                    field("currency_code", &P::currency_code, D),
                    field("base_price_per_hour", &P::base_price_per_hour, D),
                    field("base_console_price_per_hour", &P::base_console_price_per_hour, D),
                    field("startup_fee", &P::startup_fee, D),
                    field("console_startup_fee", &P::console_startup_fee, D),
                    field("member_minimum_enabled", &P::member_minimum_enabled, D),
                    field("member_minimum_window_minutes", &P::member_minimum_window_minutes, D),
                    field("member_price_per_hour", &P::member_price_per_hour, D),
                    field("rounding", &P::rounding, D),
                    field("fraction_digits", &P::fraction_digits, D),
                    field("calculate_by_minutes", &P::calculate_by_minutes, D),
                    field("vat", &P::vat, D),
                    field("presets", &P::presets, D),
                    field("enable_presets", &P::enable_presets, D),
                    field("use_amount_presets", &P::use_amount_presets, D),
                    field("use_prepaid_default", &P::use_prepaid_default, D),
                    field("groups", &P::groups, D),
                    field("print_pricing_enabled", &P::print_pricing_enabled, D),
                    field("color_print_price_per_page", &P::color_print_price_per_page, D),
                    field("bw_print_price_per_page", &P::bw_print_price_per_page, D),
                    field("usb_copy_pricing_enabled", &P::usb_copy_pricing_enabled, D),
                    field("usb_copy_price_per_mb", &P::usb_copy_price_per_mb, D),
                    field("usb_copy_round_mb", &P::usb_copy_round_mb, D),
                    field("ai_chat_enabled", &P::ai_chat_enabled, D),
                    field("ai_chat_margin_percent", &P::ai_chat_margin_percent, D),
                    field("equipment_rules", &P::equipment_rules, D),
                    field("equipment_items", &P::equipment_items, D)};
}
// The section's reader: missing keys take their own values (see above),
// `controller_rules` stands for `equipment_rules`, `vat` takes any JSON value
// and `presets` exactly five numbers.
Result<void> vz_json_decode(nlohmann::json const& in, PricingSettings& out);

// Reads a whole percent from any JSON value and never fails: an integer is
// taken as it is; another number, or a string holding a decimal number, is
// rounded half away from zero into 0 to the largest signed 64-bit value; any
// other value, and a string that is no finite number, gives 0.
std::int64_t deserialize_percent_int(nlohmann::json const& value);

}  // namespace veradazud_types::types::settings
