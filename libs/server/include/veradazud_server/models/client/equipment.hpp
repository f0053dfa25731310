#pragma once
// The equipment add-ons of a station (a headset, a gamepad, a second screen),
// charged on top of the time per hour of use or once per session, each with
// a number of pieces included and a maximum. The station record keeps the
// items of its pricing group; these operations keep them in step with the
// settings' rules, change the counts chosen for a session and compute what
// the pricing of starts and stops adds. All sums and products saturate.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_server/models/client.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"

namespace veradazud_server::models::client {

using veradazud_types::Result;
using veradazud_types::types::general::ConsoleEquipmentState;
using veradazud_types::types::settings::EquipmentPricingRule;

inline constexpr std::string_view EQUIPMENT_LOCKED_ON_PREPAID = "equipmentLockedOnPrepaid";
inline constexpr std::string_view EQUIPMENT_NOT_CONFIGURED = "equipmentNotConfigured";

// (item key, count) chosen for a session.
using EquipmentCountRequest = std::pair<std::string, std::uint32_t>;

// The matching key of an item: its trimmed id, or its trimmed kind when the
// id is blank, lower-cased.
std::string equipment_identity_key(ConsoleEquipmentState const& item);
// The item still corresponds to the rule (normalised first).
bool equipment_matches_rule(ConsoleEquipmentState const& item, EquipmentPricingRule const& rule);
// A new item from the normalised rule, its count at what is included.
ConsoleEquipmentState equipment_from_rule(EquipmentPricingRule const& rule);

// Only while the station is Idle: the items are kept when every one still
// matches the rule at its place, else replaced by one per rule.
void sync_equipment_rules(std::vector<ConsoleEquipmentState>& items, ClientStatus status,
                          std::vector<EquipmentPricingRule> const& rules);
// "equipmentLockedOnPrepaid" while a prepaid session is online or paused,
// "equipmentNotConfigured" for an unknown key or an item with max 0;
// otherwise the count clamped to included ..= max.
[[nodiscard]] Result<void> set_equipment_count(std::vector<ConsoleEquipmentState>& items, ClientStatus status,
                                               veradazud_types::types::client_server::PaymentType payment_type,
                                               std::string_view key, std::uint32_t count);
// The counts of a start: every matching item takes the clamped count and
// starts its billing afresh.
void apply_counts_to_items(std::vector<ConsoleEquipmentState>& items, std::vector<EquipmentCountRequest> const& requests);
// (hourly add, flat add) the counts would give, without changing the items.
std::pair<std::int64_t, std::int64_t> equipment_adds_for_counts(std::vector<ConsoleEquipmentState> const& items,
                                                                std::vector<EquipmentCountRequest> const& requests);
std::int64_t equipment_hourly_add_minor(std::vector<ConsoleEquipmentState> const& items);
std::int64_t equipment_flat_minor(std::vector<ConsoleEquipmentState> const& items);
// What the running session owes for its equipment: 0 for a prepaid session
// (its equipment was priced at the start); hourly items by the second,
// rounded up.
std::int64_t equipment_charge_minor(std::vector<ConsoleEquipmentState> const& items,
                                    veradazud_types::types::client_server::PaymentType payment_type,
                                    std::uint32_t used_seconds);

}  // namespace veradazud_server::models::client
