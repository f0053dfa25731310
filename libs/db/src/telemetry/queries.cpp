/*
 * Keeps a log of telemetry pushes, keyed in its queries by period type and metric date, and
 * answers from it what has been sent. record_push writes successes and failures alike; the readers
 * count only rows with ok = 1, so a failed push still shows as open.
 */
#include "veradazud_db/telemetry/queries.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "store_rows.hpp"

namespace veradazud_db::telemetry::queries {

namespace {

// Unix seconds; a clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_seconds() {
  auto const s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

Result<void> record_push(Connection& c, std::string_view period_type, std::string_view metric_date, bool ok,
                         std::optional<std::string_view> error) {
  VZ_DB_TRY(c.exec("INSERT OR REPLACE INTO telemetry_push_log (period_type, metric_date, pushed_at, ok, error) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   period_type, metric_date, now_seconds(), ok, error));
  return {};
}

Result<bool> is_period_pushed(Connection& c, std::string_view period_type, std::string_view metric_date) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COUNT(*) FROM telemetry_push_log WHERE period_type = ?1 "
                                    "AND metric_date = ?2 AND ok = 1",
                                    period_type, metric_date));
  return v.value_or(0) > 0;
}

// Fetches the pushed days between the smallest and largest date asked for, then checks each day
// exactly. With 01 and 03 asked and 01 and 02 pushed, only 03 returns. Dates compare as text, so
// they need a form that sorts by time, such as year-month-day.
Result<std::vector<std::string>> list_unpushed_dailies(Connection& c, std::span<std::string const> days) {
  if (days.empty()) return std::vector<std::string>{};
  auto const [lo, hi] = std::minmax_element(days.begin(), days.end());
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT metric_date FROM telemetry_push_log WHERE period_type = 'daily' "
                                        "AND ok = 1 AND metric_date BETWEEN ?1 AND ?2"));
  st.bind(1, *lo).bind(2, *hi);
  std::set<std::string, std::less<>> pushed;
  for (;;) {
    auto has = st.step();
    if (!has || !*has) break;
    if (st.column_type(0) == ColumnType::Text) pushed.insert(st.text(0));
  }
  std::vector<std::string> out;
  // Walks the caller's list, so its order and any repeated days are kept.
  for (auto const& d : days)
    if (!pushed.contains(d)) out.push_back(d);
  return out;
}

Result<std::optional<std::int64_t>> get_last_successful_push(Connection& c) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT MAX(pushed_at) FROM telemetry_push_log WHERE ok = 1"));
  return v;
}

}  // namespace veradazud_db::telemetry::queries
