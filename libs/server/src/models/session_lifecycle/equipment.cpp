// Station equipment add-ons: rule sync, counts and charges.

#include "veradazud_server/models/client/equipment.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_types/money.hpp"

namespace veradazud_server::models::client {

namespace {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_mul;

using veradazud_types::types::client_server::PaymentType;
using veradazud_types::types::settings::EquipmentChargeMode;

std::string key_of(std::string_view raw) { return veradazud_types::types::general::equipment_key_text(raw); }

std::int64_t chargeable(ConsoleEquipmentState const& item) {
  return item.count > item.included ? static_cast<std::int64_t>(item.count - item.included) : 0;
}

std::int64_t price_of(ConsoleEquipmentState const& item) { return std::max<std::int64_t>(item.price_minor, 0); }

std::uint32_t clamp_count(ConsoleEquipmentState const& item, std::uint32_t count) {
  return std::max(item.included, std::min(count, item.max));
}

std::pair<std::int64_t, std::int64_t> adds_of(std::vector<ConsoleEquipmentState> const& items) {
  std::int64_t hourly = 0;
  std::int64_t flat = 0;
  for (auto const& item : items) {
    auto const amount = saturating_mul(price_of(item), chargeable(item));
    if (item.mode == EquipmentChargeMode::Hourly) hourly = saturating_add(hourly, amount);
    else flat = saturating_add(flat, amount);
  }
  return {hourly, flat};
}

}  // namespace

std::string equipment_identity_key(ConsoleEquipmentState const& item) { return item.identity_key(); }

bool equipment_matches_rule(ConsoleEquipmentState const& item, EquipmentPricingRule const& rule) {
  return item.matches_rule(rule);
}

ConsoleEquipmentState equipment_from_rule(EquipmentPricingRule const& rule) {
  return ConsoleEquipmentState::from_rule(rule);
}

void sync_equipment_rules(std::vector<ConsoleEquipmentState>& items, ClientStatus status,
                          std::vector<EquipmentPricingRule> const& rules) {
  if (status != ClientStatus::Idle) return;
  bool same = rules.size() == items.size();
  for (std::size_t i = 0; same && i < rules.size(); ++i) same = equipment_matches_rule(items[i], rules[i]);
  if (same) return;
  std::vector<ConsoleEquipmentState> fresh;
  fresh.reserve(rules.size());
  for (auto const& rule : rules) fresh.push_back(equipment_from_rule(rule));
  items = std::move(fresh);
}

Result<void> set_equipment_count(std::vector<ConsoleEquipmentState>& items, ClientStatus status,
                                 PaymentType payment_type, std::string_view key, std::uint32_t count) {
  if ((status == ClientStatus::Online || status == ClientStatus::Paused) && payment_type == PaymentType::PrePaid) {
    return {veradazud_types::in_error, std::string(EQUIPMENT_LOCKED_ON_PREPAID)};
  }
  auto const wanted = key_of(key);
  auto it = std::find_if(items.begin(), items.end(),
                         [&](ConsoleEquipmentState const& s) { return equipment_identity_key(s) == wanted; });
  if (it == items.end() || it->max == 0) return {veradazud_types::in_error, std::string(EQUIPMENT_NOT_CONFIGURED)};
  it->count = clamp_count(*it, count);
  return {};
}

void apply_counts_to_items(std::vector<ConsoleEquipmentState>& items,
                           std::vector<EquipmentCountRequest> const& requests) {
  for (auto const& [raw, count] : requests) {
    auto const wanted = key_of(raw);
    for (auto& item : items) {
      if (equipment_identity_key(item) != wanted) continue;
      item.count = clamp_count(item, count);
      item.charged_minor = 0;
      item.billed_from_seconds = 0;
    }
  }
}

std::pair<std::int64_t, std::int64_t> equipment_adds_for_counts(std::vector<ConsoleEquipmentState> const& items,
                                                                std::vector<EquipmentCountRequest> const& requests) {
  auto copy = items;
  apply_counts_to_items(copy, requests);
  return adds_of(copy);
}

std::int64_t equipment_hourly_add_minor(std::vector<ConsoleEquipmentState> const& items) {
  return adds_of(items).first;
}

std::int64_t equipment_flat_minor(std::vector<ConsoleEquipmentState> const& items) { return adds_of(items).second; }

std::int64_t equipment_charge_minor(std::vector<ConsoleEquipmentState> const& items, PaymentType payment_type,
                                    std::uint32_t used_seconds) {
  if (payment_type == PaymentType::PrePaid) return 0;
  std::int64_t total = 0;
  for (auto const& item : items) {
    std::int64_t charge = 0;
    if (item.mode == EquipmentChargeMode::Flat) {
      charge = saturating_mul(price_of(item), chargeable(item));
    } else {
      auto const y = saturating_mul(price_of(item), saturating_mul(chargeable(item), used_seconds));
      charge = saturating_add(y, 3599) / 3600;
    }
    total = saturating_add(total, charge);
  }
  return total;
}

}  // namespace veradazud_server::models::client
