#pragma once
// Wi-Fi plans: the short, ordered list of ready-made guest Wi-Fi offers a
// cashier picks from when selling a Wi-Fi ticket (price, time and data
// allowance, devices, speed caps, validity). Tickets copy a plan's limits and
// keep its id, so a plan that tickets name is never deleted, only made
// inactive. Plans are deleted softly; a deleted plan's name is free again.
//
// Functions run on the connection the caller holds; errors are the codes
// below or the database's message.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace veradazud_db::wifi_plans::queries {

using veradazud_types::Result;
using veradazud_types::types::general::WifiPlan;

inline constexpr char NAME_REQUIRED[] = "wifi_plan.name_required";
inline constexpr char NAME_TAKEN[] = "wifi_plan.name_taken";
inline constexpr char QUOTA_REQUIRED[] = "wifi_plan.quota_required";
inline constexpr char DEVICES_INVALID[] = "wifi_plan.devices_invalid";
inline constexpr char SPEED_INVALID[] = "wifi_plan.speed_invalid";
inline constexpr char PRICE_INVALID[] = "wifi_plan.price_invalid";
inline constexpr char NOT_FOUND[] = "wifi_plan.not_found";
inline constexpr char HAS_TICKETS[] = "wifi_plan.has_tickets";

inline constexpr std::int64_t MIN_DEVICES = 1;
inline constexpr std::int64_t MAX_DEVICES = 10;

// Live active plans by sort_order, then name.
[[nodiscard]] Result<std::vector<WifiPlan>> list_active(Connection& c);
// Every live plan, active or not, same order.
[[nodiscard]] Result<std::vector<WifiPlan>> list_all(Connection& c);
// A live plan, active or not.
[[nodiscard]] Result<std::optional<WifiPlan>> get_by_id(Connection& c, std::string_view id);
// Names of the plans found, deleted ones included; an empty list asks nothing.
[[nodiscard]] Result<std::map<std::string, std::string>> names_by_ids(Connection& c,
                                                                      std::vector<std::string> const& ids);

// Checks a plan, the first failing rule deciding; gives the trimmed name.
// The name check leaves out the plan `exclude_id` (a plan may keep its name).
[[nodiscard]] Result<std::string> validate(Connection& c, WifiPlan const& plan,
                                           std::optional<std::string_view> exclude_id);
// Checks and writes a new plan; gives its id.
[[nodiscard]] Result<std::string> insert(Connection& c, WifiPlan const& plan,
                                         std::optional<std::string> const& cashier_id);
// Checks and overwrites a live plan; rows changed (0 or 1).
[[nodiscard]] Result<std::int64_t> update(Connection& c, WifiPlan const& plan);
// Refused with "wifi_plan.has_tickets" while a ticket or package names it.
[[nodiscard]] Result<std::int64_t> soft_delete(Connection& c, std::string_view id);
// The plan at position i gets sort_order i; all or nothing.
[[nodiscard]] Result<void> reorder(Connection& c, std::vector<std::string> const& ids);

}  // namespace veradazud_db::wifi_plans::queries
