#pragma once
// Business days and the named report periods. A cafe open past midnight
// counts a night's takings to the day on which the night began: a business
// day starts at the configured day-start hour of the local clock and ends one
// second before that hour on the next calendar day. Periods are pairs of
// epoch seconds, both included.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_db::transactions::queries {

using BusinessDate = std::chrono::year_month_day;
using Period = std::pair<std::int64_t, std::int64_t>;

inline constexpr char INVALID_DATE_KEY[] = "Invalid or unsupported date_key";
inline constexpr char MISSING_FROM[] = "Missing 'from' timestamp";
inline constexpr char MISSING_TO[] = "Missing 'to' timestamp";

// The business date of a local date and hour: the day before while the hour
// is below the day-start hour (at most 23).
BusinessDate business_date_for_local_clock(BusinessDate date, std::uint32_t local_hour, std::uint32_t day_start_hour);
// The business date of the present local moment.
BusinessDate current_business_date(std::uint32_t day_start_hour);
// The business date of an instant, read on the local clock in force at that
// instant; none outside the calendar's range.
std::optional<BusinessDate> business_date_for_instant(std::int64_t instant, std::uint32_t day_start_hour);
// The last second of that business day; none for an hour above 23 or a local
// time the time zone cannot resolve.
std::optional<std::int64_t> business_day_end(BusinessDate date, std::uint32_t day_start_hour);

// The bounds of a named period ("today", "yesterday", "thisWeek", "lastWeek",
// "last7Days", "last30Days", "last60Days", "last90Days", "thisMonth",
// "lastMonth", "thisQuarter", "lastQuarter", "thisYear", "lastYear"), matched
// exactly; none for any other key. The week starts `week_start` days after
// Monday (above 6 acts as 6); the day-start hour above 23 acts as 23.
std::optional<Period> get_date_range(std::string_view key, std::uint32_t week_start, std::uint32_t day_start_hour);
// The same with today's business date given.
std::optional<Period> get_date_range_on(std::string_view key, std::uint32_t week_start, std::uint32_t day_start_hour,
                                        BusinessDate today);

// The period a report filter asks for: a named `date_key` (anything but
// "custom") through get_date_range, refused with "Invalid or unsupported
// date_key" when unknown; otherwise `from` and `to` as given, each required
// ("Missing 'from' timestamp", "Missing 'to' timestamp"). A `from` after `to`
// is accepted and selects nothing.
[[nodiscard]] veradazud_types::Result<Period> resolve_stats_range(std::optional<std::string_view> date_key,
                                                                  std::optional<std::int64_t> from,
                                                                  std::optional<std::int64_t> to,
                                                                  std::uint32_t week_start,
                                                                  std::uint32_t day_start_hour);
[[nodiscard]] veradazud_types::Result<Period> resolve_stats_range(veradazud_types::types::insight::StatsFilter const& f,
                                                                  std::uint32_t week_start,
                                                                  std::uint32_t day_start_hour);

}  // namespace veradazud_db::transactions::queries
