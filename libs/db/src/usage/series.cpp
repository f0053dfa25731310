/*
 * Spreads usage rows over local-time buckets, either days or hours of the day, and sums seconds,
 * sessions and starts in each. Rows of the windowed_usage view go through add_usage_row_to_series,
 * which asks series_bucket_and_next where a bucket ends and cuts the row there; to_points then
 * flattens the result into a list. Bucket edges follow the process's time zone, and the zone and
 * the latest bucket of each kind are remembered per thread. The two top-app queries bypass the
 * buckets and let SQL group and rank.
 */
#include "veradazud_db/usage/series.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "local_time_zone.hpp"
#include "row_reader.hpp"
#include "store_rows.hpp"
#include "usage/saturating.hpp"
#include "veradazud_db/usage/window.hpp"

namespace veradazud_db::usage::series {

using veradazud_types::in_error;

namespace {

// Years 1 to 9999: the dates the labels can write.
constexpr std::int64_t FIRST_MOMENT = -62135596800;
constexpr std::int64_t LAST_MOMENT = 253402300799;

// Gives the bucket's label and the moment the next bucket begins. The result is empty for a moment
// outside the writable years, or when no later edge can be found.
std::optional<std::pair<std::string, std::int64_t>> compute_bucket(date::time_zone const* zone, std::int64_t moment,
                                                                   bool hourly, std::uint32_t day_start_hour) {
  if (moment < FIRST_MOMENT || moment > LAST_MOMENT) return std::nullopt;
  auto const local = detail::utc_to_local_in(zone, moment);
  auto const hour = static_cast<std::uint32_t>(local.second_of_day / 3600);
  char label[16];
  std::optional<std::int64_t> next;
  if (hourly) {
    std::snprintf(label, sizeof label, "%02u", hour);
    // There is no hour 24 to ask for, so hour 23 ends at midnight of the following date.
    if (hour < 23) next = detail::local_to_utc_in(zone, local.date, hour + 1, 0, 0);
    else next = detail::local_to_utc_in(zone, std::chrono::sys_days(local.date) + std::chrono::days(1), 0, 0, 0);
  } else {
    auto const h = std::min<std::uint32_t>(day_start_hour, 23);
    std::chrono::sys_days day(local.date);
    // A day runs from hour h to hour h of the next date, so earlier hours belong to the day
    // before: with h = 6, 03:00 on 10 March is labelled 9 March and its bucket ends on 10 March at
    // 06:00.
    if (hour < h) day -= std::chrono::days(1);
    std::chrono::year_month_day const ymd(day);
    std::snprintf(label, sizeof label, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    next = detail::local_to_utc_in(zone, day + std::chrono::days(1), h, 0, 0);
  }
  // Callers step from edge to edge, so an edge at or before the moment would keep them from
  // advancing.
  if (!next || moment >= *next) return std::nullopt;
  return std::pair<std::string, std::int64_t>{label, *next};
}

// Buckets are contiguous: once a moment m0 is known to lie in a bucket that
// ends at `next`, every moment in [m0, next) lies in it too. Rows come in
// start order, so most lookups are answered without the zone rules.
struct BucketMemo {
  date::time_zone const* zone = nullptr;
  bool hourly = false;
  std::uint32_t day_start = 0;
  // The moment the bucket was computed for, not the bucket's start: an earlier moment of the same
  // bucket misses the memo and is computed afresh.
  std::int64_t known = 0;
  std::int64_t next = 0;
  std::string label;
  bool valid = false;
};

// The process's zone, looked up again only when TZ changes: finding the
// system's zone reads the file system, once per row was most of a series.
date::time_zone const* current_zone() {
  thread_local bool known = false;
  thread_local std::string tz_seen;
  thread_local bool tz_set = false;
  thread_local date::time_zone const* zone = nullptr;
  char const* tz = std::getenv("TZ");
  bool const set = tz != nullptr;
  // tz_seen is empty both for an unset TZ and for an empty one, so tz_set is compared as well to
  // tell the two apart.
  if (!known || set != tz_set || (set && tz_seen != tz)) {
    zone = detail::process_time_zone();
    tz_set = set;
    tz_seen = set ? tz : "";
    known = true;
  }
  return zone;
}

}  // namespace

std::optional<std::pair<std::string, std::int64_t>> series_bucket_and_next(std::int64_t moment, bool hourly,
                                                                           std::uint32_t day_start_hour) {
  // One slot for days and one for hours: get_usage_series_pair asks for both on each row, and a
  // single slot would be overwritten every time.
  thread_local BucketMemo memo[2];
  auto const* zone = current_zone();
  // Hour buckets do not depend on the day's start, so it is fixed at 0 for them and cannot cause a
  // needless miss.
  auto const h = hourly ? 0u : std::min<std::uint32_t>(day_start_hour, 23);
  auto& m = memo[hourly ? 1 : 0];
  if (m.valid && m.zone == zone && m.day_start == h && moment >= m.known && moment < m.next)
    return std::pair<std::string, std::int64_t>{m.label, m.next};
  auto b = compute_bucket(zone, moment, hourly, h);
  if (b) m = BucketMemo{zone, hourly, h, moment, b->second, b->first, true};
  return b;
}

namespace {

// The part of x that falls in one segment, taken as the difference of two rounded-down running
// totals so that adjoining segments add up to exactly x. With x = 10 over a row of 3 seconds, the
// one-second segments get 3, 3 and 4. The row must have a positive duration, since that is the
// divisor.
std::int64_t piece(std::int64_t x, std::int64_t row_start, std::int64_t row_end, std::int64_t seg_from,
                   std::int64_t seg_to) {
  // The duration may exceed the signed range for absurd reports; the
  // 128-bit arithmetic keeps it exact.
  __int128 const duration = static_cast<__int128>(row_end) - row_start;
  __int128 const a = static_cast<__int128>(x) * (static_cast<__int128>(seg_to) - row_start) / duration;
  __int128 const b = static_cast<__int128>(x) * (static_cast<__int128>(seg_from) - row_start) / duration;
  __int128 const d = a - b;
  if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// Adds one row to the buckets it touches within [from, end). A row with a positive duration is
// split at bucket edges; one that ends at or before its start cannot be split and goes whole into
// the bucket of its start.
void add_usage_row_to_series(Series& series, UsageRow const& row, std::int64_t from, std::int64_t end, bool hourly,
                             std::uint32_t day_start_hour) {
  if (row.end > row.start) {
    // Only the walk is clipped to the window; piece still measures against the whole row, so
    // seconds outside are dropped. A row from 100 to 200 with 50 used and a window from 150 adds
    // 50 - 25 = 25.
    std::int64_t cursor = std::max(from, row.start);
    std::int64_t const limit = std::min(row.end, end);
    while (cursor < limit) {
      auto const b = series_bucket_and_next(cursor, hourly, day_start_hour);
      if (!b) return;
      std::int64_t const seg_end = std::min(b->second, limit);
      if (seg_end <= cursor) return;
      // Hour labels carry no date, so the same hour of different days adds to one entry.
      auto& agg = series[b->first];
      if (row.used > 0) agg.used = sat::add(agg.used, piece(row.used, row.start, row.end, cursor, seg_end));
      if (row.run > 0) agg.run = sat::add(agg.run, piece(row.run, row.start, row.end, cursor, seg_end));
      // Holds only for the segment with the row's start, so a row over several buckets is counted
      // once. A row that began before the window adds seconds but no session or count.
      if (row.start >= from && row.start >= cursor && row.start < seg_end) {
        agg.sessions.insert(row.session_id);
        agg.count = sat::inc(agg.count);
      }
      cursor = seg_end;
      if (b->second >= limit) break;
    }
    return;
  }
  if (row.start < from || row.start >= end) return;
  auto const b = series_bucket_and_next(row.start, hourly, day_start_hour);
  if (!b) return;
  auto& agg = series[b->first];
  agg.used = sat::add(agg.used, std::max<std::int64_t>(row.used, 0));
  agg.run = sat::add(agg.run, std::max<std::int64_t>(row.run, 0));
  agg.sessions.insert(row.session_id);
  agg.count = sat::inc(agg.count);
}

std::vector<AppStatsSeriesPoint> to_points(Series const& series) {
  std::vector<AppStatsSeriesPoint> out;
  out.reserve(series.size());
  for (auto const& [label, agg] : series)
    out.push_back({label, agg.used, agg.run, sat::count32(agg.sessions.size())});
  return out;
}

Result<std::pair<std::vector<AppStatsSeriesPoint>, std::vector<AppStatsSeriesPoint>>> get_usage_series_pair(
    Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to,
    std::optional<std::pair<std::string, std::string>> const& app, std::uint32_t day_start_hour) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.id, au.session_id, au.source_used_time, au.source_run_time, au.start_time, "
                           "au.end_time FROM windowed_usage au "
                           "WHERE ?6 IS NULL OR (au.app_name = ?6 AND au.app_exec = ?7)", filter)));
  window::bind_window(st, from, to, filter);
  if (app) {
    st.bind(6, app->first);
    st.bind(7, app->second);
  } else {
    // A null ?6 makes the condition true for every row, which turns the program filter off.
    st.bind(6, std::nullopt);
    st.bind(7, std::nullopt);
  }
  // The curves are sums and sets, the same in any row order; unsorted rows
  // spare a sort of the whole period (they mostly come in start order from
  // the time-range index, which keeps the bucket look-up cheap).
  auto const end = window::exclusive_end(to);
  detail::RowReader const r(st);
  Series daily, hourly;
  UsageRow row;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    // Rows without a readable session id share the empty one, so together they count as one
    // session in a bucket.
    row.session_id = r.lenient_text("session_id").value_or("");
    row.used = r.lenient_i64("source_used_time").value_or(0);
    row.run = r.lenient_i64("source_run_time").value_or(0);
    row.start = r.lenient_i64("start_time").value_or(0);
    row.end = r.lenient_i64("end_time").value_or(0);
    add_usage_row_to_series(daily, row, from, end, false, day_start_hour);
    add_usage_row_to_series(hourly, row, from, end, true, day_start_hour);
  }
  return std::pair{to_points(daily), to_points(hourly)};
}

