#pragma once
// The same-weekday forecast model: a day is predicted as the mean of the
// same weekday one to eight weeks earlier, within a calendar of known days.

#include <chrono>
#include <cstdint>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/analytics.hpp"

namespace veradazud_server::models::analytics_forecast {

struct DailyRecord {
  std::int64_t revenue = 0;
  std::uint32_t sessions = 0;
  std::chrono::year_month_day date;
};

// Points for the seven days from `start`, sampled from the days `first` …
// `last` (days without a record count 0); a day without any sample gets no
// point. Only a horizon of 7 ("unsupportedForecastHorizon").
[[nodiscard]] veradazud_types::Result<std::vector<veradazud_types::types::insight::ForecastPoint>> compute_forecast(
    std::vector<DailyRecord> const& records, std::chrono::year_month_day first, std::chrono::year_month_day last,
    std::chrono::year_month_day start, std::uint16_t horizon_days);

}  // namespace veradazud_server::models::analytics_forecast
