/*
 * Reads the session, pricing segment and price data for telemetry without changing any of it.
 * Sessions and segments come in two matching sets: runtime ones, whose session id has no row in
 * the sessions table, and archived ones, closed PC sessions that overlap a time window. Most
 * queries run through rows_of, which takes one function to bind parameters and one to turn a row
 * into a value. Column order in each SELECT must therefore match the order in which its mapping
 * reads.
 */
#include "veradazud_db/sessions/telemetry_extracts.hpp"

#include <limits>

#include "veradazud_db/connection.hpp"

namespace veradazud_db {

namespace {

using veradazud_types::in_error;

// Runs one statement and maps every row; the first failure is the answer.
template <class Row, class Bind, class Map>
veradazud_types::Result<std::vector<Row>> rows_of(Connection& c, char const* sql, Bind bind, Map map) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, st.error().message};
  // Binding has to happen before the first step, which starts the statement.
  bind(*st);
  std::vector<Row> out;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    out.push_back(map(*st));
  }
  return out;
}

// The closed station sessions of the window [?1, ?2).
#define VZ_ARCHIVED_WINDOW \
  "s.session_type = 'pc' AND s.is_open = 0 AND s.end_time > s.start_time AND s.start_time < ?2 AND s.end_time > ?1"

// Leaves out blank ids and ids that already have a row in sessions, so a session is not reported
// as both runtime and archived. The status is returned, not filtered on.
constexpr char RUNTIME_SESSIONS_SQL[] = R"sql(
SELECT r.mac_address, r.session_id, r.status, r.session_info_json
FROM client_runtime_sessions r
WHERE r.session_id IS NOT NULL AND TRIM(r.session_id) <> ''
  AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.runtime_session_id = r.session_id)
ORDER BY r.id
)sql";

// Applies the same split as the runtime sessions. EXISTS is used where a join would repeat a
// segment if several runtime rows shared its session id.
constexpr char RUNTIME_SEGMENTS_SQL[] = R"sql(
SELECT g.session_id, g.segment_start, g.segment_end
FROM session_pricing_segments g
WHERE EXISTS (SELECT 1 FROM client_runtime_sessions r WHERE r.session_id = g.session_id)
  AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.runtime_session_id = g.session_id)
ORDER BY g.session_id, g.segment_start, g.id
)sql";

// The window test is for overlap: with ?1 = 1000 and ?2 = 2000, a session from 900 to 1001 is in,
// while one ending at 1000 or starting at 2000 is out. A session also needs a positive duration or
// a segment of positive length; a segment without an end runs to the session's end.
constexpr char ARCHIVED_SESSIONS_SQL[] =
    "SELECT s.id, s.runtime_session_id, s.mac, s.start_time, s.end_time, COALESCE(s.duration_minutes, 0) "
    "FROM sessions s WHERE " VZ_ARCHIVED_WINDOW
    " AND (COALESCE(s.duration_minutes, 0) > 0 OR EXISTS (SELECT 1 FROM session_pricing_segments g "
    "WHERE g.session_id = s.runtime_session_id AND COALESCE(g.segment_end, s.end_time) > g.segment_start)) "
    "ORDER BY s.start_time, s.id";

// A segment's own MAC wins over the session's unless it is NULL or blank. The window selects
// sessions, not segments, so segments of a chosen session are returned even where they lie outside
// it, and their times are not clipped.
constexpr char ARCHIVED_SEGMENTS_SQL[] =
    "SELECT s.id, CASE WHEN g.client_mac IS NOT NULL AND TRIM(g.client_mac) <> '' THEN TRIM(g.client_mac) "
    "ELSE s.mac END, g.segment_start, COALESCE(g.segment_end, s.end_time) "
    "FROM sessions s JOIN session_pricing_segments g ON g.session_id = s.runtime_session_id WHERE " VZ_ARCHIVED_WINDOW
    " AND COALESCE(g.segment_end, s.end_time) > g.segment_start ORDER BY s.id, g.segment_start, g.id";

#undef VZ_ARCHIVED_WINDOW

// Newest first, so the limit keeps the most recent prices; sessions priced at zero are passed
// over.
constexpr char HOURLY_PRICES_SQL[] = R"sql(
SELECT hourly_price FROM sessions
WHERE session_type = 'pc' AND is_open = 0 AND start_time >= ?1 AND hourly_price > 0
ORDER BY start_time DESC, id DESC
LIMIT ?2
)sql";

