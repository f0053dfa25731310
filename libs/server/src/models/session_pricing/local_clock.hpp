#pragma once
// Local wall-clock facts of a moment in the server's time zone, the zone that
// SQLite's "localtime" modifier uses too (the C library's, from TZ or the
// system setting).

#include <cstdint>
#include <optional>

namespace veradazud_server::models::session_pricing::detail {

struct LocalClock {
  std::uint32_t weekday = 0;  // Monday = 0 ... Sunday = 6
  std::uint32_t hour = 0;     // 0 to 23
  std::int64_t utc_offset = 0;  // seconds east of UTC in force at the moment
};

// None when the moment cannot be turned into a calendar date and time.
std::optional<LocalClock> local_clock_at(std::int64_t moment);

}  // namespace veradazud_server::models::session_pricing::detail
