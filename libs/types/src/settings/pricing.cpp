#include "veradazud_types/types/settings/pricing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "section_json.hpp"
#include "text.hpp"

namespace veradazud_types::types::settings {

namespace jc = json_codec;
using detail::Json;

Result<void> vz_json_decode(Json const& in, EquipmentChargeMode& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(Json const& in, EquipmentDeviceKind& out) { return detail::decode_unit_enum(in, out); }

// ---- equipment ----------------------------------------------------------------

std::string default_equipment_kind() { return std::string(DEFAULT_EQUIPMENT_KIND); }

namespace {

std::string normalize_kind(std::string_view kind) {
  auto const trimmed = detail::trim_white_space(kind);
  return trimmed.empty() ? default_equipment_kind() : std::string(trimmed);
}

std::string trimmed(std::string_view s) { return std::string(detail::trim_white_space(s)); }

// The count rules shared by items and rules: a "controller" (exactly so)
// always includes a unit, the ceiling is never below what is included nor 0,
// and a negative price costs nothing.
template <class T>
void normalize_counts(T& r) {
  r.kind = normalize_kind(r.kind);
  if (r.kind == DEFAULT_EQUIPMENT_KIND && r.included == 0) r.included = 1;
  r.max = std::max(r.max, r.included);
  if (r.max == 0) r.max = 1;
  if (r.price_minor < 0) r.price_minor = 0;
}

// Walks the stored scopes of one device kind. `selects` says whether a scope
// with a non-empty trimmed id selects the seat.
template <class Selects>
std::optional<SeatEquipmentRule> seat_rule(EquipmentItem const& item, EquipmentDeviceKind device,
                                           std::string_view target, Selects selects) {
  bool matched = false;
  bool specific = false;
  for (auto const& scope : item.scopes) {
    if (scope.device != device) continue;
    auto const id = detail::trim_white_space(scope.id);
    if (id.empty()) {
      matched = true;
    } else if (selects(id)) {
      matched = true;
      specific = true;
    }
  }
  if (!matched) return std::nullopt;
  return SeatEquipmentRule{item.as_rule(target), specific};
}

}  // namespace

std::string EquipmentPricingRule::normalized_kind() const { return normalize_kind(kind); }

EquipmentPricingRule EquipmentPricingRule::normalized() const {
  EquipmentPricingRule r = *this;
  normalize_counts(r);
  r.item_id = trimmed(r.item_id);
  r.name = trimmed(r.name);
  r.console_type = trimmed(r.console_type);
  return r;
}

std::string EquipmentItem::normalized_kind() const { return normalize_kind(kind); }

EquipmentItem EquipmentItem::normalized() const {
  EquipmentItem r = *this;
  normalize_counts(r);
  r.id = trimmed(r.id);
  r.name = trimmed(r.name);
  r.scopes.clear();
  for (auto const& scope : scopes) {
    EquipmentScope s{scope.device, trimmed(scope.id)};
    bool const repeated = std::any_of(r.scopes.begin(), r.scopes.end(), [&](EquipmentScope const& kept) {
      return kept.device == s.device && detail::equals_ignore_ascii_case(kept.id, s.id);
    });
    if (!repeated) r.scopes.push_back(std::move(s));
  }
  return r;
}

EquipmentPricingRule EquipmentItem::as_rule(std::string_view target) const {
  auto const n = normalized();
  EquipmentPricingRule r;
  r.item_id = n.id;
  r.name = n.name;
  r.console_type = trimmed(target);
  r.kind = n.kind;
  r.included = n.included;
  r.max = n.max;
  r.mode = n.mode;
  r.price_minor = n.price_minor;
  return r;
}

std::optional<SeatEquipmentRule> EquipmentItem::pc_rule(std::string_view group_id) const {
  auto const group = detail::trim_white_space(group_id);
  return seat_rule(*this, EquipmentDeviceKind::Pc, group_id,
                   [&](std::string_view id) { return !group.empty() && id == group; });
}

std::optional<SeatEquipmentRule> EquipmentItem::console_rule(std::string_view console_type) const {
  auto const type = detail::trim_white_space(console_type);
  return seat_rule(*this, EquipmentDeviceKind::Console, console_type,
                   [&](std::string_view id) { return detail::equals_ignore_ascii_case(id, type); });
}

std::string legacy_equipment_item_id(std::string_view console_type, std::string_view kind) {
  auto const type = detail::to_lower(detail::trim_white_space(console_type));
  return "legacy:" + (type.empty() ? std::string("any") : type) + ":" +
         detail::to_lower(detail::trim_white_space(kind));
}

std::vector<EquipmentItem> equipment_items_from_rules(std::vector<EquipmentPricingRule> const& rules) {
  std::vector<EquipmentItem> items;
  items.reserve(rules.size());
  for (auto const& rule : rules) {
    auto const n = rule.normalized();
    EquipmentItem item;
    item.id = legacy_equipment_item_id(n.console_type, n.kind);
    item.kind = n.kind;
    item.scopes = {EquipmentScope{EquipmentDeviceKind::Console, n.console_type}};
    item.included = n.included;
    item.max = n.max;
    item.mode = n.mode;
    item.price_minor = n.price_minor;
    items.push_back(std::move(item));
  }
  return items;
}

// ---- the section reader -------------------------------------------------------

std::int64_t deserialize_percent_int(Json const& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto const u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    double const d = value.get<double>();
    return std::isfinite(d) ? detail::round_to_non_negative_i64(d) : 0;
  }
  if (value.is_string()) {
    auto const parsed = detail::parse_decimal(detail::trim_white_space(value.get_ref<std::string const&>()));
    if (!parsed || !std::isfinite(*parsed)) return 0;
    return detail::round_to_non_negative_i64(*parsed);
  }
  return 0;
}

namespace {

// `vat` as the section reads it: any JSON value, never an error.
struct PercentInt {
  std::int64_t value = 0;
};
Result<void> vz_json_decode(Json const& in, PercentInt& out) {
  out.value = deserialize_percent_int(in);
  return {};
}

// `presets`: exactly five numbers, each taken as the nearest 32-bit float.
struct Presets {
  std::array<float, 5> values{};
};
Result<void> vz_json_decode(Json const& in, Presets& out) {
  constexpr std::size_t N = 5;
  if (!in.is_array()) return {in_error, "invalid type: " + jc::describe_found(in) + ", expected an array of length 5"};
  Presets p;
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= in.size()) {
      return {in_error, "invalid length " + std::to_string(in.size()) + ", expected an array of length 5"};
    }
    auto const& e = in[i];
    if (e.is_number_integer() && !e.is_number_unsigned()) {
      p.values[i] = static_cast<float>(e.get<std::int64_t>());
    } else if (e.is_number_unsigned()) {
      p.values[i] = static_cast<float>(e.get<std::uint64_t>());
    } else {
      VZ_TRY(jc::decode(e, p.values[i]));
    }
  }
  if (in.size() > N) {
    return {in_error, "invalid length " + std::to_string(in.size()) + ", expected fewer elements in array"};
  }
  out = p;
  return {};
}

