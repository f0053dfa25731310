#pragma once
// The application statistics page in one call: totals of a period, the most
// used programs and stations, browser pages and sites, the daily and hourly
// curves, and the observations drawn from them.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::summary {

using veradazud_types::Result;
using veradazud_types::types::general::AppStatsFilter;
using veradazud_types::types::general::AppStatsInsight;
using veradazud_types::types::general::AppStatsSummary;

// The period of a filter: "custom" takes `from` and `to`, any other key is a
// named period of the week start and day-start hour.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> resolve_period(AppStatsFilter const& filter,
                                                                           std::uint8_t week_start,
                                                                           std::uint8_t day_start_hour);

[[nodiscard]] Result<AppStatsSummary> get_app_stats_summary(Connection& c, AppStatsFilter const& filter,
                                                            std::uint8_t week_start, std::uint8_t day_start_hour);

// A program with 60 % of the use or more, an hour with 25 % of the use or
// more, unknown programs in 15 % of the rows or more.
std::vector<AppStatsInsight> build_insights(AppStatsSummary const& summary);

}  // namespace veradazud_db::usage::summary
