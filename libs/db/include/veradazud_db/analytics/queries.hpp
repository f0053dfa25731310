#pragma once
// Read-only revenue queries of the owner's analytics: collected ledger money
// by local hour, transaction type, business day (with its weekday), business
// month and candle buckets, and the mappings that turn the daily rows into
// overview points and bucket rows into candles.
//
// A period is `from` to `to`, Unix seconds, both included. Revenue is the
// signed net of the undeleted ledger rows paid with collected money (refunds
// count negative). Business days start at `day_start_hour` (above 23 counts
// as 23) in the server's local time zone. Nothing is written.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/analytics.hpp"

namespace veradazud_db::analytics::queries {

using veradazud_types::Result;
using veradazud_types::types::insight::CandleTimeframe;
using veradazud_types::types::insight::OverviewDailyPoint;
using veradazud_types::types::insight::RevenueCandle;

struct DailyRevenuePt {
  std::string day;  // business date, "YYYY-MM-DD"
  std::int64_t net = 0;
  std::int64_t cnt = 0;
  bool operator==(DailyRevenuePt const&) const = default;
};

struct MonthlyRevenuePt {
  std::string month;  // business month, "YYYY-MM"
  std::int64_t net = 0;
  std::uint32_t cnt = 0;
  bool operator==(MonthlyRevenuePt const&) const = default;
};

struct SubBucketPt {
  std::string period_key;
  std::string sub_key;
  std::int64_t net = 0;
  std::int64_t cnt = 0;
  bool operator==(SubBucketPt const&) const = default;
};

// The fixed bucket keys of the candles; the statement text of each is the
// program's own, never a caller's.
enum class BucketKey {
  Hour,          // "YYYY-MM-DD HH", the local calendar hour
  QuarterHour,   // "YYYY-MM-DD HH:MM" with MM one of 00, 15, 30, 45
  BusinessDate,  // "YYYY-MM-DD"
  BusinessWeek,  // the business date of the Monday that starts the week
};

// The period and sub-bucket keys of a timeframe.
std::pair<BucketKey, BucketKey> candle_keys(CandleTimeframe tf);

// (local hour 0-23, net), hours ascending; hours without rows are absent.
[[nodiscard]] Result<std::vector<std::pair<std::uint8_t, std::int64_t>>> get_hourly_revenue(Connection& c,
                                                                                           std::int64_t from,
                                                                                           std::int64_t to);
// (transaction type, net), net descending.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> get_revenue_by_category(Connection& c,
                                                                                               std::int64_t from,
                                                                                               std::int64_t to);
[[nodiscard]] Result<std::vector<DailyRevenuePt>> get_daily_revenue_series(Connection& c, std::int64_t from,
                                                                          std::int64_t to,
                                                                          std::uint8_t day_start_hour);
// (weekday 0 = Sunday, business date, net), days ascending.
[[nodiscard]] Result<std::vector<std::tuple<std::uint8_t, std::string, std::int64_t>>>
get_daily_revenue_with_weekday(Connection& c, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour);
[[nodiscard]] Result<std::vector<MonthlyRevenuePt>> get_monthly_revenue_series(Connection& c, std::int64_t from,
                                                                              std::int64_t to,
                                                                              std::uint8_t day_start_hour);
// Rows by period key then sub key, ascending.
[[nodiscard]] Result<std::vector<SubBucketPt>> get_revenue_sub_buckets(Connection& c, std::int64_t from,
                                                                      std::int64_t to, BucketKey period,
                                                                      BucketKey sub, std::uint8_t day_start_hour);
// The oldest undeleted ledger row's time, whatever its payment method.
[[nodiscard]] Result<std::optional<std::int64_t>> earliest_transaction_timestamp(Connection& c);

// One point per row, same order; `ma7` is the rounded mean of this row and
// the six rows before it (rows, not calendar days), none for the first six.
std::vector<OverviewDailyPoint> overview_daily_points(std::vector<DailyRevenuePt> const& rows);

// The candle of one period from its sub-bucket rows in sub-key order (never
// empty); the moving averages are left for the caller.
RevenueCandle candle_from_bucket_group(std::string const& period_key, std::vector<SubBucketPt> const& rows,
                                       CandleTimeframe tf, std::uint8_t day_start_hour);

// The candles of a period: the sub-bucket rows of the timeframe grouped by
// period key (ascending), one candle each, with the 7- and 30-candle moving
// averages of the volume filled in.
[[nodiscard]] Result<std::vector<RevenueCandle>> get_revenue_candles(Connection& c, std::int64_t from,
                                                                    std::int64_t to, CandleTimeframe tf,
                                                                    std::uint8_t day_start_hour);

}  // namespace veradazud_db::analytics::queries
