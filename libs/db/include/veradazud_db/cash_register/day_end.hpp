#pragma once
// The shared period rule of the till reports and the cash that went through
// the drawer between two moments.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"
#include "veradazud_types/types/insight/day_end.hpp"

namespace veradazud_db::cash_register::day_end {

using veradazud_types::Result;

// The report period of a filter: a named `date_key` or "custom" with both
// bounds (inclusive); errors are the period texts of the ledger.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> resolve_range(
    veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start, std::uint32_t day_start_hour);

// Cash taken in: the signed cash amount of the live ledger rows paid with a
// cash method in [from, to], of the cashier when given; 0 when to < from.
[[nodiscard]] Result<std::int64_t> cash_in_between(Connection& c, std::int64_t from, std::int64_t to,
                                                   std::optional<std::string> const& cashier_id,
                                                   std::string const& cash_methods_json);
// Cash paid out: expenses paid with a cash method plus supplier payments
// made in cash, in [from, to]; 0 when to < from.
[[nodiscard]] Result<std::int64_t> cash_out_between(Connection& c, std::int64_t from, std::int64_t to,
                                                    std::optional<std::string> const& cashier_id,
                                                    std::string const& cash_methods_json);

// The day-end report of the filter's period (its `cashier_id` limits every
// figure that belongs to a cashier); `now` stands for still-open shifts and
// the previous period.
[[nodiscard]] Result<veradazud_types::types::insight::DayEndSummary> get_day_end_summary(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour, std::string const& cash_methods_json);
[[nodiscard]] Result<veradazud_types::types::insight::DayEndSummary> get_day_end_summary_at(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour, std::string const& cash_methods_json, std::int64_t now);

}  // namespace veradazud_db::cash_register::day_end
