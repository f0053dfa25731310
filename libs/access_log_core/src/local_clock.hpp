#pragma once
// Calendar arithmetic and the host's local time for the access log.
//
// Day keys and the local-time column must cover every year from -262144 to
// 262143, far beyond std::chrono::year (±32767), so dates are computed here on
// 64-bit day counts; only the zone offset comes from the time-zone database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_access_log_core::detail {

inline constexpr std::int64_t MIN_YEAR = -262144;
inline constexpr std::int64_t MAX_YEAR = 262143;

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  bool operator==(CivilDate const&) const = default;
};

struct LocalDateTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::int32_t offset_seconds = 0;  // local minus UTC
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(CivilDate d);
CivilDate civil_from_days(std::int64_t days);
bool in_year_range(std::int64_t year);

// The offset of the host's zone at that instant (the zone TZ names when the
// zone database knows it, else the system zone; UTC when neither is found).
std::int32_t local_offset_at(std::int64_t unix_seconds);

// The local date and time of an instant; none when its date lies outside
// years -262144 to 262143.
std::optional<LocalDateTime> to_local(std::int64_t unix_seconds);

// "%Y-%m-%d": four digits with a sign only outside years 0 to 9999.
std::string format_date(CivilDate d);
// "%Y-%m-%dT%H:%M:%S%z", as in 2026-03-05T14:07:09+0300.
std::string format_local_date_time(LocalDateTime const& t);

// A day key as found in a file name: an optionally signed year of four to six
// digits, a two-digit month and a two-digit day, forming a real date.
std::optional<CivilDate> parse_day_key(std::string_view key);

std::int64_t now_seconds();
CivilDate local_today();

}  // namespace veradazud_access_log_core::detail
