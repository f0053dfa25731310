#pragma once
// The two small points of the analytics overview that other records carry:
// one business day of the revenue series with its seven-point moving
// average, and one day of the revenue forecast.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::insight {

struct OverviewDailyPoint {
  std::string date_label;  // the business date, "YYYY-MM-DD"
  std::int64_t revenue_minor = 0;
  std::optional<std::int64_t> ma7;  // none for the first six points of a list

  bool operator==(OverviewDailyPoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewDailyPoint const*) { return "OverviewDailyPoint"; }
  friend constexpr auto fields(OverviewDailyPoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewDailyPoint;
    return field_list(field("date_label", &R::date_label), field("revenue_minor", &R::revenue_minor),
                      field("ma7", &R::ma7));
  }
};

struct DailyForecast {
  std::string date;  // "YYYY-MM-DD"
  std::uint8_t day_of_week = 0;  // 0 = Monday to 6 = Sunday
  std::int64_t forecast_amount = 0;
  std::uint8_t sample_count = 0;
  double confidence = 0.0;

  bool operator==(DailyForecast const&) const = default;
  friend constexpr std::string_view record_name(DailyForecast const*) { return "DailyForecast"; }
  friend constexpr auto fields(DailyForecast const*) {
    using namespace veradazud_types::record;
    using R = DailyForecast;
    return field_list(field("date", &R::date), field("day_of_week", &R::day_of_week),
                      field("forecast_amount", &R::forecast_amount), field("sample_count", &R::sample_count),
                      field("confidence", &R::confidence));
  }
};

}  // namespace veradazud_types::types::insight
