#pragma once
// The conversion of local_time.hpp in a zone given by its name.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace veradazud_db::detail {

// The zone the process runs in (TZ when the zone database knows it, else the
// system's zone); none means UTC. Callers that convert many instants in one
// go look it up once.
date::time_zone const* process_time_zone();

// The rule of local_time.hpp in that zone (none: UTC).
std::optional<std::int64_t> local_to_utc_in(date::time_zone const* zone, std::chrono::year_month_day date,
                                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

// The local date and time of day of an instant in that zone (none: UTC).
struct LocalClock {
  std::chrono::year_month_day date;
  std::int64_t second_of_day = 0;
};
LocalClock utc_to_local_in(date::time_zone const* zone, std::int64_t instant);

// The same rule in the zone with that database name ("Europe/Berlin"); none
// for a name the zone database does not know.
std::optional<std::int64_t> local_date_to_utc_timestamp_in(std::string_view zone_name,
                                                           std::chrono::year_month_day date, std::uint32_t hour,
                                                           std::uint32_t minute, std::uint32_t second);

}  // namespace veradazud_db::detail
