// Local calendar time to UTC, with the zone rules of the system's time zone
// database. POSIX mktime would silently move a time that does not exist
// locally; the zone's own answer (one offset, two or none) is used instead.

#include "veradazud_db/local_time.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "local_time_zone.hpp"

namespace veradazud_db {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The zone the process runs in: the one that TZ names when the zone database
// knows it (":Europe/Berlin" and a path into the zone folder included),
// otherwise the system's configured zone. None means UTC.
date::time_zone const* zone_of_process() {
  if (char const* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    constexpr std::string_view ZONE_FOLDER = "/usr/share/zoneinfo/";
    if (name.substr(0, ZONE_FOLDER.size()) == ZONE_FOLDER) name.remove_prefix(ZONE_FOLDER.size());
    try {
      return date::locate_zone(name);
    } catch (std::exception const&) {
      // Not a zone name (for example a POSIX rule text): use the system zone.
    }
  }
  try {
    return date::current_zone();
  } catch (std::exception const&) {
    return nullptr;
  }
}

std::optional<std::int64_t> convert(date::time_zone const* zone, std::chrono::year_month_day day, std::uint32_t hour,
                                    std::uint32_t minute, std::uint32_t second) {
  if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;  // no leap second either
  if (!day.ok()) return std::nullopt;
  auto const midnight = std::chrono::sys_days(day).time_since_epoch();
  date::local_seconds const local{std::chrono::duration_cast<seconds>(midnight) + hours(hour) + minutes(minute) +
                                  seconds(second)};
  if (zone == nullptr) return local.time_since_epoch().count();

  auto const info = zone->get_info(local);
  switch (info.result) {
    case date::local_info::unique:
      return (local.time_since_epoch() - info.first.offset).count();
    case date::local_info::ambiguous:
      // The hour that repeats when the clocks go back: the smaller offset is
      // the later instant, after the change.
      return (local.time_since_epoch() - std::min(info.first.offset, info.second.offset)).count();
    case date::local_info::nonexistent:
      break;
  }
  // Skipped when the clocks go forward: the same time one hour earlier, then
  // that hour added back.
  auto const earlier = local - hours(1);
  auto const again = zone->get_info(earlier);
  if (again.result != date::local_info::unique) return std::nullopt;
  return (earlier.time_since_epoch() - again.first.offset).count() + 3600;
}

}  // namespace

std::optional<std::int64_t> local_date_to_utc_timestamp(std::chrono::year_month_day date, std::uint32_t hour,
                                                        std::uint32_t minute, std::uint32_t second) {
  return convert(zone_of_process(), date, hour, minute, second);
}

namespace detail {

date::time_zone const* process_time_zone() { return zone_of_process(); }

std::optional<std::int64_t> local_to_utc_in(date::time_zone const* zone, std::chrono::year_month_day date,
                                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  return convert(zone, date, hour, minute, second);
}

LocalClock utc_to_local_in(date::time_zone const* zone, std::int64_t instant) {
  seconds local{instant};
  if (zone != nullptr) local += zone->get_info(date::sys_seconds{seconds{instant}}).offset;
  auto const day = std::chrono::floor<std::chrono::days>(local);
  return LocalClock{std::chrono::year_month_day{std::chrono::sys_days{day}}, (local - day).count()};
}

std::optional<std::int64_t> local_date_to_utc_timestamp_in(std::string_view zone_name,
                                                           std::chrono::year_month_day date, std::uint32_t hour,
                                                           std::uint32_t minute, std::uint32_t second) {
  date::time_zone const* zone = nullptr;
  try {
    zone = date::locate_zone(zone_name);
  } catch (std::exception const&) {
    return std::nullopt;
  }
  return convert(zone, date, hour, minute, second);
}

}  // namespace detail

}  // namespace veradazud_db
