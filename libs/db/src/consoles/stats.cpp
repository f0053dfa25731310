// Console statistics of the reports screen: takings, play time, utilisation
// and extra equipment per console over a period, and a series of play
// seconds and session starts per business day.
//
// Three queries whatever the size of the archive (consoles, the play
// segments of the selected sessions, the selected sessions with their ledger
// revenue); the grouping and the cutting at business-day boundaries happen
// in memory. Arithmetic saturates instead of failing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>

#include "local_time_zone.hpp"
#include "row_reader.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::consoles::queries {

using detail::err;
using detail::RowReader;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;
using veradazud_types::types::insight::ConsoleUsageRow;
using veradazud_types::types::insight::DailyDataPoint;
namespace periods = veradazud_db::transactions::queries;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
// Instants beyond the years 0 to 9999 have no business day.
constexpr std::int64_t FIRST_INSTANT = -62167219200;  // 0000-01-01
constexpr std::int64_t LAST_INSTANT = 253402300799;   // 9999-12-31 23:59:59

struct ConsoleStatsAggregate {
  std::int64_t revenue = 0;
  std::int64_t duration = 0;
  std::int64_t equipment = 0;
  std::uint32_t sessions = 0;
};

struct ConsoleDailyAggregate {
  std::int64_t seconds = 0;
  std::uint32_t sessions = 0;
};

// Business days by their day number since the epoch (ascending like their
// "YYYY-MM-DD" text).
using DailySeries = std::map<std::int64_t, ConsoleDailyAggregate>;
using Segment = std::pair<std::int64_t, std::int64_t>;

std::uint32_t count_up(std::uint32_t n) { return n == U32_MAX ? n : n + 1; }

// Selected sessions: completed, of a non-table console, and either begun in
// [?1, ?2) or overlapping [?1, ?3) with a positive length.
constexpr char SESSION_FILTER[] =
    " FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id "
    "WHERE cs.completed = 1 AND COALESCE(c.is_table, 0) = 0 AND ("
    "(cs.start_time >= ?1 AND cs.start_time < ?2) OR "
    "(?1 < ?3 AND COALESCE(cs.end_time, cs.start_time) > cs.start_time AND cs.start_time < ?3 "
    "AND COALESCE(cs.end_time, cs.start_time) > ?1))";

