// Station sessions spread over local wall-clock hours.

#include "veradazud_db/sessions/occupancy.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>

#include "local_clock.hpp"
#include "local_time_zone.hpp"
#include "store_rows.hpp"

namespace veradazud_db::sessions::queries {

namespace {

namespace insight = veradazud_types::types::insight;
using Int128 = __int128;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
// Moments whose local calendar day is taken: years 1 to 9999.
constexpr std::int64_t FIRST_MOMENT = -62135596800;
constexpr std::int64_t LAST_MOMENT = 253402300799;

// Sums and products are formed in 128 bits and cut back here, so an overflow ends at a 64-bit
// bound instead of being undefined.
std::int64_t clamp64(Int128 v) {
  if (v > I64_MAX) return I64_MAX;
  if (v < I64_MIN) return I64_MIN;
  return static_cast<std::int64_t>(v);
}
void add_sat(std::int64_t& acc, std::int64_t v) { acc = clamp64(static_cast<Int128>(acc) + v); }
void add_one_sat(std::uint32_t& acc) {
  if (acc < std::numeric_limits<std::uint32_t>::max()) ++acc;
}

// The local clock of moments in the process's zone, looked up once per report.
class Wall {
 public:
  Wall() : zone_(veradazud_db::detail::process_time_zone()) {}

  struct At {
    std::chrono::year_month_day date;
    std::uint32_t hour = 0;
    std::int64_t second_of_hour = 0;
  };
  // Empty for moments outside the supported years; the callers turn that into an invalid range
  // error.
  std::optional<At> at(std::int64_t t) const {
    if (t < FIRST_MOMENT || t > LAST_MOMENT) return std::nullopt;
    auto const lc = veradazud_db::detail::utc_to_local_in(zone_, t);
    return At{lc.date, static_cast<std::uint32_t>(lc.second_of_day / 3600), lc.second_of_day % 3600};
  }

  // Returns the local hour at t and the moment at which that hour's slice ends. At 14:20:30 the
  // clock is 1230 seconds into the hour, so the candidate is t + 2370, which is 15:00:00 unless
  // the offset changes in between.
  Result<std::pair<std::uint32_t, std::int64_t>> next_boundary(std::int64_t t) const {
    auto const here = at(t);
    if (!here || t > I64_MAX - 3600) return {in_error, std::string(INVALID_DATE_RANGE)};
    std::int64_t const candidate = t + 3600 - here->second_of_hour;
    auto const there = at(candidate);
    if (!there) return {in_error, std::string(INVALID_DATE_RANGE)};
    // The same hour number again: the clocks went back at `candidate`.
    if (there->hour == here->hour) return std::pair{here->hour, candidate};
    // The first second whose hour differs: `candidate` itself in ordinary
    // hours, the instant of the change when the offset moves by part of an
    // hour first.
    std::int64_t lo = t + 1;
    std::int64_t hi = candidate;
    // Binary search for the change of hour. The hour at hi differs from the one at t, and
    // everything before lo still has the same hour. Because lo begins at t + 1, the result is
    // later than t, which is what lets walk move forward.
    while (lo < hi) {
      std::int64_t const mid = lo + (hi - lo) / 2;
      auto const m = at(mid);
      if (!m) return {in_error, std::string(INVALID_DATE_RANGE)};
      if (m->hour == here->hour) lo = mid + 1;
      else hi = mid;
    }
    return std::pair{here->hour, lo};
  }

