#pragma once
// Read-only key figures and top lists of the owner's analytics: the busy
// time of completed station and console sessions pro-rated to a period,
// occupancy, the key-figure tiles' inputs, expense totals by vendor, and the
// top members, stations and applications. Periods are `from` to `to`, Unix
// seconds, both included; revenue as in analytics/queries.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::analytics::queries {

using veradazud_types::Result;

struct SessionActivity {
  std::uint32_t started_count = 0;  // completed sessions that started in the period
  std::int64_t busy_seconds = 0;    // their used time that falls in the period
  bool operator==(SessionActivity const&) const = default;
};

struct OccupancyData {
  std::int64_t busy_minutes = 0;
  std::uint32_t pc_count = 0;
  std::uint32_t console_count = 0;  // consoles that are not tables
  bool operator==(OccupancyData const&) const = default;
};

struct AnalyticsKpisData {
  std::optional<std::uint32_t> peak_hour;  // none without collected rows
  std::int64_t revenue_minor = 0;
  std::int64_t busy_minutes = 0;
  std::uint32_t session_count = 0;
  std::uint32_t pc_count = 0;
  std::uint32_t console_count = 0;
  bool operator==(AnalyticsKpisData const&) const = default;
};

struct MemberSpendingRow {
  std::string display;
  std::int64_t total_topped_up = 0;
  std::uint32_t session_count = 0;
  bool operator==(MemberSpendingRow const&) const = default;
};

struct StationRevenueRow {
  std::string display;
  std::int64_t revenue = 0;
  std::uint32_t session_count = 0;
  bool operator==(StationRevenueRow const&) const = default;
};

[[nodiscard]] Result<SessionActivity> get_completed_session_activity(Connection& c, std::int64_t from,
                                                                     std::int64_t to);
[[nodiscard]] Result<OccupancyData> get_occupancy_data(Connection& c, std::int64_t from, std::int64_t to);
[[nodiscard]] Result<AnalyticsKpisData> get_analytics_kpis_data(Connection& c, std::int64_t from, std::int64_t to);

// Expenses created in the period, every currency added.
[[nodiscard]] Result<std::int64_t> get_total_expenses(Connection& c, std::int64_t from, std::int64_t to);
// (trimmed vendor, else "Unknown"; total), the 20 largest.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_expense_breakdown(Connection& c,
                                                                                             std::int64_t from,
                                                                                             std::int64_t to);
// The same, for the previous period its callers pass.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_expense_breakdown_prev(
    Connection& c, std::int64_t from, std::int64_t to);

// (member display, balance of the active wallet lots), positive balances only.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_members_by_balance(
    Connection& c, std::uint32_t limit);
// Paid top-ups of the period whose lots are still active, with the member's
// closed sessions started in the period.
[[nodiscard]] Result<std::vector<MemberSpendingRow>> get_top_members_by_spending(Connection& c, std::int64_t from,
                                                                                 std::int64_t to,
                                                                                 std::uint32_t limit);
// Ledger revenue per station (every payment method), guest tabs left out.
[[nodiscard]] Result<std::vector<StationRevenueRow>> get_top_stations_by_revenue(Connection& c, std::int64_t from,
                                                                                 std::int64_t to,
                                                                                 std::uint32_t limit);
// (application, used seconds in the period), from the usage store.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_games(Connection& c,
                                                                                     std::int64_t from,
                                                                                     std::int64_t to,
                                                                                     std::uint32_t limit);

}  // namespace veradazud_db::analytics::queries
