#pragma once
// Application use shaped by time: use and run time per business day and per
// hour of the day (the charts of the statistics), the programs with the most
// running or use time, and one member's use per business day. Every figure
// reads usage through the windowed view; an interval that spans buckets is
// shared out by exact integer shares that add up to its whole.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::series {

using veradazud_types::Result;
using veradazud_types::types::general::AppStatsFilter;
using veradazud_types::types::general::AppStatsSeriesPoint;

struct UsageSeriesAggregate {
  std::set<std::string> sessions;  // sessions of the rows that started here
  std::int64_t used = 0;
  std::int64_t run = 0;
  std::uint32_t count = 0;  // rows that started here
};
using Series = std::map<std::string, UsageSeriesAggregate>;

struct UsageRow {
  std::string session_id;
  std::int64_t used = 0;  // as reported, not cut to the window
  std::int64_t run = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The bucket label of a moment ("HH" of the local hour, or the business day
// "YYYY-MM-DD" for a day starting at `day_start_hour`, above 23 taken as 23)
// and the start of the next bucket; none outside the calendar or where the
// local time cannot be placed after the moment.
std::optional<std::pair<std::string, std::int64_t>> series_bucket_and_next(std::int64_t moment, bool hourly,
                                                                           std::uint32_t day_start_hour);

// Spreads one row over the buckets of [from, end); the row counts (and its
// session) only in the bucket where it started, and only when it started in
// the window.
void add_usage_row_to_series(Series& series, UsageRow const& row, std::int64_t from, std::int64_t end, bool hourly,
                             std::uint32_t day_start_hour);

std::vector<AppStatsSeriesPoint> to_points(Series const& series);

// The daily and the hourly series of [from, to] (both inclusive) under the
// filter's cashier, member and station, of one program (its shown name and
// executable) or of all.
[[nodiscard]] Result<std::pair<std::vector<AppStatsSeriesPoint>, std::vector<AppStatsSeriesPoint>>>
get_usage_series_pair(Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to,
                      std::optional<std::pair<std::string, std::string>> const& app, std::uint32_t day_start_hour);

struct AppRuntimeAggregate {
  std::string app_name;
  std::string category;  // empty when none
  std::string app_exec;
  std::int64_t run_time = 0;
  std::int64_t row_count = 0;  // rows that started in the period
};

[[nodiscard]] Result<std::vector<AppRuntimeAggregate>> get_top_apps_by_run_time(Connection& c, std::int64_t from,
                                                                                std::int64_t to,
                                                                                std::uint32_t limit);
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_apps_by_used_time(
    Connection& c, std::int64_t from, std::int64_t to, std::uint32_t limit);

struct MemberAppUsageDaily {
  std::string day;
  std::string app_name;
  std::optional<std::string> category;
  std::int64_t total_seconds = 0;
  std::uint32_t sessions_count = 0;  // rows of that program that started that day
};

// Newest day first, then most seconds, then name; at most `limit` records.
[[nodiscard]] Result<std::vector<MemberAppUsageDaily>> get_member_app_usage_daily(Connection& c,
                                                                                  std::string const& member_id,
                                                                                  std::int64_t from, std::int64_t to,
                                                                                  std::uint32_t day_start_hour,
                                                                                  std::size_t limit);

}  // namespace veradazud_db::usage::series
