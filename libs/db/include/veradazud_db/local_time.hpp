#pragma once
// The one rule that turns a local calendar date and wall-clock time into a
// UTC timestamp, in the server PC's local time zone. Day and range bounds of
// reports, the till, statistics and the cloud link are built with it.

#include <chrono>
#include <cstdint>
#include <optional>

namespace veradazud_db {

// Seconds since the Unix epoch of the local date and time, or none when the
// time of day is out of range (hour 24 or more, minute or second 60 or
// more), the date is not a real date, or the time does not exist locally
// even one hour earlier. A time in the hour that repeats when the clocks go
// back gives the later instant; a time in the hour skipped when they go
// forward gives the instant one hour after the same time taken one hour
// earlier.
std::optional<std::int64_t> local_date_to_utc_timestamp(std::chrono::year_month_day date, std::uint32_t hour,
                                                        std::uint32_t minute, std::uint32_t second);

}  // namespace veradazud_db
