#pragma once
// The money of a period per client PC instead of per category: earnings per
// MAC address found in the ledger, every registered PC with its revenue,
// session time and charged services, and the PCs summed per pricing group
// and per floor. Unlike the revenue figures these count every live ledger
// row whatever its payment method, and leave out guest-tab rows (a `mac` of
// "tab:" and the tab id). Read-only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"
#include "veradazud_types/types/insight/usage_stats.hpp"

namespace veradazud_db::transactions::queries {

inline constexpr char INVALID_SORT_KEY[] = "invalidSortKey";

// One row per MAC of the period's live ledger rows (the filter's cashier and
// category when given), sorted by `sort_key` descending: one of "mac",
// "avg_amount", "total_amount", "avg_duration", "total_sessions",
// "total_duration", else "invalidSortKey" before any query runs. `limit`
// pages the list, `offset` only together with a `limit`.
[[nodiscard]] Result<std::vector<veradazud_types::types::general::DeviceEarnings>> get_computers_usage(
    Connection& c, veradazud_types::types::general::TransactionFilter const& filter, std::string_view sort_key,
    std::uint32_t week_start, std::uint32_t day_start_hour);

// Every registered client PC (or the filter's `mac` alone), most revenue
// first, with its ledger rows, closed sessions, equipment, USB copies,
// printing and AI chat of the period; totals over those rows and the
// business days' takings.
[[nodiscard]] Result<veradazud_types::types::insight::ComputerUsageStats> get_computer_usage_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

// The registered PCs summed per pricing group (named from `group_names`, the
// id itself when it has no entry) and per floor, most revenue first; PCs
// without a group or floor form one element with no key and an empty name.
[[nodiscard]] Result<veradazud_types::types::insight::GroupUsageStats> get_group_usage_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour, std::map<std::string, std::string> const& group_names);

// A per-MAC aggregate as a map: the statement returns rows of (MAC text,
// integer, integer); a later row of the same MAC replaces an earlier one.
using SqlParam = std::variant<std::int64_t, std::optional<std::string>>;
[[nodiscard]] Result<std::map<std::string, std::pair<std::int64_t, std::int64_t>>> sum_by_mac(
    Connection& c, std::string const& sql, std::vector<SqlParam> const& params);

}  // namespace veradazud_db::transactions::queries
