#pragma once
// The daily series of the session statistics: closed sessions of a time
// range, grouped by the local calendar day of their start (shifted by the
// cafe's day offset), one row per day that has any, in day order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
class Stmt;
}  // namespace veradazud_db

namespace veradazud_db::sessions::daily_series {

using veradazud_types::Result;

struct SessionDay {
  std::string day;  // "YYYY-MM-DD"
  std::int64_t total_seconds = 0;
  std::uint32_t sessions = 0;

  bool operator==(SessionDay const&) const = default;
};

struct SeriesFilter {
  std::int64_t from = 0;  // start_time >= from
  std::int64_t to = 0;    // start_time < to
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::optional<std::string> mac;
  // Seconds added to a start before its local day is taken (a business day
  // that begins at 06:00 is -21600).
  std::int64_t day_offset_seconds = 0;
};

// One row of the grouped query: the day (column 0), the seconds (column 1)
// and the count (column 2). A NULL day or a count above 4294967295 is an
// error.
[[nodiscard]] Result<SessionDay> map_session_day(Stmt const& row);
// The series; the first row that cannot be read ends it with its error.
[[nodiscard]] Result<std::vector<SessionDay>> session_days(Connection& c, SeriesFilter const& f);

// (business date, closed sessions) of the closed sessions that started from
// `from` to `to`, both included, one row per business date that has any, in
// date order; the business day begins at `day_start_hour` (above 23 acts as 23).
[[nodiscard]] Result<std::vector<std::pair<std::string, std::uint32_t>>> daily_closed_session_counts(
    Connection& c, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour);

}  // namespace veradazud_db::sessions::daily_series
