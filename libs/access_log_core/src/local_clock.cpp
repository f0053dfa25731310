#include "local_clock.hpp"

#include <date/tz.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace veradazud_access_log_core::detail {

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
// 400 Gregorian years repeat exactly, weekdays included.
constexpr std::int64_t CYCLE_SECONDS = 146097LL * SECONDS_PER_DAY;
// The span in which the zone database is asked: 0001-01-01 to 2400-01-01.
// Before it every zone keeps its earliest offset; after it the rules of the
// same instant 400·k years earlier apply, which is what a zone's recurring
// rule gives.
constexpr std::int64_t ZONE_LOOKUP_FIRST = -62135596800LL;
constexpr std::int64_t ZONE_LOOKUP_LAST = 13569465600LL;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

date::time_zone const* lookup_zone(char const* tz) {
  if (tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    constexpr std::string_view ZONE_FOLDER = "/usr/share/zoneinfo/";
    if (name.substr(0, ZONE_FOLDER.size()) == ZONE_FOLDER) name.remove_prefix(ZONE_FOLDER.size());
    try {
      return date::locate_zone(name);
    } catch (std::exception const&) {
      // Not a zone name (a POSIX rule text, say): use the system zone.
    }
  }
  try {
    return date::current_zone();
  } catch (std::exception const&) {
    return nullptr;
  }
}

// The zone the process runs in: the one TZ names when the zone database
// knows it, else the system's configured zone; none means UTC. Finding the
// system zone reads the /etc/localtime link, which costs several times more
// than formatting a whole line, so the answer is kept for a second; a change
// of TZ is followed at once.
date::time_zone const* process_zone() {
  struct Cache {
    std::mutex lock;
    bool valid = false;
    std::optional<std::string> tz;
    date::time_zone const* zone = nullptr;
    std::chrono::steady_clock::time_point until;
  };
  static Cache cache;
  char const* tz = std::getenv("TZ");
  auto const now = std::chrono::steady_clock::now();
  std::lock_guard const guard(cache.lock);
  bool const same_tz = tz == nullptr ? !cache.tz.has_value() : (cache.tz && *cache.tz == tz);
  if (cache.valid && same_tz && now < cache.until) return cache.zone;
  cache.zone = lookup_zone(tz);
  cache.tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  cache.until = now + std::chrono::seconds(1);
  cache.valid = true;
  return cache.zone;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

unsigned two_digits(std::string_view s) { return unsigned(s[0] - '0') * 10 + unsigned(s[1] - '0'); }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool const leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return (m == 2 && leap) ? 29 : DAYS[m - 1];
}

}  // namespace

// The well-known era-based conversion, on 64-bit counts.
std::int64_t days_from_civil(CivilDate d) {
  std::int64_t const y = d.year - (d.month <= 2 ? 1 : 0);
  std::int64_t const era = floor_div(y, 400);
  std::int64_t const yoe = y - era * 400;
  std::int64_t const mp = (d.month + 9) % 12;
  std::int64_t const doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t const era = floor_div(z, 146097);
  std::int64_t const doe = z - era * 146097;
  std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t const mp = (5 * doy + 2) / 153;
  auto const d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  auto const m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool in_year_range(std::int64_t year) { return year >= MIN_YEAR && year <= MAX_YEAR; }

std::int32_t local_offset_at(std::int64_t unix_seconds) {
  auto const* zone = process_zone();
  if (zone == nullptr) return 0;
  std::int64_t t = unix_seconds;
  if (t > ZONE_LOOKUP_LAST) t -= (floor_div(t - ZONE_LOOKUP_LAST - 1, CYCLE_SECONDS) + 1) * CYCLE_SECONDS;
  if (t < ZONE_LOOKUP_FIRST) t = ZONE_LOOKUP_FIRST;
  try {
    auto const info = zone->get_info(date::sys_seconds{std::chrono::seconds{t}});
    return static_cast<std::int32_t>(info.offset.count());
  } catch (std::exception const&) {
    return 0;
  }
}

std::optional<LocalDateTime> to_local(std::int64_t unix_seconds) {
  // Seconds of a day outside the year range are refused before any sum can
  // overflow: 262143 years are about 8.3e12 s, far inside 64 bits.
  constexpr std::int64_t LIMIT = 9'000'000'000'000LL;
  if (unix_seconds > LIMIT || unix_seconds < -LIMIT) return std::nullopt;
  std::int32_t const offset = local_offset_at(unix_seconds);
  std::int64_t const local = unix_seconds + offset;
  std::int64_t const days = floor_div(local, SECONDS_PER_DAY);
  std::int64_t const secs = local - days * SECONDS_PER_DAY;
  LocalDateTime out;
  out.date = civil_from_days(days);
  if (!in_year_range(out.date.year)) return std::nullopt;
  out.hour = unsigned(secs / 3600);
  out.minute = unsigned(secs / 60 % 60);
  out.second = unsigned(secs % 60);
  out.offset_seconds = offset;
  return out;
}

std::string format_date(CivilDate d) {
  char buf[32];
  if (d.year >= 0 && d.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  } else {
    std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(d.year), d.month, d.day);
  }
  return buf;
}

std::string format_local_date_time(LocalDateTime const& t) {
  std::int32_t const off = t.offset_seconds;
  std::int32_t const abs_minutes = (off < 0 ? -off : off) / 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, "T%02u:%02u:%02u%c%02d%02d", t.hour, t.minute, t.second, off < 0 ? '-' : '+',
                abs_minutes / 60, abs_minutes % 60);
  return format_date(t.date) + buf;
}

std::optional<CivilDate> parse_day_key(std::string_view key) {
  std::int64_t sign = 1;
  if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
    sign = key.front() == '-' ? -1 : 1;
    key.remove_prefix(1);
  }
  auto const dash = key.find('-');
  if (dash == std::string_view::npos || dash < 4 || dash > 6) return std::nullopt;
  auto const year_text = key.substr(0, dash);
  auto const rest = key.substr(dash + 1);
  if (rest.size() != 5 || rest[2] != '-') return std::nullopt;
  auto const month_text = rest.substr(0, 2);
  auto const day_text = rest.substr(3, 2);
  if (!all_digits(year_text) || !all_digits(month_text) || !all_digits(day_text)) return std::nullopt;
  std::int64_t year = 0;
  for (char c : year_text) year = year * 10 + (c - '0');
  year *= sign;
  unsigned const month = two_digits(month_text);
  unsigned const day = two_digits(day_text);
  if (!in_year_range(year) || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  return CivilDate{year, month, day};
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CivilDate local_today() {
  auto const t = to_local(now_seconds());
  return t ? t->date : CivilDate{};
}

}  // namespace veradazud_access_log_core::detail
