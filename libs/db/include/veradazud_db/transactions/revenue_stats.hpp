#pragma once
// Revenue statistics of a period: the money actually taken, per category, per
// cashier, per business day and per hour of the day, with the five best
// hours. Walk-in conversions (money paid earlier) are left out everywhere and
// nothing is moved between categories.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_db::transactions::queries {

// The filter's `cashier_id` and `mac` narrow the rows.
[[nodiscard]] Result<veradazud_types::types::insight::RevenueStats> get_revenue_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

// The money paid back in the filter's period: the amounts of the live refund
// rows (the filter's cashier and station narrow them when given); never
// below zero.
[[nodiscard]] Result<std::int64_t> get_refund_total(Connection& c,
                                                    veradazud_types::types::insight::StatsFilter const& filter,
                                                    std::uint32_t day_start_hour);

// The takings per business day of [from, to] (both included), of the
// filter's cashier and station when given; only days with rows.
[[nodiscard]] Result<std::vector<veradazud_types::types::insight::DailyDataPoint>> collect_daily_series(
    Connection& c, std::int64_t from, std::int64_t to, veradazud_types::types::insight::StatsFilter const& filter,
    std::uint32_t day_start_hour);

}  // namespace veradazud_db::transactions::queries
