#include "veradazud_db/usage/window.hpp"

#include <limits>

namespace veradazud_db::usage::window {

namespace {

// A row of an older kind of session names the session by its decimal id; it
// is looked up that way only when no running session has that id as text.
constexpr std::string_view SESSION_JOINS = R"sql(
  LEFT JOIN sessions runtime_session ON runtime_session.runtime_session_id = au.session_id
  LEFT JOIN sessions legacy_session ON runtime_session.id IS NULL
       AND au.session_id <> '' AND au.session_id NOT GLOB '*[^0-9]*'
       AND legacy_session.id = CAST(au.session_id AS INTEGER))sql";
constexpr std::string_view CASHIER_CONDITION =
    "(?3 IS NULL OR COALESCE(runtime_session.cashier_id, legacy_session.cashier_id) = ?3)";

constexpr std::string_view HEAD = R"sql(WITH eligible_usage AS (
  SELECT au.id AS id, au.t AS t, au.session_id AS session_id, au.member_id AS member_id,
         au.mac_address AS mac_address, au.app_id AS app_id,
         au.run_time AS source_run_time, au.used_time AS source_used_time,
         au.start_time AS start_time, au.end_time AS end_time, au.is_unknown AS is_unknown,
         COALESCE(NULLIF(a.display_name, ''), a.app_name) AS app_name,
         a.app_exec AS app_exec, a.app_title AS app_title, a.category AS category,
         CASE WHEN au.end_time > au.start_time THEN au.end_time - au.start_time ELSE 1 END AS row_duration,
         CASE WHEN au.end_time > au.start_time THEN MAX(au.start_time, ?1) - au.start_time ELSE 0 END
           AS overlap_start_offset,
         CASE WHEN au.end_time > au.start_time THEN MIN(au.end_time, ?2) - au.start_time ELSE 1 END
           AS overlap_end_offset
  FROM app_usage au
  INNER JOIN apps a ON a.id = au.app_id)sql";

constexpr std::string_view CONDITIONS = R"sql(
  WHERE ?1 < ?2
    AND a."ignore" = 0 AND a."drop" = 0
    AND au.start_time < ?2
    AND (au.end_time > ?1 OR (au.end_time <= au.start_time AND au.start_time >= ?1))
    AND )sql";

constexpr std::string_view TAIL = R"sql(
    AND (?4 IS NULL OR au.member_id = ?4)
    AND (?5 IS NULL OR au.mac_address = ?5)
),
windowed_usage AS (
  SELECT id, t, session_id, member_id, mac_address, app_id, start_time, end_time, is_unknown,
         app_name, app_exec, app_title, category, source_run_time, source_used_time,
         MAX(start_time, ?1) AS window_start_time,
         CASE WHEN end_time > start_time THEN MIN(end_time, ?2 - 1) ELSE start_time END AS window_end_time,
         MAX(0, CAST(CAST(source_run_time AS REAL) * overlap_end_offset / row_duration AS INTEGER)
              - CAST(CAST(source_run_time AS REAL) * overlap_start_offset / row_duration AS INTEGER)) AS run_time,
         MAX(0, CAST(CAST(source_used_time AS REAL) * overlap_end_offset / row_duration AS INTEGER)
              - CAST(CAST(source_used_time AS REAL) * overlap_start_offset / row_duration AS INTEGER)) AS used_time
  FROM eligible_usage
))sql";

std::string build(bool cashier) {
  std::string s(HEAD);
  if (cashier) s += SESSION_JOINS;
  s += CONDITIONS;
  // Without a cashier filter no session is read: the rows are the same, and
  // the two look-ups per row are the larger part of the view's own cost.
  s += cashier ? CASHIER_CONDITION : std::string_view("?3 IS NULL");
  s += TAIL;
  return s;
}

}  // namespace

std::string const WINDOWED_USAGE = build(true);
std::string const WINDOWED_USAGE_ANY_CASHIER = build(false);

std::int64_t exclusive_end(std::int64_t to) {
  return to == std::numeric_limits<std::int64_t>::max() ? to : to + 1;
}

std::string statement(std::string_view select, veradazud_types::types::general::AppStatsFilter const& filter) {
  std::string s(filter.cashier_id ? WINDOWED_USAGE : WINDOWED_USAGE_ANY_CASHIER);
  s += "\n\n";
  s += select;
  return s;
}

void bind_window(Stmt& st, std::int64_t from, std::int64_t to,
                 veradazud_types::types::general::AppStatsFilter const& filter) {
  st.bind(1, from);
  st.bind(2, exclusive_end(to));
  st.bind(3, filter.cashier_id);
  st.bind(4, filter.member_id);
  st.bind(5, filter.mac);
}

}  // namespace veradazud_db::usage::window