// Run time is summed over all rows of the view, but row_count takes only those that started inside
// the window. Category and executable are each the smallest value found for the name, so they may
// come from different rows.
Result<std::vector<AppRuntimeAggregate>> get_top_apps_by_run_time(Connection& c, std::int64_t from, std::int64_t to,
                                                                  std::uint32_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.app_name AS app_name, MIN(COALESCE(au.category, '')) AS category, "
                           "MIN(au.app_exec) AS app_exec, COALESCE(SUM(au.run_time), 0) AS run_time, "
                           "SUM(CASE WHEN au.start_time >= ?1 AND au.start_time < ?2 THEN 1 ELSE 0 END) AS row_count "
                           "FROM windowed_usage au GROUP BY au.app_name ORDER BY run_time DESC LIMIT ?6", AppStatsFilter{})));
  window::bind_window(st, from, to, AppStatsFilter{});
  st.bind(6, static_cast<std::int64_t>(limit));
  detail::RowReader const r(st);
  std::vector<AppRuntimeAggregate> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({r.lenient_text("app_name").value_or(""), r.lenient_text("category").value_or(""),
                   r.lenient_text("app_exec").value_or(""), r.lenient_i64("run_time").value_or(0),
                   r.lenient_i64("row_count").value_or(0)});
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_apps_by_used_time(Connection& c, std::int64_t from,
                                                                                   std::int64_t to,
                                                                                   std::uint32_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.app_name AS app_name, COALESCE(SUM(au.used_time), 0) AS total_secs "
                           "FROM windowed_usage au GROUP BY au.app_name ORDER BY total_secs DESC LIMIT ?6", AppStatsFilter{})));
  window::bind_window(st, from, to, AppStatsFilter{});
  st.bind(6, static_cast<std::int64_t>(limit));
  detail::RowReader const r(st);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.emplace_back(r.lenient_text("app_name").value_or(""), r.lenient_i64("total_secs").value_or(0));
  }
  return out;
}

