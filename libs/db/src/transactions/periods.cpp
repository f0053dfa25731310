/*
 * Turns a named range such as "lastWeek", or explicit bounds, into a pair of timestamps with both
 * ends included. Days here are business days: they start at a configured local hour, so the small
 * hours count towards the date before. The current business date is worked out first, the first
 * and last dates of the range are derived from it by calendar arithmetic, and only then are they
 * converted to timestamps. Start hours above 23 and week starts above 6 are capped on the way.
 */
#include "veradazud_db/transactions/periods.hpp"

#include <algorithm>
#include <ctime>

#include "veradazud_db/local_time.hpp"

namespace veradazud_db::transactions::queries {

namespace {

using namespace std::chrono;

BusinessDate add_days(BusinessDate d, int n) { return BusinessDate{sys_days{d} + days{n}}; }

BusinessDate first_of_month(BusinessDate d) { return d.year() / d.month() / 1; }

}  // namespace

// With a start hour of 6, 02:00 on the 10th belongs to the 9th and 06:00 to the 10th. The cap at
// 23 matters because no clock hour reaches 24, which would push every time back a day.
BusinessDate business_date_for_local_clock(BusinessDate date, std::uint32_t local_hour, std::uint32_t day_start_hour) {
  if (local_hour >= std::min<std::uint32_t>(day_start_hour, 23)) return date;
  return add_days(date, -1);
}

BusinessDate current_business_date(std::uint32_t day_start_hour) {
  std::time_t const now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  BusinessDate const today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                           day{static_cast<unsigned>(local.tm_mday)}};
  return business_date_for_local_clock(today, static_cast<std::uint32_t>(local.tm_hour), day_start_hour);
}

std::optional<BusinessDate> business_date_for_instant(std::int64_t instant, std::uint32_t day_start_hour) {
  std::time_t const t = static_cast<std::time_t>(instant);
  // Where time_t is narrower than 64 bits, the cast may change the value; comparing it back
  // catches that.
  if (static_cast<std::int64_t>(t) != instant) return std::nullopt;
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  BusinessDate const date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                          day{static_cast<unsigned>(local.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  if (static_cast<std::uint32_t>(local.tm_hour) >= std::min<std::uint32_t>(day_start_hour, 23)) return date;
  BusinessDate const before = add_days(date, -1);
  return before.ok() ? before : date;
}

// The last second of the business day, one before the next one starts. It is derived from the next
// local date, not by adding 86400 seconds, since a local day can be longer or shorter when the
// clocks change.
std::optional<std::int64_t> business_day_end(BusinessDate date, std::uint32_t day_start_hour) {
  auto const next_start = local_date_to_utc_timestamp(add_days(date, 1), day_start_hour, 0, 0);
  if (!next_start) return std::nullopt;
  return *next_start - 1;
}

std::optional<Period> get_date_range_on(std::string_view key, std::uint32_t week_start, std::uint32_t day_start_hour,
                                        BusinessDate t) {
  std::uint32_t const h = std::min<std::uint32_t>(day_start_hour, 23);
  int const w = static_cast<int>(std::min<std::uint32_t>(week_start, 6));
  auto const span = [&](BusinessDate first, BusinessDate last) -> std::optional<Period> {
    auto const s = local_date_to_utc_timestamp(first, h, 0, 0);
    auto const e = business_day_end(last, h);
    if (!s || !e) return std::nullopt;
    return Period{*s, *e};
  };
  // Days since the week's first day: weekdays counted from Monday = 0.
  int const from_monday = static_cast<int>(weekday{sys_days{t}}.iso_encoding()) - 1;
  // The second "+ 7) % 7" is needed because % keeps a negative sign. For a Wednesday (2) and a
  // week starting on Sunday (6), 2 - 6 gives -4, which becomes 3 days back.
  BusinessDate const week_first = add_days(t, -(((from_monday - w) % 7 + 7) % 7));
  unsigned const m = static_cast<unsigned>(t.month());
  // Integer division finds the quarter's first month: August gives (8 - 1) / 3 * 3 + 1 = 7.
  BusinessDate const quarter_first = t.year() / month{(m - 1) / 3 * 3 + 1} / 1;

  if (key == "today") return span(t, t);
  if (key == "yesterday") return span(add_days(t, -1), add_days(t, -1));
  if (key == "thisWeek") return span(week_first, t);
  if (key == "lastWeek") return span(add_days(week_first, -7), add_days(week_first, -1));
  if (key == "last7Days") return span(add_days(t, -6), t);
  if (key == "last30Days") return span(add_days(t, -29), t);
  if (key == "last60Days") return span(add_days(t, -59), t);
  if (key == "last90Days") return span(add_days(t, -89), t);
  if (key == "thisMonth") return span(first_of_month(t), t);
  if (key == "lastMonth") {
    BusinessDate const this_first = first_of_month(t);
    return span(first_of_month(add_days(this_first, -1)), add_days(this_first, -1));
  }
  if (key == "thisQuarter") return span(quarter_first, t);
  if (key == "lastQuarter") {
    // Stepping back one day also carries over the year: from 1 January it lands on 31 December,
    // and month 12 then gives October as the first month.
    BusinessDate const previous_last = add_days(quarter_first, -1);
    unsigned const pm = static_cast<unsigned>(previous_last.month());
    return span(previous_last.year() / month{(pm - 1) / 3 * 3 + 1} / 1, previous_last);
  }
  if (key == "thisYear") return span(t.year() / January / 1, t);
  if (key == "lastYear") return span((t.year() - years{1}) / January / 1, (t.year() - years{1}) / December / 31);
  return std::nullopt;
}

std::optional<Period> get_date_range(std::string_view key, std::uint32_t week_start, std::uint32_t day_start_hour) {
  return get_date_range_on(key, week_start, day_start_hour, current_business_date(std::min<std::uint32_t>(day_start_hour, 23)));
}

veradazud_types::Result<Period> resolve_stats_range(std::optional<std::string_view> date_key,
                                                    std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                                                    std::uint32_t week_start, std::uint32_t day_start_hour) {
  using veradazud_types::in_error;
  // A named key wins over from and to, which are then ignored. No key, or "custom", needs both
  // bounds and uses them as they come, with no alignment to business days.
  if (date_key && *date_key != "custom") {
    auto const named = get_date_range(*date_key, week_start, std::min<std::uint32_t>(day_start_hour, 23));
    if (!named) return {in_error, INVALID_DATE_KEY};
    return *named;
  }
  if (!from) return {in_error, MISSING_FROM};
  if (!to) return {in_error, MISSING_TO};
  return Period{*from, *to};
}

veradazud_types::Result<Period> resolve_stats_range(veradazud_types::types::insight::StatsFilter const& f,
                                                    std::uint32_t week_start, std::uint32_t day_start_hour) {
  std::optional<std::string_view> key;
  if (f.date_key) key = *f.date_key;
  return resolve_stats_range(key, f.from, f.to, week_start, day_start_hour);
}

}  // namespace veradazud_db::transactions::queries
