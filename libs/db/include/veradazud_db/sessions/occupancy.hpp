#pragma once
// Closed station sessions spread over local wall-clock hours: the weekday-by-
// hour occupancy matrix of the statistics page, and the completed-session
// report (starts per business date, busy seconds and window seconds per
// local hour) that the owner's day summaries and the mobile app's reports
// read. Time is cut at local hour boundaries, also across clock changes, and
// a session's busy time and money are handed to its hour slices in
// proportion to wall-clock time so that the slices add up exactly. Console
// sessions are never part of either. Both only read, on the caller's locked
// connection.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/insight/occupancy.hpp"

namespace veradazud_db::sessions::queries {

using veradazud_types::Result;

inline constexpr std::string_view INVALID_DATE_RANGE = "invalidDateRange";

// Rows Monday (0) to Sunday (6), cells the local hours 0 to 23.
using OccupancyMatrix = std::array<std::array<veradazud_types::types::insight::OccupancyCell, 24>, 7>;

struct CompletedPcSessionReport {
  // (business date "YYYY-MM-DD", starts), ascending by date.
  std::vector<std::pair<std::string, std::uint32_t>> daily_starts;
  std::array<std::int64_t, 24> busy_seconds_by_hour{};
  std::array<std::int64_t, 24> window_seconds_by_hour{};
  bool operator==(CompletedPcSessionReport const&) const = default;
};

// The local hour of `t` and the next moment the local hour changes (the
// instant of a clock change when one comes first); INVALID_DATE_RANGE when
// `t` has no local date-time or the boundary overflows.
[[nodiscard]] Result<std::pair<std::uint32_t, std::int64_t>> wall_hour_and_next_boundary(std::int64_t t);

// Both take `from` and `to` as inclusive epoch seconds; `from` after `to`
// gives zeros. A session starting before the business day's first hour
// (`day_start_hour`, held to 23) belongs to the day before.
[[nodiscard]] Result<OccupancyMatrix> session_occupancy_matrix(Connection& c, std::int64_t from, std::int64_t to,
                                                               std::uint8_t day_start_hour);
[[nodiscard]] Result<CompletedPcSessionReport> get_completed_pc_session_report(Connection& c, std::int64_t from,
                                                                               std::int64_t to,
                                                                               std::uint8_t day_start_hour);

}  // namespace veradazud_db::sessions::queries
