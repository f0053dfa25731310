#pragma once
// The session statistics of the report screen: closed sessions of a period
// in totals, split by payment kind, local hour and business day, with the
// session-length histogram and its median and 90th percentile, the
// weekday-by-hour occupancy and the number of stations. Only reads.

#include <cstdint>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/analytics.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"
#include "veradazud_types/types/insight/session_stats.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::sessions::queries {

struct DurationHistogram {
  std::vector<veradazud_types::types::insight::DurationBin> bins;  // always seven
  std::uint32_t median_min = 0;
  std::uint32_t p90_min = 0;
};

// The seven length bins (under 15, 30, 60, 120, 180, 300 minutes, and the
// rest) of the closed sessions started from `from` to `to` (both included)
// with a known, non-negative length, and the interpolated median and 90th
// percentile of those lengths.
[[nodiscard]] veradazud_types::Result<DurationHistogram> session_duration_histogram(Connection& c, std::int64_t from,
                                                                                   std::int64_t to);

// The filter's cashier, member and station narrow the totals and the three
// splits; the histogram, the occupancy and the station count cover the
// period alone.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::insight::SessionStats> get_session_stats(
    Connection& c, veradazud_types::types::insight::StatsFilter const& filter, std::uint32_t week_start,
    std::uint32_t day_start_hour);

}  // namespace veradazud_db::sessions::queries
