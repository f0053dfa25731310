/*
 * Does the date and rounding arithmetic that the analytics share. Dates move as day counts with
 * range checks, while instants move through the local clock so that their time of day survives a
 * change of offset. Failures in date handling come back as an empty optional, and the numeric
 * helpers saturate or return 0 instead. The previous period is built from these parts: business
 * dates give the length, and both ends then shift back by it.
 */
#include "veradazud_server/models/analytics/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace veradazud_server::models::analytics {

namespace {

using namespace std::chrono;

// The range std::chrono::year represents.
constexpr std::int64_t MIN_DAYS = -12687428;  // sys_days of -32767-01-01
constexpr std::int64_t MAX_DAYS = 11248737;   // sys_days of 32767-12-31

struct LocalClock {
  Date date;
  unsigned hour, minute, second;
};

std::optional<LocalClock> local_clock(std::int64_t instant) {
  std::time_t const t = static_cast<std::time_t>(instant);
  // A narrower time_t would cut the value, so an instant that does not survive the round trip is
  // refused.
  if (static_cast<std::int64_t>(t) != instant) return std::nullopt;
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  // The C library counts years from 1900 and months from 0.
  Date const d{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
               day{static_cast<unsigned>(local.tm_mday)}};
  if (!d.ok()) return std::nullopt;
  return LocalClock{d, static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                    static_cast<unsigned>(local.tm_sec)};
}

}  // namespace

std::optional<Date> add_days(Date d, std::int64_t n) {
  if (!d.ok()) return std::nullopt;
  std::int64_t const base = sys_days{d}.time_since_epoch().count();
  // The limits are moved by n instead of adding n to base, so even extreme values of n cannot
  // overflow the check.
  if ((n > 0 && base > MAX_DAYS - n) || (n < 0 && base < MIN_DAYS - n)) return std::nullopt;
  Date const out{sys_days{days{base + n}}};
  if (!out.ok()) return std::nullopt;
  return out;
}

std::string date_text(Date d) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<Date> parse_date(std::string const& text) {
  int y = 0;
  unsigned m = 0, dd = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // The trailing %c must stay unmatched: "2024-05-1x" fills four fields and is refused, while a
  // full date fills exactly three.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &dd, &tail) != 3) return std::nullopt;
  Date const d{year{y}, month{m}, day{dd}};
  // Refuses well-formed dates that do not exist, such as 2023-02-30.
  if (!d.ok()) return std::nullopt;
  return d;
}

std::uint8_t weekday_from_monday(Date d) {
  // The library counts from Sunday as 0, so Monday becomes (1 + 6) % 7 = 0 and Sunday 6.
  return static_cast<std::uint8_t>((weekday{sys_days{d}}.c_encoding() + 6) % 7);
}

std::int64_t round_minor(double v) {
  if (std::isnan(v)) return 0;
  double const r = std::round(v);  // half away from zero
  // As a double the largest integer rounds up to 2^63, which no longer fits; >= catches it before
  // the cast.
  if (r >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t rounded_mean(__int128 sum, std::int64_t n) {
  if (n <= 0) return 0;
  __int128 q = sum / n;
  __int128 const r = sum % n;
  __int128 const twice = (r < 0 ? -r : r) * 2;
  // Halves go away from zero: 7 / 2 leaves remainder 1, twice that reaches 2, so 3 becomes 4, and
  // -7 / 2 becomes -4.
  if (twice >= n) q += sum < 0 ? -1 : 1;
  if (q > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (q < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

std::int64_t percentile(std::vector<std::int64_t> const& sorted, std::uint32_t p) {
  if (sorted.empty()) return 0;
  std::uint64_t const n = sorted.size();
  std::uint64_t const rank = (n * p + 99) / 100;  // ⌈n·p/100⌉
  // Nearest rank, turned into an index: four values at p = 50 give rank 2 and index 1. A p of 0
  // takes the first value, and one above 100 is held at the last.
  std::uint64_t const pos = rank == 0 ? 0 : std::min<std::uint64_t>(rank - 1, n - 1);
  return sorted[pos];
}

std::optional<Date> business_date_for_epoch(std::int64_t instant, std::uint8_t day_start_hour) {
  return veradazud_db::transactions::queries::business_date_for_instant(instant, day_start_hour);
}

// Positive `days` go back in time, keeping the local hour, minute and second.
std::optional<std::int64_t> shift_local_epoch_by_days(std::int64_t instant, std::int64_t days) {
  auto const clock = local_clock(instant);
  if (!clock) return std::nullopt;
  // This value has no positive counterpart, so negating it below would overflow.
  if (days == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  auto const d = add_days(clock->date, -days);
  if (!d) return std::nullopt;
  return veradazud_db::local_date_to_utc_timestamp(*d, clock->hour, clock->minute, clock->second);
}

std::optional<std::pair<std::int64_t, std::int64_t>> previous_business_period(std::int64_t from, std::int64_t to,
                                                                              std::uint8_t day_start_hour) {
  if (to < from) return std::nullopt;
  auto const d1 = business_date_for_epoch(from, day_start_hour);
  auto const d2 = business_date_for_epoch(to, day_start_hour);
  if (!d1 || !d2) return std::nullopt;
  // Both end days count, so Monday to Wednesday is 3 and the previous period begins on the Friday
  // before.
  std::int64_t const n = (sys_days{*d2} - sys_days{*d1}).count() + 1;
  if (!add_days(*d1, -n) || !add_days(*d1, -1)) return std::nullopt;
  auto const prev_from = shift_local_epoch_by_days(from, n);
  auto const prev_to = shift_local_epoch_by_days(to, n);
  if (!prev_from || !prev_to) return std::nullopt;
  return std::pair{*prev_from, *prev_to};
}

}  // namespace veradazud_server::models::analytics
