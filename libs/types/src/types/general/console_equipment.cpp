#include "veradazud_types/types/general/console_equipment.hpp"

#include "../../settings/unicode_text.hpp"

namespace veradazud_types::types::general {

namespace {

namespace st = veradazud_types::types::settings::section_text;

std::string key_of_normalized_rule(settings::EquipmentPricingRule const& r) {
  auto const id = st::trim(r.item_id);
  if (!id.empty()) return st::unicode_lower(id);
  return st::unicode_lower(r.normalized_kind());
}

}  // namespace

std::string ConsoleEquipmentState::identity_key() const {
  auto const id = st::trim(item_id);
  if (!id.empty()) return st::unicode_lower(id);
  return equipment_key_text(kind);
}

std::string equipment_key_text(std::string_view raw) { return st::unicode_lower(st::trim(raw)); }

std::string rule_identity_key(settings::EquipmentPricingRule const& rule) { return key_of_normalized_rule(rule); }

bool ConsoleEquipmentState::matches_rule(settings::EquipmentPricingRule const& rule) const {
  auto const r = rule.normalized();
  if (identity_key() != key_of_normalized_rule(r)) return false;
  return name == r.name && kind == r.kind && included == r.included && max == r.max && mode == r.mode &&
         price_minor == r.price_minor;
}

ConsoleEquipmentState ConsoleEquipmentState::from_rule(settings::EquipmentPricingRule const& rule) {
  auto const r = rule.normalized();
  ConsoleEquipmentState s;
  s.item_id = r.item_id;
  s.name = r.name;
  s.kind = r.kind;
  s.included = r.included;
  s.max = r.max;
  s.mode = r.mode;
  s.price_minor = r.price_minor;
  s.count = r.included;
  return s;
}

}  // namespace veradazud_types::types::general