// Gives one entry per day, program name and category of a member. The limit cuts the sorted list,
// newest day first, so the oldest days are lost first; it counts entries, not days.
Result<std::vector<MemberAppUsageDaily>> get_member_app_usage_daily(Connection& c, std::string const& member_id,
                                                                    std::int64_t from, std::int64_t to,
                                                                    std::uint32_t day_start_hour, std::size_t limit) {
  AppStatsFilter filter;
  filter.member_id = member_id;
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.app_name, au.category, au.session_id, au.source_used_time, "
                           "au.source_run_time, au.start_time, au.end_time FROM windowed_usage au "
                           "ORDER BY au.start_time ASC, au.id ASC", filter)));
  window::bind_window(st, from, to, filter);
  auto const end = window::exclusive_end(to);
  std::map<std::pair<std::string, std::optional<std::string>>, Series> groups;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    // Columns are read by position here, so the numbers below must follow the SELECT list.
    auto const text_or_empty = [&](int col) {
      return st.column_type(col) == ColumnType::Text ? st.text(col) : std::string();
    };
    auto const int_or_zero = [&](int col) { return st.column_type(col) == ColumnType::Integer ? st.int64(col) : 0; };
    std::optional<std::string> category;
    if (st.column_type(1) == ColumnType::Text) category = st.text(1);
    UsageRow const row{text_or_empty(2), int_or_zero(3), int_or_zero(4), int_or_zero(5), int_or_zero(6)};
    add_usage_row_to_series(groups[{text_or_empty(0), category}], row, from, end, false, day_start_hour);
  }
  std::vector<MemberAppUsageDaily> out;
  // agg.count is the number of rows started that day: with days starting at midnight, a row from
  // 23:30 to 00:30 gives 1 on the first day and 0 on the second, though its seconds go to both.
  for (auto const& [key, days] : groups)
    for (auto const& [day, agg] : days) out.push_back({day, key.first, key.second, agg.used, agg.count});
  // Day labels are zero-padded from year to day, so comparing the texts compares the dates.
  // Entries equal in all three keys keep the map's order, a missing category first.
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) {
    if (a.day != b.day) return a.day > b.day;
    if (a.total_seconds != b.total_seconds) return a.total_seconds > b.total_seconds;
    return a.app_name < b.app_name;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace veradazud_db::usage::series
