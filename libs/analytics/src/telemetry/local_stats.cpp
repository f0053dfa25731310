// The owner's local statistics overview.

#include "veradazud_server/models/telemetry/local_stats.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/telemetry/usage_window.hpp"

namespace veradazud_server::models::telemetry {

namespace tt = veradazud_types::types::telemetry;
namespace analytics = veradazud_server::models::analytics;
using Date = std::chrono::year_month_day;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Malformed dates, failed day arithmetic and failed local time conversion share this one text, so
// a caller cannot tell them apart by it.
constexpr char DATE_RANGE_ERROR[] = "dateRange";
// Thirty spans of 86,400 seconds, counted back from the present moment and not from a calendar
// day.
constexpr std::int64_t THIRTY_DAYS = 2'592'000;

// Empty when the local time cannot be converted, so callers test both ends of a range before using
// them.
std::optional<std::int64_t> at_hour(Date d, std::uint8_t h) { return veradazud_db::local_date_to_utc_timestamp(d, h, 0, 0); }

// The result has two layers, the query's success and the value's presence; a failure of either
// gives 0. The SQL must contain ?1 exactly when since is passed.
std::int64_t count_or_zero(veradazud_db::Connection& c, char const* sql, std::optional<std::int64_t> since = {}) {
  auto v = since ? c.query_int64(sql, *since) : c.query_int64(sql);
  return v && *v ? **v : 0;
}

// A strict "%Y-%m-%d": four digits, two, two, and a real date.
std::optional<Date> parse_day(std::string const& text) {
  // The length test comes first so that the fixed indexes here and below stay inside the string.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Signs and spaces are refused here, so " 024-01-05" fails although its length and dashes fit.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  return analytics::parse_date(text);
}

}  // namespace

