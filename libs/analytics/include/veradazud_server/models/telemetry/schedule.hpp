#pragma once
// Which contribution reports are due: each of the 31 business days before
// today and each of the 3 calendar months before this one that the cloud has
// not yet taken, built in that order; a period whose report does not pass
// its own checks is skipped (one warning per 300 s at most). A refused or
// undelivered period stays due while it is within those windows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_server/models/telemetry/period_report.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/telemetry/period_report.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::telemetry {

inline constexpr char DATE_RANGE[] = "dateRange";
inline constexpr char DAILY[] = "daily";
inline constexpr char MONTHLY[] = "monthly";
inline constexpr std::int64_t WARNING_INTERVAL_SECS = 300;

// The process-wide moments of the flow's last warnings.
extern std::atomic<std::int64_t> LAST_REPORT_WARNING_AT;
extern std::atomic<std::int64_t> LAST_PUSH_WARNING_AT;
// True at most once per WARNING_INTERVAL_SECS for one timestamp (the first
// time always); the winner moves it to now.
bool should_emit_rate_limited_warning(std::atomic<std::int64_t>& last);
// The configured currency, or empty.
std::string telemetry_pc_currency(std::optional<std::string> const& currency);

// [start, end) of the business day of `date` and of the calendar month that
// begins on `first`, each from the day-start hour (at most 23) local time.
std::optional<std::pair<std::int64_t, std::int64_t>> daily_bounds(std::chrono::year_month_day date,
                                                                   std::uint8_t day_start_hour);
std::optional<std::pair<std::int64_t, std::int64_t>> monthly_bounds(std::chrono::year_month_day first,
                                                                    std::uint8_t day_start_hour);

// The due, valid reports: the days oldest first, then the months from the
// most recent back.
[[nodiscard]] veradazud_types::Result<std::vector<veradazud_types::types::telemetry::TelemetryPeriodReport>>
collect_due_reports(veradazud_db::DbConn& db, std::optional<std::string> country,
                    std::optional<std::string> currency, std::uint8_t day_start_hour,
                    std::span<ConsoleRuntime const> consoles);

}  // namespace veradazud_server::models::telemetry
