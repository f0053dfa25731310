// The daily series of the session statistics.

#include "veradazud_db/sessions/daily_series.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::sessions::daily_series {

using veradazud_types::in_error;

// Expects day, seconds and count in columns 0 to 2. A NULL sum becomes 0, but a missing day or a
// count that does not fit 32 bits is an error, so that no wrong number enters the series.
Result<SessionDay> map_session_day(Stmt const& row) {
  if (row.is_null(0)) return {in_error, std::string("session day: the day is NULL")};
  SessionDay d;
  d.day = row.text(0);
  d.total_seconds = row.is_null(1) ? 0 : row.int64(1);
  auto const n = row.int64(2);
  if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return {in_error, "session day: the count " + std::to_string(n) + " is out of range"};
  d.sessions = static_cast<std::uint32_t>(n);
  return d;
}

// Groups closed sessions by the local day of their start. Days without sessions are absent, not
// zero. A filter bound as NULL switches itself off in the query.
Result<std::vector<SessionDay>> session_days(Connection& c, SeriesFilter const& f) {
  auto st = c.prepare(
      "SELECT date(start_time, 'unixepoch', 'localtime', ?1) AS day, "
      "SUM(COALESCE(duration_minutes, 0) * 60), COUNT(*) FROM sessions "
      "WHERE is_open = 0 AND start_time >= ?2 AND start_time < ?3 "
      "AND (?4 IS NULL OR cashier_id = ?4) AND (?5 IS NULL OR member_id = ?5) AND (?6 IS NULL OR mac = ?6) "
      "GROUP BY day ORDER BY day ASC");
  if (!st) return {in_error, st.error().message};
  // Shifts the local time before the date is taken. With -21600 seconds, a session starting at
  // 05:59 belongs to the previous day and one at 06:00 to its own.
  st->bind(1, std::to_string(f.day_offset_seconds) + " seconds");
  st->bind(2, f.from);
  st->bind(3, f.to);
  st->bind(4, f.cashier_id);
  st->bind(5, f.member_id);
  st->bind(6, f.mac);
  std::vector<SessionDay> out;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    auto d = map_session_day(*st);
    if (!d) return {in_error, d.error()};
    out.push_back(std::move(*d));
  }
  return out;
}

// Takes an inclusive range, unlike session_days, and gives an empty list when it is reversed.
Result<std::vector<std::pair<std::string, std::uint32_t>>> daily_closed_session_counts(Connection& c, std::int64_t from,
                                                                                     std::int64_t to,
                                                                                     std::uint8_t day_start_hour) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  if (to < from) return out;
  SeriesFilter f;
  f.from = from;
  // The series' end is exclusive; the last second of the range stays in.
  f.to = to == std::numeric_limits<std::int64_t>::max() ? to : to + 1;
  // Hours above 23 are treated as 23; a day starting at 6 gives -21600.
  f.day_offset_seconds = -3600 * static_cast<std::int64_t>(std::min<std::uint8_t>(day_start_hour, 23));
  auto days = session_days(c, f);
  if (!days) return {in_error, days.error()};
  out.reserve(days->size());
  for (auto& d : *days) out.emplace_back(std::move(d.day), d.sessions);
  return out;
}

}  // namespace veradazud_db::sessions::daily_series