constexpr char PRICE_INPUTS_SQL[] = R"sql(
SELECT duration_minutes, price_minor FROM pricing_plans
WHERE active = 1 AND deleted = 0 AND duration_minutes > 0 AND price_minor > 0
ORDER BY sort_order, id
)sql";

// Makes a binder for two integers as ?1 and ?2. They are captured by value, so the returned
// function does not depend on this call's arguments.
auto window(std::int64_t from, std::int64_t to) {
  return [from, to](Stmt& st) {
    st.bind(1, from);
    st.bind(2, to);
  };
}

}  // namespace

namespace sessions::queries {

veradazud_types::Result<std::vector<TelemetryRuntimePcSession>> list_telemetry_runtime_pc_sessions(Connection& c) {
  return rows_of<TelemetryRuntimePcSession>(c, RUNTIME_SESSIONS_SQL, [](Stmt&) {}, [](Stmt const& st) {
    return TelemetryRuntimePcSession{st.text(0), st.text(1), st.text(2), st.text(3)};
  });
}

veradazud_types::Result<std::vector<TelemetryArchivedPcSession>> list_telemetry_archived_pc_sessions(
    Connection& c, std::int64_t from, std::int64_t to) {
  // An archived session may lack a runtime id or a MAC, so both are read as optional.
  return rows_of<TelemetryArchivedPcSession>(c, ARCHIVED_SESSIONS_SQL, window(from, to), [](Stmt const& st) {
    return TelemetryArchivedPcSession{st.int64(0), st.opt_text(1), st.opt_text(2),
                                      st.int64(3), st.int64(4),    st.int64(5)};
  });
}

// Returns prices of closed PC sessions started at or after since. A limit of 0 still yields up to
// one price.
veradazud_types::Result<std::vector<std::int64_t>> list_recent_telemetry_hourly_prices(Connection& c,
                                                                                      std::int64_t since,
                                                                                      std::uint64_t limit) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The upper cap matters because a larger value would turn negative in the cast, and SQLite
  // treats a negative LIMIT as no limit.
  auto const n = static_cast<std::int64_t>(std::min(std::max<std::uint64_t>(limit, 1), MAX));
  // Here the window binder carries the start time and the row limit, not two times.
  return rows_of<std::int64_t>(c, HOURLY_PRICES_SQL, window(since, n), [](Stmt const& st) { return st.int64(0); });
}

}  // namespace sessions::queries

namespace session_pricing::queries {

veradazud_types::Result<std::vector<TelemetryRuntimePricingSegment>> list_telemetry_runtime_segments(Connection& c) {
  return rows_of<TelemetryRuntimePricingSegment>(c, RUNTIME_SEGMENTS_SQL, [](Stmt&) {}, [](Stmt const& st) {
    // The end stays optional, so a segment still running can be told from a finished one.
    return TelemetryRuntimePricingSegment{st.text(0), st.int64(1), st.opt_int64(2)};
  });
}

// Rows are ordered by session id, whereas the archived sessions come ordered by start time. Match
// the two lists by id, not by position.
veradazud_types::Result<std::vector<TelemetryArchivedPricingSegment>> list_telemetry_archived_segments(
    Connection& c, std::int64_t from, std::int64_t to) {
  return rows_of<TelemetryArchivedPricingSegment>(c, ARCHIVED_SEGMENTS_SQL, window(from, to), [](Stmt const& st) {
    return TelemetryArchivedPricingSegment{st.int64(0), st.opt_text(1), st.int64(2), st.int64(3)};
  });
}

}  // namespace session_pricing::queries

namespace pricing_plans::queries {

// Returns pairs of minutes and price from active, undeleted plans where both are positive. It has
// its own loop because it passes on the whole DbError, while rows_of keeps just the message.
veradazud_types::Result<std::vector<std::pair<std::int64_t, std::int64_t>>, DbError> list_telemetry_price_inputs(
    Connection& c) {
  auto st = c.prepare(PRICE_INPUTS_SQL);
  if (!st) return {in_error, st.error()};
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error()};
    if (!*has) break;
    out.emplace_back(st->int64(0), st->int64(1));
  }
  return out;
}

}  // namespace pricing_plans::queries

}  // namespace veradazud_db
