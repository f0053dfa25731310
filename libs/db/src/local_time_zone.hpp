#pragma once
// The conversion of local_time.hpp in a zone given by its name.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veradazud_db::detail {

// The same rule in the zone with that database name ("Europe/Berlin"); none
// for a name the zone database does not know.
std::optional<std::int64_t> local_date_to_utc_timestamp_in(std::string_view zone_name,
                                                           std::chrono::year_month_day date, std::uint32_t hour,
                                                           std::uint32_t minute, std::uint32_t second);

}  // namespace veradazud_db::detail
