/*
 * Computes the statistics of closed sessions whose start lies in a period: totals, splits by type,
 * hour and day, the busiest day and hour, a duration histogram with median and 90th percentile,
 * and station occupancy. get_session_stats resolves the period once and runs one query after
 * another on the same bounds, giving up at the first error. The grouped queries share each_row,
 * which binds the parameters and passes rows to a callback. The cashier, member and station filter
 * narrows the totals and the three splits, but not the histogram, the occupancy matrix or the
 * station count.
 */
#include "veradazud_db/sessions/session_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/sessions/occupancy.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace veradazud_db::sessions::queries {

namespace {

namespace insight = veradazud_types::types::insight;
using veradazud_types::in_error;
using veradazud_types::Result;

// The matching set: closed sessions of the period, narrowed by the filter's
// optional cashier (?3), member (?4) and station (?5).
constexpr char MATCHING[] =
    " FROM sessions WHERE is_open = 0 AND start_time >= ?1 AND start_time <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
    "AND (?4 IS NULL OR member_id = ?4) AND (?5 IS NULL OR mac = ?5)";
// The sessions of the period with a known length.
constexpr char TIMED[] =
    " FROM sessions WHERE is_open = 0 AND start_time >= ?1 AND start_time <= ?2 AND duration_minutes IS NOT NULL "
    "AND duration_minutes >= 0";

// Lower bounds of the seven bins in minutes. A bin ends just before the next bound, so 15 minutes
// falls into the second, and the last has no upper end. The CASE in session_duration_histogram
// repeats these numbers, so change both together.
constexpr std::uint16_t EDGES[] = {0, 15, 30, 60, 120, 180, 300};

// Saturates instead of failing: -5 becomes 0 and anything above 2^32 − 1 becomes that maximum.
// count_u32 is the strict counterpart.
std::uint32_t to_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Reads a count and reports an error when it does not fit, so a wrong number of sessions is never
// passed on as a clamped one.
Result<std::uint32_t> count_u32(Stmt const& st, int col) {
  auto const v = st.int64(col);
  if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return {in_error, "session statistics: the count " + std::to_string(v) + " is out of range"};
  return static_cast<std::uint32_t>(v);
}

// Runs sql with the period as ?1 and ?2 and the filter as ?3 to ?5, then calls on_row for the rows
// in turn. An error returned by on_row ends the walk and becomes the result.
template <class F>
Result<void> each_row(Connection& c, std::string const& sql, insight::StatsFilter const& f, std::int64_t from,
                      std::int64_t to, std::optional<std::string> const& extra, F&& on_row) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, st.error().message};
  st->bind(1, from);
  st->bind(2, to);
  // The histogram's SQL names just ?1 and ?2, so the filter has no say there.
  st->bind(3, f.cashier_id);
  st->bind(4, f.member_id);
  st->bind(5, f.mac);
  // Used by the daily series alone, whose SQL takes a date modifier as ?6.
  if (extra) st->bind(6, *extra);
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    if (auto r = on_row(*st); !r) return r;
  }
  return {};
}