 private:
  date::time_zone const* zone_;
};

// Days since 1970-01-01 of the business day of a local clock.
std::int64_t business_day(Wall::At const& a, std::uint32_t h) {
  // Hours before the day's start belong to the day before: with h = 6, Tuesday 03:00 counts as
  // Monday.
  auto const day = std::chrono::sys_days(a.date).time_since_epoch().count();
  return a.hour < h ? day - 1 : day;
}
// Monday 0 to Sunday 6 of a day number (1970-01-01 was a Thursday).
std::size_t weekday_of(std::int64_t day) {
  // Day 0 gives 3, a Thursday. The remainder of a negative number is negative in C++, so day -4
  // gives -1 and is lifted to 6, a Sunday.
  auto r = (day + 3) % 7;
  if (r < 0) r += 7;
  return static_cast<std::size_t>(r);
}

// The part of `total` that falls in [a, b) of a session running over [s, u).
std::int64_t share(std::int64_t total, std::int64_t s, std::int64_t u, std::int64_t a, std::int64_t b) {
  // Subtracts two running totals instead of rounding each slice by itself, so adjoining slices add
  // up to the exact total: 100 over three equal slices gives 33, 33 and 34. The session must have
  // u > s, or the division is by zero.
  Int128 const span = static_cast<Int128>(u) - s;
  Int128 const upto_b = static_cast<Int128>(total) * (static_cast<Int128>(b) - s) / span;
  Int128 const upto_a = static_cast<Int128>(total) * (static_cast<Int128>(a) - s) / span;
  return clamp64(upto_b - upto_a);
}

// The busy seconds of a session: its billed minutes, capped by its span.
std::int64_t busy_total(std::int64_t s, std::int64_t u, std::int64_t minutes) {
  // A session billed for 90 minutes that ran for one hour counts 3600 seconds; negative minutes
  // count as 0.
  Int128 const billed = static_cast<Int128>(minutes) * 60;
  Int128 const span = static_cast<Int128>(u) - s;
  return std::max<std::int64_t>(clamp64(std::min(billed, span)), 0);
}

// Walks [a, f) hour slice by hour slice: visit(hour, business weekday, slice start, slice end).
template <class Visit>
Result<void> walk(Wall const& wall, std::uint32_t h, std::int64_t a, std::int64_t f, Visit visit) {
  // Slices end at a change of the local hour or at f, whichever comes first. An empty range visits
  // nothing. The first error stops the walk, with earlier slices already visited.
  while (a < f) {
    VZ_TRY_ASSIGN(hb, wall.next_boundary(a));
    auto const [hour, next] = hb;
    std::int64_t const b = std::min(next, f);
    // A slice must have a length, otherwise the loop would not end.
    if (b <= a) return {in_error, std::string(INVALID_DATE_RANGE)};
    auto const local = wall.at(a);
    if (!local) return {in_error, std::string(INVALID_DATE_RANGE)};
    visit(hour, weekday_of(business_day(*local, h)), a, b);
    if (next >= f) break;
    a = b;
  }
  return {};
}

// Turns the inclusive end into an exclusive one; at the 64-bit maximum there is no room to add 1.
std::int64_t window_end(std::int64_t to) { return to == I64_MAX ? to : to + 1; }

}  // namespace

Result<std::pair<std::uint32_t, std::int64_t>> wall_hour_and_next_boundary(std::int64_t t) {
  return Wall().next_boundary(t);
}

// Spreads each closed PC session over the weekday and hour cells it ran through. Each slice goes
// to the business day it falls in, so a session running past the day's start fills cells of two
// weekdays.
Result<OccupancyMatrix> session_occupancy_matrix(Connection& c, std::int64_t from, std::int64_t to,
                                                 std::uint8_t day_start_hour) {
  std::uint32_t const h = std::min<std::uint32_t>(day_start_hour, 23);
  std::int64_t const end = window_end(to);
  OccupancyMatrix out{};
  if (from >= end) return out;

  struct Cell {
    std::int64_t seconds = 0;
    std::int64_t money = 0;
    std::uint32_t starts = 0;
  };
  std::array<std::array<Cell, 24>, 7> cells{};
  Wall const wall;
  // Selects sessions that overlap the window, not only those that start in it. The condition
  // end_time > start_time also keeps the division in share valid.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT start_time, end_time, COALESCE(duration_minutes, 0), COALESCE(amount, 0) "
                                 "FROM sessions WHERE session_type = 'pc' AND is_open = 0 AND end_time > start_time "
                                 "AND COALESCE(duration_minutes, 0) > 0 AND start_time < ?1 AND end_time > ?2"));
  st.bind_all(end, from);
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(s, rows::int64(st, 0));
    VZ_TRY_ASSIGN(u, rows::int64(st, 1));
    VZ_TRY_ASSIGN(d, rows::int64(st, 2));
    VZ_TRY_ASSIGN(m, rows::int64(st, 3));
    std::int64_t const busy = busy_total(s, u, d);
    // A start is counted once, in the cell of the starting hour. A session begun before the window
    // adds time and money but no start.
    if (from <= s && s < end) {
      auto const local = wall.at(s);
      if (!local) return {in_error, std::string(INVALID_DATE_RANGE)};
      add_one_sat(cells[weekday_of(business_day(*local, h))][local->hour].starts);
    }
    auto spread = [&](std::uint32_t hour, std::size_t weekday, std::int64_t a, std::int64_t b) {
      auto& cell = cells[weekday][hour];
      // Shares are taken over the whole session from s to u, so the part outside the window is
      // left out instead of being pressed into the visible hours.
      add_sat(cell.seconds, share(busy, s, u, a, b));
      if (m >= 1) add_sat(cell.money, share(m, s, u, a, b));
    };
    VZ_TRY(walk(wall, h, std::max(s, from), std::min(u, end), spread));
  }
  for (std::size_t w = 0; w < 7; ++w) {
    for (std::size_t hour = 0; hour < 24; ++hour) {
      auto const& cell = cells[w][hour];
      auto& o = out[w][hour];
      o.revenue_minor = cell.money;
      // Seconds are summed before the division, so two sessions of 30 seconds in one cell make 1
      // minute.
      o.minutes = static_cast<std::uint32_t>(
          std::clamp<std::int64_t>(cell.seconds / 60, 0, std::numeric_limits<std::uint32_t>::max()));
      o.session_count = cell.starts;
    }
  }
  return out;
}

