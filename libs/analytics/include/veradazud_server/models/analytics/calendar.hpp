#pragma once
// The business calendar of the analytics: the business date of an instant,
// an instant moved by whole days at the same local wall-clock time, and the
// period of the same number of business days just before a period.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veradazud_server::models::analytics {

using Date = std::chrono::year_month_day;

inline constexpr char INVALID_DATE_RANGE[] = "invalidDateRange";
inline constexpr char UNSUPPORTED_FORECAST_HORIZON[] = "unsupportedForecastHorizon";

// The business date of the instant on the local clock of that instant (the
// day before while the hour is below `day_start_hour`, at most 23); none
// outside the calendar's range.
std::optional<Date> business_date_for_epoch(std::int64_t instant, std::uint8_t day_start_hour);
// The instant `days` days earlier at the same local wall-clock time; none
// when the date or the local time cannot be formed.
std::optional<std::int64_t> shift_local_epoch_by_days(std::int64_t instant, std::int64_t days);
// The same number of business days just before [from, to]; none for a
// reversed period or one that leaves the calendar.
std::optional<std::pair<std::int64_t, std::int64_t>> previous_business_period(std::int64_t from, std::int64_t to,
                                                                              std::uint8_t day_start_hour);

// Date arithmetic that stays inside the representable calendar.
std::optional<Date> add_days(Date d, std::int64_t n);
// "%Y-%m-%d".
std::string date_text(Date d);
std::optional<Date> parse_date(std::string const& text);
// 0 = Monday … 6 = Sunday.
std::uint8_t weekday_from_monday(Date d);
// Half away from zero, saturating at the 64-bit bounds; NaN gives 0.
std::int64_t round_minor(double v);
// sum ÷ n rounded half away from zero, saturating; 0 when n is 0.
std::int64_t rounded_mean(__int128 sum, std::int64_t n);
// The value at ⌈n·p/100⌉−1 (clamped) of an ascending list; 0 when empty.
std::int64_t percentile(std::vector<std::int64_t> const& sorted, std::uint32_t p);

}  // namespace veradazud_server::models::analytics
