/*
 * Maps instants to business dates and cuts a requested date or epoch range to the cashier's report
 * scope. The scope functions ask report_scope first: today-only replaces the request with today's
 * business day, while full scope returns the date as asked or sends the range through
 * checked_epoch_range.
 */
#include "commands/reports/scope.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "veradazud_db/transactions/periods.hpp"

namespace VeradAzud::commands {

namespace {

namespace txq = veradazud_db::transactions::queries;
using veradazud_types::in_error;

// An hour of 24 or more acts as 23, so the calendar gets a real hour of the day.
std::uint32_t clamp_hour(std::uint32_t h) { return std::min<std::uint32_t>(h, 23); }

}  // namespace

std::string format_date(std::chrono::year_month_day d) {
  // Zero padding keeps the width fixed for common years: 5 March of year 987 gives "0987-03-05".
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<std::chrono::year_month_day> report_business_date(std::int64_t instant, std::uint32_t day_start_hour) {
  return txq::business_date_for_instant(instant, clamp_hour(day_start_hour));
}

std::string current_business_date(std::uint32_t day_start_hour) {
  return format_date(txq::current_business_date(clamp_hour(day_start_hour)));
}

std::string today_local() {
  std::time_t const now = std::time(nullptr);
  // localtime_r fills this local struct, so concurrent calls do not share the static buffer of
  // localtime.
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string current_calendar_date_label() { return today_local(); }

Result<std::optional<std::string>> scoped_report_date(CashierAccessContext const& ctx, std::optional<std::string> date,
                                                      std::uint32_t day_start_hour) {
  auto const scope = report_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == ReportScope::TodayOnly) return std::optional<std::string>{current_business_date(day_start_hour)};
  return date;
}

Result<std::pair<std::int64_t, std::int64_t>> checked_epoch_range(std::int64_t from, std::int64_t to,
                                                                  std::uint32_t day_start_hour) {
  // Equal bounds pass and count as one business day.
  if (from > to) return {in_error, INVALID_DATE_RANGE};
  auto const first = report_business_date(from, day_start_hour);
  auto const last = report_business_date(to, day_start_hour);
  if (!first || !last) return {in_error, INVALID_DATE_RANGE};
  // Both end days count: dates 365 days apart span 366 and pass, 366 apart span 367 and fail.
  auto const span = (std::chrono::sys_days{*last} - std::chrono::sys_days{*first}).count() + 1;
  if (span > MAX_REPORT_BUSINESS_DAYS) return {in_error, INVALID_DATE_RANGE};
  return std::pair{from, to};
}

Result<std::pair<std::int64_t, std::int64_t>> scoped_report_epoch_range(CashierAccessContext const& ctx,
                                                                        std::int64_t from, std::int64_t to,
                                                                        std::uint32_t day_start_hour) {
  auto const scope = report_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == ReportScope::TodayOnly) {
    // The asked bounds are not even validated here, since today's replace them.
    auto const today = txq::get_date_range("today", 0, clamp_hour(day_start_hour));
    if (!today) return {in_error, INVALID_DATE_RANGE};
    return *today;
  }
  return checked_epoch_range(from, to, day_start_hour);
}

}  // namespace VeradAzud::commands
