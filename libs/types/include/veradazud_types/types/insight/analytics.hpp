#pragma once
// The smaller analytics answers: the key-figure tiles, the statistics of the
// daily revenue, revenue candles with their timeframe, the per-day forecast
// of the statistics page and the session-length bins. Money is in minor
// units throughout, also where it is held as a float.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/overview_points.hpp"

namespace veradazud_types::types::insight {

struct AnalyticsKpis {
  std::int64_t net_revenue = 0;
  std::optional<double> arps;           // none without sessions
  std::optional<double> occupancy_pct;  // none for a span under a minute or no seats
  std::optional<std::uint32_t> peak_hour;
  std::vector<DailyForecast> forecast_next7;
  std::uint32_t session_count = 0;
  std::uint32_t capacity_units = 0;

  bool operator==(AnalyticsKpis const&) const = default;
  friend constexpr std::string_view record_name(AnalyticsKpis const*) { return "AnalyticsKpis"; }
  friend constexpr auto fields(AnalyticsKpis const*) {
    using namespace veradazud_types::record;
    using R = AnalyticsKpis;
    return field_list(field("net_revenue", &R::net_revenue), field("arps", &R::arps),
                      field("occupancy_pct", &R::occupancy_pct), field("peak_hour", &R::peak_hour),
                      field("forecast_next7", &R::forecast_next7), field("session_count", &R::session_count),
                      field("capacity_units", &R::capacity_units));
  }
};

// Statistics over the daily revenue values of a period (one per business day
// with ledger rows); percentiles by nearest rank, `median` always `p50`.
struct RevenueMetrics {
  std::uint32_t data_points = 0;
  double mean = 0.0;
  std::int64_t median = 0;
  double std_dev = 0.0;
  std::int64_t p25 = 0;
  std::int64_t p50 = 0;
  std::int64_t p75 = 0;
  std::int64_t p90 = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t total = 0;
  std::optional<double> trend_pct;

  bool operator==(RevenueMetrics const&) const = default;
  friend constexpr std::string_view record_name(RevenueMetrics const*) { return "RevenueMetrics"; }
  friend constexpr auto fields(RevenueMetrics const*) {
    using namespace veradazud_types::record;
    using R = RevenueMetrics;
    return field_list(field("data_points", &R::data_points), field("mean", &R::mean), field("median", &R::median),
                      field("std_dev", &R::std_dev), field("p25", &R::p25), field("p50", &R::p50),
                      field("p75", &R::p75), field("p90", &R::p90), field("min", &R::min), field("max", &R::max),
                      field("total", &R::total), field("trend_pct", &R::trend_pct));
  }
};

// One period of a candle chart: open and close are the revenues of its first
// and last sub-bucket, high and low the extremes, volume their sum.
struct RevenueCandle {
  std::int64_t period_start = 0;
  std::string period_label;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;
  std::int64_t tx_count = 0;
  std::optional<double> ma_short;  // mean volume of this candle and the six before it
  std::optional<double> ma_long;   // ... and the 29 before it

  bool operator==(RevenueCandle const&) const = default;
  friend constexpr std::string_view record_name(RevenueCandle const*) { return "RevenueCandle"; }
  friend constexpr auto fields(RevenueCandle const*) {
    using namespace veradazud_types::record;
    using R = RevenueCandle;
    return field_list(field("period_start", &R::period_start), field("period_label", &R::period_label),
                      field("open", &R::open), field("high", &R::high), field("low", &R::low),
                      field("close", &R::close), field("volume", &R::volume), field("tx_count", &R::tx_count),
                      field("ma_short", &R::ma_short), field("ma_long", &R::ma_long));
  }
};

// The unit of a candle: the local hour in quarter hours, the business day in
// local hours, or the business week in business days.
enum class CandleTimeframe { Hourly, Daily, Weekly };
constexpr std::string_view record_name(CandleTimeframe const*) { return "CandleTimeframe"; }
constexpr auto enum_names(CandleTimeframe const*) {
  return std::array{std::pair{CandleTimeframe::Hourly, std::string_view{"Hourly"}},
                    std::pair{CandleTimeframe::Daily, std::string_view{"Daily"}},
                    std::pair{CandleTimeframe::Weekly, std::string_view{"Weekly"}}};
}

struct ForecastPoint {
  std::string date;  // "YYYY-MM-DD"
  std::uint8_t day_of_week = 0;  // 0 = Monday to 6 = Sunday
  std::int64_t revenue_minor = 0;
  std::uint32_t session_count = 0;
  std::uint8_t sample_count = 0;

  bool operator==(ForecastPoint const&) const = default;
  friend constexpr std::string_view record_name(ForecastPoint const*) { return "ForecastPoint"; }
  friend constexpr auto fields(ForecastPoint const*) {
    using namespace veradazud_types::record;
    using R = ForecastPoint;
    return field_list(field("date", &R::date), field("day_of_week", &R::day_of_week),
                      field("revenue_minor", &R::revenue_minor), field("session_count", &R::session_count),
                      field("sample_count", &R::sample_count));
  }
};

// One bin of the session-length histogram; the open-ended last bin has no
// upper bound.
struct DurationBin {
  std::uint16_t from_min = 0;
  std::optional<std::uint16_t> to_min;
  std::uint32_t session_count = 0;
  std::uint32_t total_minutes = 0;
  std::int64_t revenue_minor = 0;

  bool operator==(DurationBin const&) const = default;
  friend constexpr std::string_view record_name(DurationBin const*) { return "DurationBin"; }
  friend constexpr auto fields(DurationBin const*) {
    using namespace veradazud_types::record;
    using R = DurationBin;
    return field_list(field("from_min", &R::from_min), field("to_min", &R::to_min),
                      field("session_count", &R::session_count), field("total_minutes", &R::total_minutes),
                      field("revenue_minor", &R::revenue_minor));
  }
};

}  // namespace veradazud_types::types::insight
