#pragma once
// One closed period of the cafe (a business day or a calendar month) in
// aggregate numbers, as the contribution reports carry it: revenue by
// channel and by hour of the day, expenses, sessions, occupied station
// minutes by hour, console minutes, members, orders, tickets, loyalty
// points, the most used applications and best-selling products under
// cleaned keys, campaign sales under hashed ids and, for a day, the shared
// site statistics. No member, cashier, station name, MAC address or
// transaction id leaves in it. A report whose figures do not add up is
// refused with its reason.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/telemetry/period_report.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::telemetry {

inline constexpr char REVENUE_OVERFLOW[] = "telemetryRevenueOverflow";
inline constexpr char REVENUE_INVARIANT[] = "telemetryRevenueInvariant";
inline constexpr char OCCUPANCY_OVERFLOW[] = "telemetryOccupancyOverflow";
inline constexpr char OCCUPANCY_INVARIANT[] = "telemetryOccupancyInvariant";
inline constexpr char OCCUPANCY_CAPACITY[] = "telemetryOccupancyCapacity";

// A running console session as the console container reports it: its
// console, its start and its play segments (start, end), Unix seconds.
struct ConsoleRuntime {
  std::uint32_t device_id = 0;
  std::int64_t session_start = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> segments;
};

enum class RevenueChannel { Sessions, Consoles, Orders, Tickets };
// Exactly "sessions", "consoles", "orders" or "tickets" once trimmed.
std::optional<RevenueChannel> benchmark_revenue_channel(std::string_view transaction_type);
[[nodiscard]] veradazud_types::Result<std::int64_t> checked_add_revenue(std::int64_t a, std::int64_t b);

// The report of [start, end) (half open); the period type "daily" adds the
// day's shared site statistics. Takes the database lock itself.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::telemetry::TelemetryPeriodReport>
build_period_report_with_console_runtime(veradazud_db::DbConn& db, std::string const& period_type,
                                         std::string const& metric_date, std::int64_t start, std::int64_t end,
                                         std::optional<std::string> country, std::optional<std::string> currency,
                                         std::span<ConsoleRuntime const> consoles);

}  // namespace veradazud_server::models::telemetry