// The share of `used` seconds, spread evenly over [start, end), that falls in
// [a, b). Both terms are floors of one scale, so the shares of adjacent
// windows add up exactly to the share of their union.
std::int64_t allocated_console_duration(std::int64_t used, std::int64_t start, std::int64_t end, std::int64_t a,
                                        std::int64_t b) {
  if (used <= 0 || end <= start || b <= a) return 0;
  using I = __int128;
  I const span = I(end) - I(start);
  I const hi = I(used) * (I(b) - I(start)) / span;
  I const lo = I(used) * (I(a) - I(start)) / span;
  I const d = hi - lo;
  if (d > I(I64_MAX)) return I64_MAX;
  if (d < I(std::numeric_limits<std::int64_t>::min())) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The segments clipped to the session and to each other, kept only when
// they add up to exactly `used` seconds; otherwise nothing, and the session
// falls back to the even spread.
std::optional<std::vector<Segment>> normalize_exact_console_segments(std::vector<Segment> segments,
                                                                     std::int64_t start, std::int64_t end,
                                                                     std::int64_t used) {
  if (start >= end || used <= 0 || segments.empty()) return std::nullopt;
  std::sort(segments.begin(), segments.end());
  std::vector<Segment> kept;
  std::int64_t cursor = start;
  std::int64_t total = 0;
  for (auto const& [s, e] : segments) {
    auto const b = std::max({s, start, cursor});
    auto const f = std::min(e, end);
    if (b >= f) continue;
    total = saturating_add(total, f - b);
    kept.emplace_back(b, f);
    cursor = f;
  }
  if (total != used) return std::nullopt;
  return kept;
}

struct BusinessDay {
  std::int64_t day = 0;       // days since the epoch
  std::int64_t boundary = 0;  // the instant the next business day begins
};

// The business day of an instant and the start of the next one.
std::optional<BusinessDay> console_business_day_bucket(date::time_zone const* zone, std::int64_t instant,
                                                       std::uint32_t hour) {
  hour = std::min<std::uint32_t>(hour, 23);
  if (instant < FIRST_INSTANT || instant > LAST_INSTANT) return std::nullopt;
  auto const local = detail::utc_to_local_in(zone, instant);
  std::chrono::sys_days day{local.date};
  if (local.second_of_day / 3600 < static_cast<std::int64_t>(hour)) day -= std::chrono::days{1};
  std::chrono::year_month_day const next{day + std::chrono::days{1}};
  if (!next.ok() || int(next.year()) > 9999) return std::nullopt;
  auto const boundary = detail::local_to_utc_in(zone, next, hour, 0, 0);
  if (!boundary || *boundary <= instant) return std::nullopt;
  return BusinessDay{day.time_since_epoch().count(), *boundary};
}

struct SeriesWindow {
  std::int64_t from = 0;
  std::int64_t to_excl = 0;
  std::int64_t clip_end = 0;
  std::uint32_t hour = 0;
  date::time_zone const* zone = nullptr;
};

// Sessions come in start order, so most instants fall in the business day
// looked up last: it is kept with its first instant, and the zone is asked
// again only for an instant outside it.
class BusinessDayCache {
 public:
  explicit BusinessDayCache(SeriesWindow const& w) : w_(w) {}

  std::optional<BusinessDay> at(std::int64_t instant) {
    if (last_ && first_ <= instant && instant < last_->boundary) return last_;
    auto const found = console_business_day_bucket(w_.zone, instant, w_.hour);
    last_.reset();
    if (!found) return std::nullopt;
    std::chrono::year_month_day const day{std::chrono::sys_days{std::chrono::days{found->day}}};
    auto const first = detail::local_to_utc_in(w_.zone, day, w_.hour, 0, 0);
    if (first && *first <= instant) {
      last_ = found;
      first_ = *first;
    }
    return found;
  }

 private:
  SeriesWindow const& w_;
  std::optional<BusinessDay> last_;
  std::int64_t first_ = 0;
};

// Cuts [a, b) at business-day boundaries and hands each piece to add(day, begin, end).
template <class Add>
void cut_by_business_day(BusinessDayCache& days, std::int64_t a, std::int64_t b, Add&& add) {
  auto point = a;
  while (point < b) {
    auto const bucket = days.at(point);
    if (!bucket) return;
    auto const piece_end = std::min(bucket->boundary, b);
    add(bucket->day, point, piece_end);
    point = piece_end;
    if (bucket->boundary >= b) return;
  }
}

void add_console_session_to_daily_series(DailySeries& series, SeriesWindow const& w, BusinessDayCache& days,
                                         std::int64_t start,
                                         std::int64_t end, std::int64_t used,
                                         std::optional<std::vector<Segment>> const& segments) {
  if (w.from <= start && start < w.to_excl) {
    if (auto const bucket = days.at(start)) {
      auto& d = series[bucket->day];
      d.sessions = count_up(d.sessions);
    }
  }
  if (start >= end || used <= 0) return;
  if (!segments) {
    cut_by_business_day(days, std::max(w.from, start), std::min(end, w.clip_end),
                        [&](std::int64_t day, std::int64_t a, std::int64_t b) {
                          auto& d = series[day];
                          d.seconds = saturating_add(d.seconds, allocated_console_duration(used, start, end, a, b));
                        });
    return;
  }
  for (auto const& [s, e] : *segments) {
    cut_by_business_day(days, std::max(w.from, s), std::min(e, w.clip_end),
                        [&](std::int64_t day, std::int64_t a, std::int64_t b) {
                          auto& d = series[day];
                          d.seconds = saturating_add(d.seconds, b - a);
                        });
  }
}

std::string day_text(std::int64_t day) {
  std::chrono::year_month_day const ymd{std::chrono::sys_days{std::chrono::days{day}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

struct ConsoleEntry {
  std::int64_t id = 0;
  std::string name;
  std::string console_type;
};

Result<std::vector<ConsoleEntry>> list_stat_consoles(Connection& c) {
  auto st = c.prepare("SELECT id, name, console_type FROM consoles WHERE COALESCE(is_table, 0) = 0 ORDER BY id");
  if (!st) return {in_error, err(st.error())};
  std::vector<ConsoleEntry> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    RowReader const r(*st);
    ConsoleEntry e;
    VZ_READ_INTO(e.id, r.i64("id"));
    VZ_READ_INTO(e.name, r.text("name"));
    VZ_READ_INTO(e.console_type, r.text("console_type"));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::unordered_map<std::int64_t, std::vector<Segment>>> load_segments(Connection& c, SeriesWindow const& w) {
  auto st = c.prepare(
      std::string("SELECT a.session_id, a.start_time, a.end_time FROM console_alt_sessions a WHERE a.completed = 1 "
                  "AND a.end_time IS NOT NULL AND a.end_time > a.start_time AND a.session_id IN (SELECT cs.id") +
      SESSION_FILTER + ") ORDER BY a.session_id, a.start_time, a.id");
  if (!st) return {in_error, err(st.error())};
  st->bind_all(w.from, w.to_excl, w.clip_end);
  std::unordered_map<std::int64_t, std::vector<Segment>> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    RowReader const r(*st);
    VZ_TRY_ASSIGN(session, r.i64("session_id"));
    VZ_TRY_ASSIGN(s, r.i64("start_time"));
    VZ_TRY_ASSIGN(e, r.i64("end_time"));
    out[session].emplace_back(s, e);
  }
  return out;
}

struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

Result<Period> resolve_period(StatsFilter const& f, std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(range, periods::resolve_stats_range(f, week_start, day_start_hour));
  return Period{range.first, range.second};
}

}  // namespace

Result<ConsoleStats> get_console_stats(Connection& c, StatsFilter const& filter, std::uint32_t week_start,
                                       std::uint32_t day_start_hour) {
  return get_console_stats_at(c, filter, week_start, day_start_hour, veradazud_types::time::now_secs());
}

Result<ConsoleStats> get_console_stats_at(Connection& c, StatsFilter const& filter, std::uint32_t week_start,
                                          std::uint32_t day_start_hour, std::int64_t now) {
  VZ_TRY_ASSIGN(period, resolve_period(filter, week_start, day_start_hour));
  SeriesWindow w;
  w.from = period.from;
  w.to_excl = saturating_add(period.to, 1);
  w.clip_end = saturating_add(std::min(period.to, now), 1);
  w.hour = std::min<std::uint32_t>(day_start_hour, 23);
  w.zone = detail::process_time_zone();
  auto const span = std::max<std::int64_t>(saturating_sub(w.clip_end, w.from), 1);

  VZ_TRY_ASSIGN(consoles, list_stat_consoles(c));
  std::unordered_map<std::int64_t, ConsoleStatsAggregate> aggregates;
  DailySeries series;
  BusinessDayCache days(w);

  if (w.from < w.to_excl) {
    VZ_TRY_ASSIGN(segments, load_segments(c, w));
    auto st = c.prepare(std::string(
                            "SELECT cs.id, cs.device_id, cs.start_time, COALESCE(cs.end_time, cs.start_time) AS "
                            "end_time, cs.used_time, (SELECT COALESCE(SUM(CASE WHEN t.is_refund = 1 THEN -t.amount "
                            "ELSE t.amount END), 0) FROM transactions t WHERE t.session_id = cs.id AND "
                            "t.transaction_type = 'consoles' AND t.deleted = 0) AS revenue, cs.controller_charge") +
                        SESSION_FILTER + " ORDER BY cs.start_time ASC, cs.id ASC");
    if (!st) return {in_error, err(st.error())};
    st->bind_all(w.from, w.to_excl, w.clip_end);
    std::vector<Segment> none;
    for (;;) {
      auto has = st->step();
      if (!has) return {in_error, err(has.error())};
      if (!*has) break;
      RowReader const r(*st);
      VZ_TRY_ASSIGN(id, r.i64("id"));
      VZ_TRY_ASSIGN(device, r.i64("device_id"));
      VZ_TRY_ASSIGN(start, r.i64("start_time"));
      VZ_TRY_ASSIGN(end, r.i64("end_time"));
      VZ_TRY_ASSIGN(used_time, r.i64("used_time"));
      VZ_TRY_ASSIGN(revenue, r.i64("revenue"));
      VZ_TRY_ASSIGN(controller_charge, r.i64("controller_charge"));

      bool const started_in = w.from <= start && start < w.to_excl;
      std::int64_t const used = end <= start ? 0 : std::clamp<std::int64_t>(used_time, 0, end - start);
      std::vector<Segment> own;
      if (auto it = segments.find(id); it != segments.end()) {
        own = std::move(it->second);
        segments.erase(it);
      }
      auto const exact = normalize_exact_console_segments(std::move(own), start, end, used);
      std::int64_t duration = 0;
      if (exact) {
        for (auto const& [s, e] : *exact)
          duration = saturating_add(duration, std::max<std::int64_t>(0, std::min(e, w.clip_end) - std::max(s, w.from)));
      } else {
        duration = allocated_console_duration(used, start, end, std::max(w.from, start), std::min(end, w.clip_end));
      }
      auto& agg = aggregates[device];
      agg.duration = saturating_add(agg.duration, duration);
      if (started_in) {
        agg.revenue = saturating_add(agg.revenue, revenue);
        agg.sessions = count_up(agg.sessions);
        agg.equipment = saturating_add(agg.equipment, std::max<std::int64_t>(controller_charge, 0));
      }
      add_console_session_to_daily_series(series, w, days, start, end, used, exact);
    }
  }

  ConsoleStats out;
  out.consoles.reserve(consoles.size());
  for (auto& e : consoles) {
    ConsoleUsageRow row;
    row.console_id = e.id;
    row.name = std::move(e.name);
    row.device_type = std::move(e.console_type);
    if (auto it = aggregates.find(e.id); it != aggregates.end()) {
      row.session_count = it->second.sessions;
      row.total_revenue = it->second.revenue;
      row.total_duration = it->second.duration;
      row.equipment_amount = it->second.equipment;
    }
    auto const pct = static_cast<double>(std::max<std::int64_t>(row.total_duration, 0)) /
                     static_cast<double>(span) * 100.0;
    row.utilization_pct = std::clamp(pct, 0.0, 100.0);
    out.consoles.push_back(std::move(row));
  }
  std::sort(out.consoles.begin(), out.consoles.end(), [](ConsoleUsageRow const& a, ConsoleUsageRow const& b) {
    if (a.total_revenue != b.total_revenue) return a.total_revenue > b.total_revenue;
    return a.console_id < b.console_id;
  });
  out.total_consoles = static_cast<std::uint32_t>(std::min<std::size_t>(out.consoles.size(), U32_MAX));
  for (auto const& row : out.consoles) {
    out.total_revenue = saturating_add(out.total_revenue, row.total_revenue);
    out.total_duration = saturating_add(out.total_duration, row.total_duration);
    out.total_equipment = saturating_add(out.total_equipment, row.equipment_amount);
    auto const sum = static_cast<std::uint64_t>(out.total_sessions) + row.session_count;
    out.total_sessions = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, U32_MAX));
  }
  out.daily_series.reserve(series.size());
  for (auto const& [day, d] : series) out.daily_series.push_back(DailyDataPoint{day_text(day), d.seconds, d.sessions});
  return out;
}

}  // namespace veradazud_db::consoles::queries
