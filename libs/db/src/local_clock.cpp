#include "local_clock.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <limits>

#include "local_time_zone.hpp"

namespace veradazud_db::detail {

LocalSeconds::LocalSeconds() : zone_(process_time_zone()) {}

void LocalSeconds::refresh(std::int64_t instant) {
  auto const info = zone_->get_info(date::sys_seconds{std::chrono::seconds{instant}});
  auto const clamp = [](auto t) {
    auto const s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return static_cast<std::int64_t>(s);
  };
  begin_ = clamp(info.begin);
  end_ = clamp(info.end);
  offset_ = info.offset.count();
  // An open-ended period is reported with the zone library's own limits.
  if (end_ <= begin_) end_ = std::numeric_limits<std::int64_t>::max();
}

std::string day_text(std::int64_t day) {
  std::chrono::year_month_day const ymd{std::chrono::sys_days{std::chrono::days{day}}};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

}  // namespace veradazud_db::detail