// Builds two separate things: the report and campaign sales of one business day, then a weekday by
// hour matrix over the MATRIX_DAYS before today. Station sessions, completed console sessions and
// running consoles are first reduced to usage windows, which are then cut at full local hours and
// added up. A date, day arithmetic or prepare failure ends the call with an error.
Result<tt::LocalStatsOverview> build_local_stats_overview_with_console_runtime(
    veradazud_db::DbConn& db, std::optional<std::string> const& date, std::uint8_t day_start_hour,
    std::span<ConsoleRuntime const> consoles) {
  // Hours above 23 are treated as 23, so the day start is a valid clock hour.
  auto const h = std::min<std::uint8_t>(day_start_hour, 23);
  auto const now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto const today = analytics::business_date_for_epoch(now, h);
  if (!today) return {in_error, DATE_RANGE_ERROR};
  // Without a date the report covers yesterday. A given date moves only the report and the
  // campaign sales; the matrix below still ends at today.
  auto const day = date ? parse_day(*date) : analytics::add_days(*today, -1);
  if (!day) return {in_error, DATE_RANGE_ERROR};
  auto const next = analytics::add_days(*day, 1);
  if (!next) return {in_error, DATE_RANGE_ERROR};
  // With h = 6 the day runs from 06:00 to 06:00 on the next date. Both ends are converted from
  // local time instead of adding 86,400 seconds to the first.
  auto const start = at_hour(*day, h), end = at_hour(*next, h);
  if (!start || !end) return {in_error, DATE_RANGE_ERROR};

  tt::LocalStatsOverview out;
  // The report takes its own connection guard, so it is built before the block below takes one. No
  // currency is passed, which makes the report look for the period's most used one.
  auto report = build_period_report_with_console_runtime(db, "daily", analytics::date_text(*day), *start, *end,
                                                         std::nullopt, std::nullopt, consoles);
  if (!report) return {in_error, report.error()};
  out.yesterday = std::move(*report);

  // The matrix range is half-open and stops where today's business day starts, so today's
  // unfinished day does not lower the averages.
  auto const first = analytics::add_days(*today, -MATRIX_DAYS);
  if (!first) return {in_error, DATE_RANGE_ERROR};
  auto const m0 = at_hour(*first, h), m1 = at_hour(*today, h);
  if (!m0 || !m1) return {in_error, DATE_RANGE_ERROR};

  std::vector<UsageWindow> windows;
  // Device and start time identify a console session; the set keeps a completed session from being
  // counted again from the runtime list.
  std::set<std::pair<std::int64_t, std::int64_t>> completed_pairs;
  {
    // The guard lives to the end of this block, so the arithmetic on the windows runs without the
    // connection.
    auto guard = db.get_conn();
    auto& c = *guard;
    {
      // The left join keeps purchases without a matching package; they fall together under id 0
      // with an empty name.
      auto s = c.prepare(
          "SELECT COALESCE(p.id, 0) AS pid, COALESCE(p.name, ''), COUNT(*), COALESCE(SUM(m.payment_minor), 0) "
          "FROM member_campaign_purchases m LEFT JOIN packages p ON p.id = m.package_id "
          "WHERE m.purchased_at >= ?1 AND m.purchased_at < ?2 GROUP BY pid ORDER BY SUM(m.payment_minor) DESC LIMIT 100");
      if (!s) return {in_error, s.error().message};
      s->bind(1, *start).bind(2, *end);
      for (auto row = s->step(); row && *row; row = s->step())
        out.campaign_sales_yesterday.push_back({s->int64(0), s->text(1), s->int64(2), s->int64(3)});
    }
    out.member_count = count_or_zero(c, "SELECT COUNT(*) FROM members WHERE active = 1");
    out.active_member_count_30d =
        count_or_zero(c, "SELECT COUNT(*) FROM members WHERE active = 1 AND last_seen >= ?1", now - THIRTY_DAYS);
    {
      // A session still open ends at now for this query. The two comparisons select sessions that
      // overlap the range, even if they began before it.
      auto s = c.prepare(
          "SELECT start_time, COALESCE(end_time, ?3) FROM sessions WHERE start_time < ?2 AND COALESCE(end_time, ?3) > ?1");
      if (!s) return {in_error, s.error().message};
      s->bind(1, *m0).bind(2, *m1).bind(3, now);
      for (auto row = s->step(); row && *row; row = s->step()) {
        auto const a = s->int64(0), b = s->int64(1);
        if (a < b) windows.push_back({a, b, b - a, 0});
      }
    }
    struct Completed {
      std::int64_t id, device, start, end, used;
    };
    std::vector<Completed> completed;
    {
      auto s = c.prepare(
          "SELECT cs.id, cs.device_id, cs.start_time, cs.end_time, cs.used_time FROM console_sessions cs JOIN consoles c "
          "ON c.id = cs.device_id WHERE cs.completed = 1 AND cs.end_time IS NOT NULL AND cs.end_time > cs.start_time "
          "AND cs.used_time > 0 AND cs.start_time < ?2 AND cs.end_time > ?1 AND COALESCE(c.is_table, 0) = 0");
      if (!s) return {in_error, s.error().message};
      s->bind(1, *m0).bind(2, *m1);
      for (auto row = s->step(); row && *row; row = s->step())
        completed.push_back({s->int64(0), s->int64(1), s->int64(2), s->int64(3), s->int64(4)});
    }
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> intervals;
    {
      // The session filters repeat those of the query above, so a change to one must be made in
      // the other. The ordering delivers a session's intervals by start time.
      auto s = c.prepare(
          "SELECT cs.id, cas.start_time, cas.end_time FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id "
          "JOIN console_alt_sessions cas ON cas.session_id = cs.id WHERE cs.completed = 1 AND cs.end_time IS NOT NULL "
          "AND cs.end_time > cs.start_time AND cs.used_time > 0 AND cs.start_time < ?2 AND cs.end_time > ?1 AND "
          "COALESCE(c.is_table, 0) = 0 AND cas.completed = 1 AND cas.end_time IS NOT NULL AND "
          "cas.end_time > cas.start_time ORDER BY cs.id, cas.start_time, cas.id");
      if (!s) return {in_error, s.error().message};
      s->bind(1, *m0).bind(2, *m1);
      for (auto row = s->step(); row && *row; row = s->step())
        intervals[s->int64(0)].emplace_back(s->int64(1), s->int64(2));
    }
    for (auto const& cs : completed) {
      completed_pairs.emplace(cs.device, cs.start);
      auto const it = intervals.find(cs.id);
      // Without an exact result the session becomes one window over its whole span. Its used time
      // is capped by the span: 5,000 used seconds in a 3,600 second session count as 3,600.
      auto exact = exact_console_usage_windows(it == intervals.end() ? std::vector<std::pair<std::int64_t, std::int64_t>>{}
                                                                     : it->second,
                                               cs.start, cs.end, cs.used);
      if (exact) {
        windows.insert(windows.end(), exact->begin(), exact->end());
      } else if (cs.start < cs.end && cs.used > 0) {
        windows.push_back({cs.start, cs.end, std::min(cs.used, cs.end - cs.start), 0});
      }
    }
  }
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (auto const& cr : consoles) {
    std::pair<std::int64_t, std::int64_t> const key{cr.device_id, cr.session_start};
    // The insert comes first, so a repeated runtime entry is dropped even when the database does
    // not know the session.
    if (!seen.insert(key).second || completed_pairs.contains(key)) continue;
    for (auto const& w : running_console_windows(cr.segments, cr.session_start, now)) windows.push_back(w);
  }

  // Seconds by the business weekday (row) and the local clock hour (column).
  std::array<std::array<std::int64_t, 24>, 7> seconds{};
  // Time after now has not been used yet, so windows are cut there if it comes before the range
  // end.
  auto const limit = std::min(*m1, now);
  for (auto const& w : windows) {
    auto const lo = std::max(w.start, *m0), hi = std::min(w.end, limit);
    for (std::int64_t t = lo; t < hi;) {
      std::time_t const tt_ = static_cast<std::time_t>(t);
      std::tm local{};
      // Ends only this window; the seconds already added stay and the next window is processed.
      if (localtime_r(&tt_, &local) == nullptr) break;
      auto const bday = analytics::business_date_for_epoch(t, h);
      if (!bday) break;
      // With h = 6, use at 02:00 on a Tuesday goes to Monday's row but stays in column 2.
      auto const row = analytics::weekday_from_monday(*bday);
      auto const col = std::min(local.tm_hour, 23);
      // At 10:59:30 the step is 3600 - 3540 - 30 = 30 seconds, or less if the window ends sooner.
      // The floor of 1 keeps the loop moving when a leap second makes the difference 0.
      auto const step = std::max<std::int64_t>(std::min<std::int64_t>(3600 - local.tm_min * 60 - local.tm_sec, hi - t), 1);
      auto& cell = seconds[row][static_cast<std::size_t>(col)];
      auto const add = w.allocated_seconds(t, t + step);
      // The sum stops at the largest value instead of overflowing.
      cell = add > 0 && cell > std::numeric_limits<std::int64_t>::max() - add ? std::numeric_limits<std::int64_t>::max()
                                                                               : cell + add;
      t += step;
    }
  }
  // Counts how often each weekday occurs in the range, as the divisor for its averages.
  std::array<std::int64_t, 7> days{};
  for (std::int64_t back = MATRIX_DAYS; back >= 1; --back)
    if (auto d = analytics::add_days(*today, -back)) ++days[analytics::weekday_from_monday(*d)];
  // A weekday that does not occur would otherwise cause a division by zero.
  for (auto& d : days) d = std::max<std::int64_t>(d, 1);

  out.weekday_hour_matrix.assign(7, std::vector<std::int64_t>(24, 0));
  std::array<double, 7> avg_day{};
  std::array<double, 24> avg_hour{};
  for (std::size_t r = 0; r < 7; ++r) {
    std::int64_t row_sum = 0;
    for (std::size_t col = 0; col < 24; ++col) {
      // Both divisions round down: 7,199 seconds over 4 days give 119 minutes, then 29.
      out.weekday_hour_matrix[r][col] = (seconds[r][col] / 60) / days[r];
      row_sum += seconds[r][col];
    }
    // Works from the raw seconds, so the fractions dropped in the matrix cells still count here.
    avg_day[r] = static_cast<double>(row_sum) / 60.0 / static_cast<double>(days[r]);
  }
  for (std::size_t col = 0; col < 24; ++col) {
    double sum = 0;
    // Uses the rounded cells, unlike the weekday averages, so the hour choice agrees with the
    // matrix shown.
    for (std::size_t r = 0; r < 7; ++r) sum += static_cast<double>(out.weekday_hour_matrix[r][col]);
    avg_hour[col] = sum / 7.0;
  }
  auto const less = [](double a, double b) { return std::strong_order(a, b) < 0; };
  double top = 0;
  for (auto v : avg_hour)
    if (less(top, v)) top = v;
  if (top > 0) {
    std::size_t busiest = 0;
    // On a tie the later hour wins, because an equal value also replaces the current one.
    for (std::size_t col = 0; col < 24; ++col)
      if (!less(avg_hour[col], avg_hour[busiest])) busiest = col;
    std::optional<std::size_t> quietest;
    // Hours below 5% of the peak do not qualify: with a peak of 40 minutes the average must reach
    // 2. On a tie the earlier hour stays.
    for (std::size_t col = 0; col < 24; ++col)
      if (avg_hour[col] >= 0.05 * top && (!quietest || less(avg_hour[col], avg_hour[*quietest]))) quietest = col;
    out.busiest_hour = static_cast<std::uint8_t>(busiest);
    if (quietest) out.quietest_hour = static_cast<std::uint8_t>(*quietest);
  }
  if (std::any_of(avg_day.begin(), avg_day.end(), [](double v) { return v > 0; })) {
    std::size_t busiest = 0;
    for (std::size_t r = 0; r < 7; ++r)
      if (!less(avg_day[r], avg_day[busiest])) busiest = r;
    std::optional<std::size_t> quietest;
    // Weekdays without use are passed over. The enclosing test found a positive average, so a
    // quietest day exists when it is read below.
    for (std::size_t r = 0; r < 7; ++r)
      if (avg_day[r] > 0 && (!quietest || less(avg_day[r], avg_day[*quietest]))) quietest = r;
    // The row index 0 to 6 becomes a weekday number from 1 to 7, with Monday as 1.
    out.busiest_weekday = static_cast<std::uint8_t>(busiest + 1);
    out.quietest_weekday = static_cast<std::uint8_t>(*quietest + 1);
  }
  out.matrix_days = MATRIX_DAYS;
  return out;
}

}  // namespace veradazud_server::models::telemetry