// Linear interpolation between the ranks around position p, rounded half
// away from zero and held to 0 … 2^32 − 1.
std::uint32_t interpolated(std::map<std::int64_t, std::int64_t> const& kept, double p) {
  auto const lo = static_cast<std::int64_t>(std::floor(p));
  auto const hi = static_cast<std::int64_t>(std::ceil(p));
  auto const v = [&](std::int64_t r) {
    auto it = kept.find(r);
    // A rank that was not read counts as 0, which covers a second pass that ends before the
    // expected row.
    return it == kept.end() ? 0 : it->second;
  };
  // A whole-numbered position needs no interpolation. With one session p is 0, and its own
  // duration is the answer.
  if (lo == hi) return to_u32(std::max<std::int64_t>(v(lo), 0));
  // With durations 10, 20, 30 and 50, the median position is 1.5, which gives (30 - 20) * 0.5 + 20
  // = 25.
  double const x = static_cast<double>(v(hi) - v(lo)) * (p - static_cast<double>(lo)) + static_cast<double>(v(lo));
  double const r = std::round(x);
  // Written as a negated comparison so that NaN ends up here too, along with zero and negative
  // values.
  if (!(r > 0)) return 0;
  // The bound is tested before the cast, because converting a double that does not fit the integer
  // type is undefined behaviour.
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

// Works in two passes over the same row set: the first counts per bin and yields n, the second
// reads sorted durations up to the ranks that the percentiles need.
Result<DurationHistogram> session_duration_histogram(Connection& c, std::int64_t from, std::int64_t to) {
  DurationHistogram h;
  // The bins are created up front, so bins without sessions still appear and a bin number from SQL
  // can serve as the index.
  for (std::size_t i = 0; i < 7; ++i) {
    insight::DurationBin b;
    b.from_min = EDGES[i];
    if (i + 1 < 7) b.to_min = EDGES[i + 1];
    h.bins.push_back(b);
  }
  insight::StatsFilter none;
  std::uint64_t n = 0;
  auto grouped = each_row(
      c,
      std::string("SELECT CASE WHEN duration_minutes < 15 THEN 0 WHEN duration_minutes < 30 THEN 1 "
                  "WHEN duration_minutes < 60 THEN 2 WHEN duration_minutes < 120 THEN 3 WHEN duration_minutes < 180 "
                  "THEN 4 WHEN duration_minutes < 300 THEN 5 ELSE 6 END AS bin, COUNT(*), "
                  "COALESCE(SUM(duration_minutes), 0), COALESCE(SUM(amount), 0)") +
          TIMED + " GROUP BY bin",
      none, from, to, std::nullopt, [&](Stmt const& st) -> Result<void> {
        auto const bin = st.int64(0);
        // Guards the vector index below; a row outside 0 to 6 would be skipped and left out of n.
        if (bin < 0 || bin > 6) return {};
        auto count = count_u32(st, 1);
        if (!count) return {in_error, count.error()};
        auto& b = h.bins[static_cast<std::size_t>(bin)];
        b.session_count = *count;
        // An oversized sum of minutes is clamped, while an oversized count above is an error.
        b.total_minutes = to_u32(st.int64(2));
        b.revenue_minor = st.int64(3);
        n += *count;
        return {};
      });
  if (!grouped) return {in_error, grouped.error()};
  // Must come before n - 1, which would wrap around for an unsigned zero. Median and 90th
  // percentile keep their initial values.
  if (n == 0) return h;
  // Only the ranks around the two positions are kept, read in one ordered
  // pass that stops after the highest of them.
  double const p50 = 0.5 * static_cast<double>(n - 1);
  // Positions count from 0, so the highest is n - 1. For four sessions this is 2.7, between ranks
  // 2 and 3; durations 30 and 50 there give 44.
  double const p90 = 0.9 * static_cast<double>(n - 1);
  std::int64_t const ranks[] = {static_cast<std::int64_t>(std::floor(p50)), static_cast<std::int64_t>(std::ceil(p50)),
                                static_cast<std::int64_t>(std::floor(p90)), static_cast<std::int64_t>(std::ceil(p90))};
  std::int64_t const last = std::max<std::int64_t>(*std::max_element(std::begin(ranks), std::end(ranks)), 0);
  std::map<std::int64_t, std::int64_t> kept;
  // Uses the same TIMED condition as the count, so that ranks 0 to n - 1 refer to the rows counted
  // above.
  auto st = c.prepare(std::string("SELECT duration_minutes") + TIMED + " ORDER BY duration_minutes ASC");
  if (!st) return {in_error, st.error().message};
  st->bind(1, from);
  st->bind(2, to);
  for (std::int64_t index = 0; index <= last; ++index) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    if (std::find(std::begin(ranks), std::end(ranks), index) != std::end(ranks)) kept[index] = st->int64(0);
  }
  h.median_min = interpolated(kept, p50);
  h.p90_min = interpolated(kept, p90);
  return h;
}

