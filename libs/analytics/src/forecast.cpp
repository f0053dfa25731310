/*
 * Predicts revenue and sessions for seven days from the mean of the same weekday in the eight
 * weeks before each. Records are first laid onto a gapless calendar from `first` to `last`, and
 * each target day then picks its samples from it.
 */
#include "veradazud_server/models/analytics_forecast/forecast.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "veradazud_server/models/analytics/calendar.hpp"

namespace veradazud_server::models::analytics_forecast {

namespace {

using namespace std::chrono;
namespace an = veradazud_server::models::analytics;
using veradazud_types::types::insight::ForecastPoint;

struct Day {
  std::int64_t revenue = 0;
  std::uint32_t sessions = 0;
};

}  // namespace

veradazud_types::Result<std::vector<ForecastPoint>> compute_forecast(std::vector<DailyRecord> const& records,
                                                                     year_month_day first, year_month_day last,
                                                                     year_month_day start, std::uint16_t horizon_days) {
  if (horizon_days != 7) return {veradazud_types::in_error, an::UNSUPPORTED_FORECAST_HORIZON};
  std::vector<ForecastPoint> out;
  if (sys_days{last} < sys_days{first}) return out;
  std::map<sys_days, Day> calendar;
  // Days without a record stay as zeros and count as samples, so closed or idle days pull the mean
  // down.
  for (auto d = sys_days{first}; d <= sys_days{last}; d += days{1}) calendar.emplace(d, Day{});
  for (auto const& r : records) {
    auto it = calendar.find(sys_days{r.date});
    // Records outside the calendar are ignored, and a later record for the same date replaces the
    // earlier one.
    if (it != calendar.end()) it->second = Day{r.revenue, r.sessions};
  }
  for (std::int64_t k = 0; k < 7; ++k) {
    auto const target = an::add_days(start, k);
    if (!target) continue;
    __int128 revenue = 0, sessions = 0;
    std::uint8_t samples = 0;
    for (std::int64_t w = 1; w <= 8; ++w) {
      auto const sample = an::add_days(*target, -7 * w);
      if (!sample) continue;
      auto it = calendar.find(sys_days{*sample});
      // Weeks beyond the known history are skipped, not counted as zero: with three weeks of data
      // the divisor is 3.
      if (it == calendar.end()) continue;
      revenue += it->second.revenue;
      sessions += it->second.sessions;
      ++samples;
    }
    // Without samples the day gets no point, so fewer than seven may come back.
    if (samples == 0) continue;
    ForecastPoint p;
    p.date = an::date_text(*target);
    p.day_of_week = an::weekday_from_monday(*target);
    p.revenue_minor = an::rounded_mean(revenue, samples);
    p.session_count = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(an::rounded_mean(sessions, samples), 0, std::numeric_limits<std::uint32_t>::max()));
    p.sample_count = samples;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace veradazud_server::models::analytics_forecast
