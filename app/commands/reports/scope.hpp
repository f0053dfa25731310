#pragma once
// Which day is "today" for the cafe and how much history a cashier may read:
// the business-day calendar of the report commands and the scope functions
// that narrow a request (a filter, a date, an epoch range) to the cashier's
// report rights. Nothing is kept between calls.
//
// Include from .cpp files only (Asio, through the access check).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/till/till_support.hpp"

namespace VeradAzud::commands {

inline constexpr char INVALID_DATE_RANGE[] = "invalidDateRange";
// The longest full-scope range, in business days.
inline constexpr std::int64_t MAX_REPORT_BUSINESS_DAYS = 366;

// The business date of an instant on the local clock of that instant; none
// outside the calendar's range. The hour above 23 acts as 23.
std::optional<std::chrono::year_month_day> report_business_date(std::int64_t instant, std::uint32_t day_start_hour);
// Today's business date, "%Y-%m-%d".
std::string current_business_date(std::uint32_t day_start_hour);
// Today's local calendar date, "%Y-%m-%d", without the day-start shift.
std::string today_local();
std::string current_calendar_date_label();
// "%Y-%m-%d" of a date.
std::string format_date(std::chrono::year_month_day d);

// A statistics or report filter narrowed to the cashier's scope (see
// `scoped`): today-only drops "from" and "to" and names "today".
template <class Filter>
[[nodiscard]] Result<Filter> scoped_stats_filter(CashierAccessContext const& ctx, Filter f) {
  return scoped(ctx, std::move(f));
}
template <class Filter>
[[nodiscard]] Result<Filter> scoped_report_filter(CashierAccessContext const& ctx, Filter f) {
  return scoped(ctx, std::move(f));
}

// Full scope: the date as asked (absent stays absent); today-only: today's
// business date whatever was asked.
[[nodiscard]] Result<std::optional<std::string>> scoped_report_date(CashierAccessContext const& ctx,
                                                                    std::optional<std::string> date,
                                                                    std::uint32_t day_start_hour);

// Full scope: the range exactly as given once it is ordered, inside the
// calendar and at most 366 business days long ("invalidDateRange" else);
// today-only: the bounds of today's business day, whatever was asked.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> scoped_report_epoch_range(CashierAccessContext const& ctx,
                                                                                      std::int64_t from,
                                                                                      std::int64_t to,
                                                                                      std::uint32_t day_start_hour);
// The full-scope checks alone.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> checked_epoch_range(std::int64_t from, std::int64_t to,
                                                                                std::uint32_t day_start_hour);

}  // namespace VeradAzud::commands
