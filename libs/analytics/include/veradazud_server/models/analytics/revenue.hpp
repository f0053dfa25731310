#pragma once
// The time-series side of the owner's analytics: revenue candles, the
// statistics of the daily revenue with the trend against the previous period,
// and two revenue forecasts that predict a day from the same weekday of the
// weeks before it. Each call works on one connection the caller has locked
// and only reads.

#include <cstdint>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/analytics.hpp"

namespace veradazud_server::models::analytics {

using veradazud_types::Result;
namespace insight = veradazud_types::types::insight;


// One candle per bucket of the timeframe that has ledger rows, in bucket
// order, with the 7- and 30-candle moving averages of the volume.
[[nodiscard]] Result<std::vector<insight::RevenueCandle>> compute_revenue_candles(veradazud_db::Connection& conn,
                                                                                 insight::CandleTimeframe timeframe,
                                                                                 std::int64_t from, std::int64_t to,
                                                                                 std::uint8_t day_start_hour);
// Statistics over the daily revenues of [from, to] and the trend against the
// previous period of as many business days.
[[nodiscard]] Result<insight::RevenueMetrics> compute_revenue_metrics(veradazud_db::Connection& conn,
                                                                     std::int64_t from, std::int64_t to,
                                                                     std::uint8_t day_start_hour);
// Seven days from today's business date plus `days_ahead`, each the mean of
// the same weekday in the eight weeks before it (days without sales count 0).
[[nodiscard]] Result<std::vector<insight::DailyForecast>> compute_revenue_forecast(veradazud_db::Connection& conn,
                                                                                  std::uint32_t days_ahead,
                                                                                  std::uint8_t day_start_hour);
// Revenue and closed sessions forecast for the seven days after the business
// day of `since`, from the last nine weeks of history; only a horizon of 7.
[[nodiscard]] Result<std::vector<insight::ForecastPoint>> build_forecast_response(veradazud_db::Connection& conn,
                                                                                 std::int64_t since,
                                                                                 std::uint8_t day_start_hour,
                                                                                 std::uint16_t horizon_days);

}  // namespace veradazud_server::models::analytics
