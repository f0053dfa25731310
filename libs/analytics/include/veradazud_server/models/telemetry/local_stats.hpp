#pragma once
// The owner's local statistics next to one business day's contribution
// report: that day's package sales by name, the active members and those
// seen in the last 30 days, and the average used minutes of the last 90
// business days by weekday and hour of the day with the busiest and quietest
// hour and weekday. None of it leaves the cafe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "veradazud_server/models/telemetry/period_report.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/telemetry/local_stats.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::telemetry {

inline constexpr std::int64_t MATRIX_DAYS = 90;

// The business day `date` ("%Y-%m-%d"; none: the day before today's);
// "dateRange" when it does not parse or cannot be placed on the clock.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::telemetry::LocalStatsOverview>
build_local_stats_overview_with_console_runtime(veradazud_db::DbConn& db, std::optional<std::string> const& date,
                                                std::uint8_t day_start_hour,
                                                std::span<ConsoleRuntime const> consoles);

}  // namespace veradazud_server::models::telemetry