// Builds three things over one window: how long each local hour occurred, how much of it sessions
// were busy, and how many sessions started per business day.
Result<CompletedPcSessionReport> get_completed_pc_session_report(Connection& c, std::int64_t from, std::int64_t to,
                                                                 std::uint8_t day_start_hour) {
  std::uint32_t const h = std::min<std::uint32_t>(day_start_hour, 23);
  std::int64_t const end = window_end(to);
  CompletedPcSessionReport out;
  if (from >= end) return out;
  Wall const wall;

  auto window = [&](std::uint32_t hour, std::size_t, std::int64_t a, std::int64_t b) {
    add_sat(out.window_seconds_by_hour[hour], b - a);
  };
  // Walks the window itself, so hours skipped or repeated by a clock change are counted with their
  // real length.
  VZ_TRY(walk(wall, h, from, end, window));

  // The ordered map returns the days in ascending order; days without a start do not appear.
  std::map<std::int64_t, std::uint32_t> starts;  // business day → starts
  // Two kinds of rows qualify: sessions started in the window, even with no end or no billed time,
  // and billed ones that overlap it. The first kind may count only as a start.
  VZ_DB_TRY_ASSIGN(st, c.prepare(
                           "SELECT start_time, end_time, COALESCE(duration_minutes, 0) FROM sessions "
                           "WHERE session_type = 'pc' AND is_open = 0 AND ((start_time >= ?1 AND start_time < ?2) OR "
                           "(end_time > start_time AND COALESCE(duration_minutes, 0) > 0 AND start_time < ?2 AND "
                           "end_time > ?1)) ORDER BY start_time ASC, id ASC"));
  st.bind_all(from, end);
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(s, rows::int64(st, 0));
    VZ_TRY_ASSIGN(u, rows::opt_int64(st, 1));
    VZ_TRY_ASSIGN(d, rows::int64(st, 2));
    if (from <= s && s < end) {
      auto const local = wall.at(s);
      if (!local) return {in_error, std::string(INVALID_DATE_RANGE)};
      add_one_sat(starts[business_day(*local, h)]);
    }
    // Leaves out rows that matched only by their start, and guarantees the positive span that
    // share divides by.
    if (!u || d < 1 || s >= *u) continue;
    std::int64_t const busy = busy_total(s, *u, d);
    if (busy < 1) continue;
    auto spread = [&](std::uint32_t hour, std::size_t, std::int64_t a, std::int64_t b) {
      add_sat(out.busy_seconds_by_hour[hour], share(busy, s, *u, a, b));
    };
    VZ_TRY(walk(wall, h, std::max(s, from), std::min(*u, end), spread));
  }
  for (auto const& [day, n] : starts) out.daily_starts.emplace_back(veradazud_db::detail::day_text(day), n);
  return out;
}

}  // namespace veradazud_db::sessions::queries