// The section as it stands in a document, with its reading rules: the values
// that missing keys take, the percent reader of `vat`, the five presets and
// the older key `controller_rules` of `equipment_rules`. The older key takes
// no position in the array form (the reader keeps arrays to 28 values).
struct PricingSettingsWire {
  std::string currency_symbol;
  std::string currency_code;
  std::int64_t base_price_per_hour = 0;
  std::int64_t base_console_price_per_hour = 0;
  std::int64_t startup_fee = 0;
  std::int64_t console_startup_fee = 0;
  bool member_minimum_enabled = false;
  std::uint32_t member_minimum_window_minutes = 60;
  std::int64_t member_price_per_hour = 0;
  std::int64_t rounding = 0;
  std::uint8_t fraction_digits = 0;
  bool calculate_by_minutes = false;
  PercentInt vat;
  Presets presets;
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
  bool ai_chat_enabled = true;
  std::int64_t ai_chat_margin_percent = 30;
  std::optional<std::vector<EquipmentPricingRule>> equipment_rules;
  std::vector<EquipmentItem> equipment_items;
  std::optional<std::vector<EquipmentPricingRule>> controller_rules;
};
constexpr std::size_t PRICING_FIELD_COUNT = 28;

constexpr std::string_view record_name(PricingSettingsWire const*) { return "PricingSettings"; }
constexpr auto fields(PricingSettingsWire const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using W = PricingSettingsWire;
  return std::tuple{field("currency_symbol", &W::currency_symbol, D),
                    field("currency_code", &W::currency_code, D),
                    field("base_price_per_hour", &W::base_price_per_hour, D),
                    field("base_console_price_per_hour", &W::base_console_price_per_hour, D),
                    field("startup_fee", &W::startup_fee, D),
                    field("console_startup_fee", &W::console_startup_fee, D),
                    field("member_minimum_enabled", &W::member_minimum_enabled, D),
                    field("member_minimum_window_minutes", &W::member_minimum_window_minutes, D),
                    field("member_price_per_hour", &W::member_price_per_hour, D),
                    field("rounding", &W::rounding, D),
                    field("fraction_digits", &W::fraction_digits, D),
                    field("calculate_by_minutes", &W::calculate_by_minutes, D),
                    field("vat", &W::vat, D),
                    field("presets", &W::presets, D),
                    field("enable_presets", &W::enable_presets, D),
                    field("use_amount_presets", &W::use_amount_presets, D),
                    field("use_prepaid_default", &W::use_prepaid_default, D),
                    field("groups", &W::groups, D),
                    field("print_pricing_enabled", &W::print_pricing_enabled, D),
                    field("color_print_price_per_page", &W::color_print_price_per_page, D),
                    field("bw_print_price_per_page", &W::bw_print_price_per_page, D),
                    field("usb_copy_pricing_enabled", &W::usb_copy_pricing_enabled, D),
                    field("usb_copy_price_per_mb", &W::usb_copy_price_per_mb, D),
                    field("usb_copy_round_mb", &W::usb_copy_round_mb, D),
                    field("ai_chat_enabled", &W::ai_chat_enabled, D),
                    field("ai_chat_margin_percent", &W::ai_chat_margin_percent, D),
                    field("equipment_rules", &W::equipment_rules, D),
                    field("equipment_items", &W::equipment_items, D),
                    field("controller_rules", &W::controller_rules, D)};
}
static_assert(record::field_count<PricingSettingsWire>() == PRICING_FIELD_COUNT + 1);
static_assert(record::field_count<PricingSettings>() == PRICING_FIELD_COUNT);

