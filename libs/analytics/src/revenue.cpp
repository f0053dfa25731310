/*
 * Computes revenue candles, summary metrics and two kinds of seven-day forecast from the
 * database's daily figures. The functions share one path: cap the day start hour, turn business
 * dates into epoch-second bounds, query the series, then calculate in memory. Dates that cannot be
 * formed become an INVALID_DATE_RANGE error, and query errors are passed on as they are. Nothing
 * is kept between calls. The forecasts leave out the current business day, as it is not finished.
 */
#include "veradazud_server/models/analytics/revenue.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>

#include "veradazud_db/analytics/queries.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/sessions/daily_series.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/analytics_forecast/forecast.hpp"

namespace veradazud_server::models::analytics {

namespace {

using namespace std::chrono;
namespace aq = veradazud_db::analytics::queries;
using veradazud_types::in_error;

std::uint8_t clamp_hour(std::uint8_t h) { return std::min<std::uint8_t>(h, 23); }

// The result type cannot be deduced from the arguments, so each caller names its own.
template <class T>
Result<T> invalid_range() {
  return {in_error, INVALID_DATE_RANGE};
}

// Today's business date on the local clock.
std::optional<Date> today_business(std::uint8_t h) {
  return business_date_for_epoch(static_cast<std::int64_t>(std::time(nullptr)), h);
}

// The first second of a business date.
std::optional<std::int64_t> day_start(Date d, std::uint8_t h) { return veradazud_db::local_date_to_utc_timestamp(d, h, 0, 0); }

}  // namespace

Result<std::vector<insight::RevenueCandle>> compute_revenue_candles(veradazud_db::Connection& conn,
                                                                   insight::CandleTimeframe timeframe,
                                                                   std::int64_t from, std::int64_t to,
                                                                   std::uint8_t day_start_hour) {
  return aq::get_revenue_candles(conn, from, to, timeframe, clamp_hour(day_start_hour));
}

// Compares the period with the one before it. The earlier period is worked out and queried before
// the check for an empty current one, so a failure there is returned even when there is nothing to
// summarize.
Result<insight::RevenueMetrics> compute_revenue_metrics(veradazud_db::Connection& conn, std::int64_t from,
                                                       std::int64_t to, std::uint8_t day_start_hour) {
  auto const h = clamp_hour(day_start_hour);
  auto current = aq::get_daily_revenue_series(conn, from, to, h);
  if (!current) return {in_error, current.error()};
  auto const prev = previous_business_period(from, to, h);
  if (!prev) return invalid_range<insight::RevenueMetrics>();
  auto previous = aq::get_daily_revenue_series(conn, prev->first, prev->second, h);
  if (!previous) return {in_error, previous.error()};
  insight::RevenueMetrics m;
  // Returns default metrics, and keeps the division by n and the access to front() and back()
  // below from running on an empty list.
  if (current->empty()) return m;
  std::vector<std::int64_t> values;
  values.reserve(current->size());
  // Summed in 128 bits, so that many large 64-bit amounts cannot overflow. Only the stored total
  // is clamped; the mean and trend use the full sum.
  __int128 total = 0;
  for (auto const& d : *current) {
    values.push_back(d.net);
    total += d.net;
  }
  // The minimum and maximum are read from the two ends, and the percentiles are taken from this
  // ordered list.
  std::sort(values.begin(), values.end());
  auto const n = values.size();
  double const mean = static_cast<double>(total) / static_cast<double>(n);
  double sq = 0;
  for (auto v : values) sq += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
  m.data_points = static_cast<std::uint32_t>(n);
  m.total = static_cast<std::int64_t>(std::clamp<__int128>(total, std::numeric_limits<std::int64_t>::min(),
                                                             std::numeric_limits<std::int64_t>::max()));
  m.mean = mean;
  // Sample deviation, dividing by n - 1, which is why a single day needs its own case. Nets of 10,
  // 20 and 30 have mean 20 and squared differences of 200, giving the root of 100, which is 10.
  m.std_dev = n == 1 ? 0.0 : std::sqrt(sq / static_cast<double>(n - 1));
  m.min = values.front();
  m.max = values.back();
  m.p25 = percentile(values, 25);
  m.p50 = percentile(values, 50);
  m.p75 = percentile(values, 75);
  m.p90 = percentile(values, 90);
  m.median = m.p50;
  __int128 prev_total = 0;
  for (auto const& d : *previous) prev_total += d.net;
  // A percentage needs a positive base, so after a zero or negative period trend_pct keeps its
  // default. A rise from 120 to 150 gives 25.
  if (prev_total > 0)
    m.trend_pct = (static_cast<double>(total) - static_cast<double>(prev_total)) / static_cast<double>(prev_total) * 100.0;
  return m;
}

// Forecasts seven days, starting days_ahead after today, each as the mean of the same weekday in
// eight earlier weeks.
Result<std::vector<insight::DailyForecast>> compute_revenue_forecast(veradazud_db::Connection& conn,
                                                                    std::uint32_t days_ahead,
                                                                    std::uint8_t day_start_hour) {
  using R = std::vector<insight::DailyForecast>;
  auto const h = clamp_hour(day_start_hour);
  auto const today = today_business(h);
  if (!today) return invalid_range<R>();
  auto const start = add_days(*today, days_ahead);
  auto const yesterday = add_days(*today, -1);
  if (!start || !yesterday) return invalid_range<R>();
  // The newest sample lies at most 6 days before yesterday and the oldest 49 days before that, so
  // samples reach back 55 days at most and fit this window. Using more weeks below would need a
  // longer one.
  auto const first = add_days(*yesterday, -63);
  if (!first) return invalid_range<R>();
  auto const window_from = day_start(*first, h);
  auto const today_from = day_start(*today, h);
  if (!window_from || !today_from) return invalid_range<R>();
  // One second before today's start, so the series ends with yesterday.
  auto series = aq::get_daily_revenue_series(conn, *window_from, *today_from - 1, h);
  if (!series) return {in_error, series.error()};
  std::unordered_map<std::string, std::int64_t> by_day;
  for (auto const& d : *series) by_day[d.day] = d.net;
  R out;
  for (std::int64_t k = 0; k < 7; ++k) {
    auto const target = add_days(*start, k);
    if (!target) return invalid_range<R>();
    std::int64_t const gap = (sys_days{*target} - sys_days{*yesterday}).count();
    // The number of whole weeks to step back so that the newest sample is no later than yesterday,
    // rounded up. For today as target the gap is 1 and w0 is 1; for a target 7 days ahead the gap
    // is 8 and w0 is 2, so its newest sample is 14 days earlier.
    std::int64_t const w0 = std::max<std::int64_t>(1, gap > 0 ? (gap + 6) / 7 : 0);
    __int128 sum = 0;
    std::uint8_t samples = 0;
    for (std::int64_t w = w0; w <= w0 + 7; ++w) {
      auto const sample = add_days(*target, -7 * w);
      if (!sample || sys_days{*sample} > sys_days{*yesterday}) continue;
      // A day without a row counts as zero revenue and still as a sample, so quiet days pull the
      // mean down.
      auto it = by_day.find(date_text(*sample));
      sum += it == by_day.end() ? 0 : it->second;
      ++samples;
    }
    insight::DailyForecast f;
    f.date = date_text(*target);
    f.day_of_week = weekday_from_monday(*target);
    f.sample_count = samples;
    f.forecast_amount = rounded_mean(sum, samples);
    // An eighth per sample: all eight give 1.0. It reflects how many dates were used, not how much
    // they vary.
    f.confidence = samples * 0.125;
    out.push_back(std::move(f));
  }
  return out;
}

// Prepares daily records for compute_forecast. The seven forecast days begin the day after the
// business date of since, not after today, while the history always ends with yesterday.
Result<std::vector<insight::ForecastPoint>> build_forecast_response(veradazud_db::Connection& conn, std::int64_t since,
                                                                   std::uint8_t day_start_hour,
                                                                   std::uint16_t horizon_days) {
  using R = std::vector<insight::ForecastPoint>;
  if (horizon_days != 7) return {in_error, UNSUPPORTED_FORECAST_HORIZON};
  auto const h = clamp_hour(day_start_hour);
  auto const today = today_business(h);
  if (!today) return invalid_range<R>();
  auto const yesterday = add_days(*today, -1);
  if (!yesterday) return invalid_range<R>();
  auto const base = business_date_for_epoch(since, h);
  if (!base) return invalid_range<R>();
  auto const start = add_days(*base, 1);
  if (!start) return invalid_range<R>();
  auto earliest = aq::earliest_transaction_timestamp(conn);
  if (!earliest) return {in_error, earliest.error()};
  // No transactions yet is a normal state and gives an empty list, not an error.
  if (!*earliest) return R{};
  auto const first_day = business_date_for_epoch(**earliest, h);
  if (!first_day) return R{};
  auto window_start = add_days(*yesterday, -63);
  if (!window_start) return invalid_range<R>();
  // The window begins at the later of 63 days before yesterday and the first transaction's
  // business date, so days before any trade are left out.
  if (sys_days{*first_day} > sys_days{*window_start}) window_start = first_day;
  // Happens when the first transaction falls on today: the window would start after it ends, so
  // there is no finished day to learn from.
  if (sys_days{*yesterday} < sys_days{*window_start}) return R{};
  auto const window_from = day_start(*window_start, h);
  auto const today_from = day_start(*today, h);
  if (!window_from || !today_from) return invalid_range<R>();
  auto revenue = aq::get_daily_revenue_series(conn, *window_from, *today_from - 1, h);
  if (!revenue) return {in_error, revenue.error()};
  auto sessions = veradazud_db::sessions::daily_series::daily_closed_session_counts(conn, *window_from, *today_from - 1, h);
  if (!sessions) return {in_error, sessions.error()};
  // Joins the two series by date. A day found in only one of them still gets a record, with the
  // other figure left at its default. The ordered map also puts the records in date order.
  std::map<sys_days, analytics_forecast::DailyRecord> merged;
  for (auto const& r : *revenue) {
    auto const d = parse_date(r.day);
    // Rows whose day text cannot be parsed are skipped and do not fail the forecast.
    if (!d) continue;
    auto& rec = merged[sys_days{*d}];
    rec.date = *d;
    rec.revenue = r.net;
  }
  for (auto const& [day, count] : *sessions) {
    auto const d = parse_date(day);
    if (!d) continue;
    auto& rec = merged[sys_days{*d}];
    rec.date = *d;
    rec.sessions = count;
  }
  std::vector<analytics_forecast::DailyRecord> records;
  records.reserve(merged.size());
  for (auto& [_, rec] : merged) records.push_back(rec);
  return analytics_forecast::compute_forecast(records, *window_start, *yesterday, *start, 7);
}

}  // namespace veradazud_server::models::analytics