// Fills the whole result or returns the first error; partly gathered figures are not handed out.
Result<insight::SessionStats> get_session_stats(Connection& c, insight::StatsFilter const& filter,
                                                std::uint32_t week_start, std::uint32_t day_start_hour) {
  auto period = transactions::queries::resolve_stats_range(filter, week_start, day_start_hour);
  if (!period) return {in_error, period.error()};
  auto const [from, to] = *period;
  insight::SessionStats s;
  // Sessions without a duration are counted, but SUM and AVG skip them. Durations of 10, NULL and
  // 21 minutes give 3 sessions, 1860 seconds in total and an average of 930, so the average is not
  // total divided by count.
  auto totals = each_row(c,
                         std::string("SELECT COUNT(*), COALESCE(SUM(duration_minutes * 60), 0), "
                                     "CAST(COALESCE(ROUND(AVG(duration_minutes * 60)), 0) AS INTEGER)") +
                             MATCHING,
                         filter, from, to, std::nullopt, [&](Stmt const& st) -> Result<void> {
                           auto n = count_u32(st, 0);
                           if (!n) return {in_error, n.error()};
                           s.total_sessions = *n;
                           s.total_duration = st.int64(1);
                           s.avg_duration = st.int64(2);
                           return {};
                         });
  if (!totals) return {in_error, totals.error()};
  std::uint64_t kinds_total = 0;
  // The order of the CASE decides: a session with a member is 'Member' even if it is prepaid.
  auto kinds = each_row(c,
                        std::string("SELECT CASE WHEN member_id IS NOT NULL THEN 'Member' WHEN is_prepaid = 1 THEN "
                                    "'PrePaid' ELSE 'PostPaid' END AS kind, COALESCE(SUM(duration_minutes * 60), 0), "
                                    "COUNT(*)") +
                            MATCHING + " GROUP BY kind",
                        filter, from, to, std::nullopt, [&](Stmt const& st) -> Result<void> {
                          auto n = count_u32(st, 2);
                          if (!n) return {in_error, n.error()};
                          // The share stays 0.0 until the loop after the query, since the overall
                          // count is known only once the last group has been read.
                          s.by_type.push_back({st.text(0), st.int64(1), *n, 0.0});
                          kinds_total += *n;
                          return {};
                        });
  if (!kinds) return {in_error, kinds.error()};
  for (auto& k : s.by_type)
    k.percentage = kinds_total == 0 ? 0.0 : static_cast<double>(k.count) / static_cast<double>(kinds_total) * 100.0;
  // Groups by the local clock hour of the start, and a session's full duration goes to that hour.
  // Hours without sessions get no entry. The configured start of day plays no part here.
  auto hours = each_row(c,
                        std::string("SELECT CAST(strftime('%H', start_time, 'unixepoch', 'localtime') AS INTEGER) AS "
                                    "h, COALESCE(SUM(duration_minutes * 60), 0), COUNT(*)") +
                            MATCHING + " GROUP BY h ORDER BY h ASC",
                        filter, from, to, std::nullopt, [&](Stmt const& st) -> Result<void> {
                          auto n = count_u32(st, 2);
                          if (!n) return {in_error, n.error()};
                          s.by_hour.push_back({to_u32(st.int64(0)), st.int64(1), *n});
                          return {};
                        });
  if (!hours) return {in_error, hours.error()};
  // Caps the shift at 23 hours, so it stays below a full day.
  auto const h = std::min<std::uint32_t>(day_start_hour, 23);
  // Moves local time back by the day start before taking the date. With a day start of 6, a
  // session begun at 02:30 on 5 March counts for 4 March.
  auto days = each_row(c,
                       std::string("SELECT date(start_time, 'unixepoch', 'localtime', ?6) AS d, "
                                   "COALESCE(SUM(duration_minutes * 60), 0), COUNT(*)") +
                           MATCHING + " GROUP BY d ORDER BY d ASC",
                       filter, from, to, "-" + std::to_string(h) + " hours", [&](Stmt const& st) -> Result<void> {
                         auto n = count_u32(st, 2);
                         if (!n) return {in_error, n.error()};
                         s.daily_series.push_back({st.text(0), st.int64(1), *n});
                         return {};
                       });
  if (!days) return {in_error, days.error()};
  // Ties go to the later entry.
  std::optional<std::uint32_t> best;
  // The series is sorted by date, so >= picks the latest of equal days: counts 4, 7, 7 choose the
  // third. Without entries the busiest day stays unset.
  for (auto const& d : s.daily_series)
    if (!best || d.count >= *best) {
      best = d.count;
      s.busiest_day = d.date;
    }
  // Without the reset, hours would have to beat the busiest day's count, and often none would be
  // chosen.
  best.reset();
  for (auto const& hr : s.by_hour)
    if (!best || hr.count >= *best) {
      best = hr.count;
      s.busiest_hour = hr.hour;
    }
  auto histogram = session_duration_histogram(c, from, to);
  if (!histogram) return {in_error, histogram.error()};
  s.duration_histogram = std::move(histogram->bins);
  s.duration_median_min = histogram->median_min;
  s.duration_p90_min = histogram->p90_min;
  // The cap at 255 keeps the cast to 8 bits from wrapping, as 256 would turn into 0. It is a
  // separate limit from the 23 used for the daily series.
  auto matrix = session_occupancy_matrix(c, from, to, static_cast<std::uint8_t>(std::min<std::uint32_t>(day_start_hour, 255)));
  if (!matrix) return {in_error, matrix.error()};
  for (auto const& row : *matrix) s.occupancy_matrix.emplace_back(row.begin(), row.end());
  // Counts all rows of clients, whatever the period or filter.
  auto stations = c.query_int64("SELECT COUNT(*) FROM clients");
  if (!stations) return {in_error, stations.error().message};
  s.station_count = to_u32(stations->value_or(0));
  return s;
}

}  // namespace veradazud_db::sessions::queries
