#pragma once
// The session statistics of the statistics page: closed station sessions
// started in the period, by type, hour and business day, with the length
// histogram and the weekday-by-hour occupancy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/analytics.hpp"
#include "veradazud_types/types/insight/occupancy.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_types::types::insight {

struct SessionStats {
  std::uint32_t total_sessions = 0;
  std::int64_t total_duration = 0;  // seconds
  std::int64_t avg_duration = 0;    // seconds, rounded
  std::vector<CategoryBreakdown> by_type;
  std::vector<HourlyDataPoint> by_hour;
  std::vector<DailyDataPoint> daily_series;
  std::optional<std::string> busiest_day;
  std::optional<std::uint32_t> busiest_hour;
  std::vector<DurationBin> duration_histogram;
  std::uint32_t duration_median_min = 0;
  std::uint32_t duration_p90_min = 0;
  std::vector<std::vector<OccupancyCell>> occupancy_matrix;
  std::uint32_t station_count = 0;

  bool operator==(SessionStats const&) const = default;
  friend constexpr std::string_view record_name(SessionStats const*) { return "SessionStats"; }
  friend constexpr auto fields(SessionStats const*) {
    using namespace veradazud_types::record;
    using R = SessionStats;
    return field_list(field("total_sessions", &R::total_sessions), field("total_duration", &R::total_duration),
                      field("avg_duration", &R::avg_duration), field("by_type", &R::by_type),
                      field("by_hour", &R::by_hour), field("daily_series", &R::daily_series),
                      field("busiest_day", &R::busiest_day), field("busiest_hour", &R::busiest_hour),
                      field("duration_histogram", &R::duration_histogram),
                      field("duration_median_min", &R::duration_median_min),
                      field("duration_p90_min", &R::duration_p90_min),
                      field("occupancy_matrix", &R::occupancy_matrix), field("station_count", &R::station_count));
  }
};

}  // namespace veradazud_types::types::insight
