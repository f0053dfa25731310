#include "models/session_pricing/local_clock.hpp"

#include <ctime>
#include <limits>

namespace veradazud_server::models::session_pricing::detail {

std::optional<LocalClock> local_clock_at(std::int64_t moment) {
  if (moment < std::numeric_limits<std::time_t>::min() || moment > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  std::time_t const t = static_cast<std::time_t>(moment);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  LocalClock c;
  c.weekday = static_cast<std::uint32_t>((tm.tm_wday + 6) % 7);
  c.hour = static_cast<std::uint32_t>(tm.tm_hour);
  c.utc_offset = tm.tm_gmtoff;
  return c;
}

}  // namespace veradazud_server::models::session_pricing::detail
