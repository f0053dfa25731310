// Which contribution reports are due.

#include "veradazud_server/models/telemetry/schedule.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/telemetry/queries.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::telemetry {

namespace vzlog = veradazud_types::log;
namespace tq = veradazud_db::telemetry::queries;
namespace analytics = veradazud_server::models::analytics;
using Date = std::chrono::year_month_day;
using veradazud_types::in_error;
using veradazud_types::Result;

// Gathers the reports still to be sent for the last 31 business days and the last three full
// months. It first asks the database which periods are unpushed, then turns each one's date into a
// pair of UTC timestamps and hands these to the report builder. A failed lookup ends the whole
// collection with an error, whereas a period without valid bounds is passed over and a report that
// fails to build is logged and left out. The atomics keep the second of the last warning, so that
// repeated failures do not fill the log.
std::atomic<std::int64_t> LAST_REPORT_WARNING_AT{0};
std::atomic<std::int64_t> LAST_PUSH_WARNING_AT{0};

namespace {

constexpr char LOG_TARGET[] = "veradazud_server::models::telemetry";

// A clock set before 1970 reads as 0, so the time is never negative.
std::int64_t now_seconds() {
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Daily and monthly failures share one time stamp, so a second failure within the interval is
// dropped without a log line.
void skipped(std::string const& type, std::string const& key, std::string const& error) {
  if (should_emit_rate_limited_warning(LAST_REPORT_WARNING_AT))
    vzlog::warn(LOG_TARGET, "telemetry: invalid report skipped",
                {{"period_type", type}, {"metric_date", key}, {"error", error}});
}

}  // namespace

// Checks and stamps in one go: a true result has already used up the interval, so call it only
// when the warning will really be written.
bool should_emit_rate_limited_warning(std::atomic<std::int64_t>& last) {
  auto const now = now_seconds();
  auto seen = last.load();
  std::int64_t elapsed = 0;
  // An extreme stored stamp saturates in the direction of its sign: one far in the future counts
  // as too recent, one far in the past as long ago.
  if (__builtin_sub_overflow(now, seen, &elapsed)) elapsed = seen > now ? std::numeric_limits<std::int64_t>::min()
                                                                        : std::numeric_limits<std::int64_t>::max();
  if (elapsed < WARNING_INTERVAL_SECS) return false;
  // If two threads get here with the same old stamp, only one exchange succeeds and only that
  // thread warns.
  return last.compare_exchange_strong(seen, now);
}

std::string telemetry_pc_currency(std::optional<std::string> const& currency) { return currency.value_or(""); }

// The end is the same local hour on the next calendar date, not the start plus 86400 seconds, so a
// day with a clock change keeps its true length.
std::optional<std::pair<std::int64_t, std::int64_t>> daily_bounds(Date date, std::uint8_t day_start_hour) {
  auto const h = std::min<std::uint8_t>(day_start_hour, 23);
  auto const next = analytics::add_days(date, 1);
  if (!date.ok() || !next) return std::nullopt;
  auto const a = veradazud_db::local_date_to_utc_timestamp(date, h, 0, 0);
  auto const b = veradazud_db::local_date_to_utc_timestamp(*next, h, 0, 0);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

std::optional<std::pair<std::int64_t, std::int64_t>> monthly_bounds(Date first, std::uint8_t day_start_hour) {
  auto const h = std::min<std::uint8_t>(day_start_hour, 23);
  // Adding to a year_month carries over the year: 2024-12 gives 2025-01-01. The start uses the day
  // in first as given, so callers must pass the first of the month.
  Date const next{(std::chrono::year_month{first.year(), first.month()} + std::chrono::months(1)) / std::chrono::day(1)};
  if (!first.ok() || !next.ok()) return std::nullopt;
  auto const a = veradazud_db::local_date_to_utc_timestamp(first, h, 0, 0);
  auto const b = veradazud_db::local_date_to_utc_timestamp(next, h, 0, 0);
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

Result<std::vector<veradazud_types::types::telemetry::TelemetryPeriodReport>> collect_due_reports(
    veradazud_db::DbConn& db, std::optional<std::string> country, std::optional<std::string> currency,
    std::uint8_t day_start_hour, std::span<ConsoleRuntime const> consoles) {
  auto const h = std::min<std::uint8_t>(day_start_hour, 23);
  auto const today = analytics::business_date_for_epoch(now_seconds(), h);
  if (!today) return {in_error, DATE_RANGE};
  std::vector<veradazud_types::types::telemetry::TelemetryPeriodReport> out;
  std::vector<std::string> keys;
  std::vector<Date> dates;
  // Runs from the oldest day to yesterday; today is still in progress. Dates and keys grow
  // together, because the loop below pairs them by index.
  for (int back = 31; back >= 1; --back) {
    auto const d = analytics::add_days(*today, -back);
    if (!d) continue;
    dates.push_back(*d);
    keys.push_back(analytics::date_text(*d));
  }
  std::vector<std::string> unpushed;
  {
    // The block lets go of the connection before any report is built, as the builder is given db
    // itself.
    auto conn = db.get_conn();
    auto due = tq::list_unpushed_dailies(*conn, keys);
    if (!due) return {in_error, due.error()};
    unpushed = std::move(*due);
  }
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (std::find(unpushed.begin(), unpushed.end(), keys[i]) == unpushed.end()) continue;
    auto const bounds = daily_bounds(dates[i], h);
    if (!bounds) continue;
    auto r = build_period_report_with_console_runtime(db, DAILY, keys[i], bounds->first, bounds->second, country,
                                                      currency, consoles);
    // Nothing here marks a period as pushed, so a skipped day comes up again on later calls until
    // it is more than 31 days old.
    if (r)
      out.push_back(std::move(*r));
    else
      skipped(DAILY, keys[i], r.error());
  }
  std::chrono::year_month month{today->year(), today->month()};
  for (int back = 1; back <= 3; ++back) {
    // Months go from newest to oldest and cross the year: in January 2024 they are 2023-12,
    // 2023-11 and 2023-10.
    auto const ym = month - std::chrono::months(back);
    Date const first{ym / std::chrono::day(1)};
    if (!first.ok()) continue;
    auto const key = analytics::date_text(first);
    {
      auto conn = db.get_conn();
      auto pushed = tq::is_period_pushed(*conn, MONTHLY, key);
      if (!pushed) return {in_error, pushed.error()};
      if (*pushed) continue;
    }
    auto const bounds = monthly_bounds(first, h);
    if (!bounds) continue;
    auto r = build_period_report_with_console_runtime(db, MONTHLY, key, bounds->first, bounds->second, country,
                                                      currency, consoles);
    if (r)
      out.push_back(std::move(*r));
    else
      skipped(MONTHLY, key, r.error());
  }
  return out;
}

}  // namespace veradazud_server::models::telemetry