PricingSettings from_wire(PricingSettingsWire&& w) {
  PricingSettings p;
  p.currency_symbol = std::move(w.currency_symbol);
  p.currency_code = std::move(w.currency_code);
  p.base_price_per_hour = w.base_price_per_hour;
  p.base_console_price_per_hour = w.base_console_price_per_hour;
  p.startup_fee = w.startup_fee;
  p.console_startup_fee = w.console_startup_fee;
  p.member_minimum_enabled = w.member_minimum_enabled;
  p.member_minimum_window_minutes = w.member_minimum_window_minutes;
  p.member_price_per_hour = w.member_price_per_hour;
  p.rounding = w.rounding;
  p.fraction_digits = w.fraction_digits;
  p.calculate_by_minutes = w.calculate_by_minutes;
  p.vat = w.vat.value;
  p.presets = w.presets.values;
  p.enable_presets = w.enable_presets;
  p.use_amount_presets = w.use_amount_presets;
  p.use_prepaid_default = w.use_prepaid_default;
  p.groups = std::move(w.groups);
  p.print_pricing_enabled = w.print_pricing_enabled;
  p.color_print_price_per_page = w.color_print_price_per_page;
  p.bw_print_price_per_page = w.bw_print_price_per_page;
  p.usb_copy_pricing_enabled = w.usb_copy_pricing_enabled;
  p.usb_copy_price_per_mb = w.usb_copy_price_per_mb;
  p.usb_copy_round_mb = w.usb_copy_round_mb;
  p.ai_chat_enabled = w.ai_chat_enabled;
  p.ai_chat_margin_percent = w.ai_chat_margin_percent;
  if (w.equipment_rules) p.equipment_rules = std::move(*w.equipment_rules);
  else if (w.controller_rules) p.equipment_rules = std::move(*w.controller_rules);
  p.equipment_items = std::move(w.equipment_items);
  return p;
}

}  // namespace

Result<void> vz_json_decode(Json const& in, PricingSettings& out) {
  PricingSettingsWire w;
  if (in.is_array() && in.size() > PRICING_FIELD_COUNT) {
    // The 28 values are read first, so an error among them is reported before
    // the surplus.
    Json const head(in.begin(), in.begin() + PRICING_FIELD_COUNT);
    VZ_TRY(jc::decode_record(head, w));
    return {in_error, "invalid length " + std::to_string(in.size()) + ", expected fewer elements in array"};
  }
  VZ_TRY(jc::decode_record(in, w));
  // Both names of the rules list in one section: the field is given twice.
  if (w.equipment_rules && w.controller_rules) return {in_error, "duplicate field `equipment_rules`"};
  out = from_wire(std::move(w));
  return {};
}

}  // namespace veradazud_types::types::settings
