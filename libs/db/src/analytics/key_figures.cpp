// The key figures and top lists of the analytics. The busy time of a session
// is its billed (station) or recorded (console) used time, at most its wall
// time, spread evenly over the wall time; the part inside the window counts.

#include "veradazud_db/analytics/key_figures.hpp"

#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/usage/series.hpp"

namespace veradazud_db::analytics::queries {

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Fails on a negative value or one above the unsigned 32-bit limit instead of letting the cast
// wrap it into a plausible count.
Result<std::uint32_t> count_u32(Stmt const& st, int col) {
  VZ_TRY_ASSIGN(v, rows::int64(st, col));
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    return {in_error, "Integer " + std::to_string(v) + " out of range at index: " + std::to_string(col)};
  return static_cast<std::uint32_t>(v);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // An addition overflows only when both operands have the same sign, so the sign of `b` alone
  // tells which limit was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
  return r;
}

// The share of `used` (seconds, capped at the wall time) of the sessions that
// falls in [?1, ?2), with the session columns under `p`.
std::string busy_share(std::string const& p, std::string const& used) {
  // Negative use counts as 0 and use beyond the wall time as the wall time. The cast to REAL keeps
  // the division below from being cut to whole numbers too early.
  std::string const u = "CAST(MIN(MAX(" + used + ", 0), " + p + "end_time - " + p + "start_time) AS REAL)";
  // This is the divisor, so the calling query must keep end_time > start_time: SQLite gives NULL
  // for a division by zero, and SUM would silently skip that session.
  std::string const wall = "(" + p + "end_time - " + p + "start_time)";
  // Takes the use accrued up to the window's end minus the use accrued up to its start. A session
  // from 1000 to 2000 with 500 s of use and a window [1500, 3000) gives 500 - 250 = 250. Each
  // bound is truncated on its own, so adjacent windows meet at the same value and their shares add
  // up to the whole.
  return "COALESCE(SUM(MAX(0, CAST(" + u + " * (MIN(" + p + "end_time, ?2) - " + p + "start_time) / " + wall +
         " AS INTEGER) - CAST(" + u + " * (MAX(" + p + "start_time, ?1) - " + p + "start_time) / " + wall +
         " AS INTEGER))), 0)";
}

Result<SessionActivity> activity_of(Connection& c, std::string const& sql, std::int64_t from, std::int64_t end) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  // `end` is exclusive here, while the public functions take an inclusive `to`.
  st.bind(1, from).bind(2, end);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return SessionActivity{};
  VZ_TRY_ASSIGN(started, count_u32(st, 0));
  VZ_TRY_ASSIGN(busy, rows::int64(st, 1));
  return SessionActivity{started, busy};
}

Result<std::uint32_t> count_of(Connection& c, char const* sql) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::uint32_t{0};
  return count_u32(st, 0);
}

std::string collected_where() {
  // Continues a SELECT list and uses ?1 and ?2 for the period. Both ends are inclusive, so callers
  // bind `to` unchanged, without the step to an exclusive end that the session queries need.
  return " FROM transactions WHERE deleted = 0 AND " + transactions::collection::collection_row("payment_method") +
         " AND timestamp >= ?1 AND timestamp <= ?2";
}

// Refunds are subtracted, so this relies on refund rows holding a positive net_amount: a sale of
// 1000 and a refund of 300 give 700. Without rows the sum is 0, not NULL.
constexpr char SIGNED_NET[] = "COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0)";
constexpr char PC_COUNT[] = "SELECT COUNT(*) FROM clients";
// A console whose is_table is NULL counts as a console, the same rule the session query below
// applies.
constexpr char CONSOLE_COUNT[] = "SELECT COUNT(*) FROM consoles WHERE COALESCE(is_table, 0) = 0";

// Expects a bound statement with text in column 0 and an integer in column 1. The rows keep the
// order of the query.
Result<std::vector<std::pair<std::string, std::int64_t>>> text_sums(Stmt& st) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(name, rows::text(st, 0));
    VZ_TRY_ASSIGN(v, rows::int64(st, 1));
    out.emplace_back(std::move(name), v);
  }
  return out;
}

}  // namespace

Result<SessionActivity> get_completed_session_activity(Connection& c, std::int64_t from, std::int64_t to) {
  // Turns the inclusive last second into an exclusive end. At the signed limit adding 1 would
  // overflow, so the limit itself is kept.
  std::int64_t const end = to == I64_MAX ? I64_MAX : to + 1;
  // An empty or reversed window gives zeros without asking the database.
  if (from >= end) return SessionActivity{};
  // The text is built on the first call and reused, as only the bound window changes. The two
  // columns follow different rules: a session counts as started only if it began inside the
  // window, but gives busy time for any overlap. One that began earlier and runs into the window
  // therefore adds seconds and no start.
  static std::string const pc =
      "SELECT COALESCE(SUM(CASE WHEN start_time >= ?1 AND start_time < ?2 THEN 1 ELSE 0 END), 0), " +
      busy_share("", "COALESCE(duration_minutes, 0) * 60") +
      " FROM sessions WHERE session_type = 'pc' AND is_open = 0 AND end_time IS NOT NULL AND end_time > start_time "
      "AND COALESCE(duration_minutes, 0) > 0 AND start_time < ?2 AND end_time > ?1";
  // used_time goes in as seconds, without the factor 60 that the station minutes need. The inner
  // join also drops sessions whose console row no longer exists.
  static std::string const console =
      "SELECT COALESCE(SUM(CASE WHEN cs.start_time >= ?1 AND cs.start_time < ?2 THEN 1 ELSE 0 END), 0), " +
      busy_share("cs.", "cs.used_time") +
      " FROM console_sessions cs INNER JOIN consoles c ON c.id = cs.device_id WHERE cs.completed = 1 AND "
      "cs.end_time IS NOT NULL AND cs.end_time > cs.start_time AND COALESCE(cs.used_time, 0) > 0 AND "
      "COALESCE(c.is_table, 0) = 0 AND cs.start_time < ?2 AND cs.end_time > ?1";
  VZ_TRY_ASSIGN(a, activity_of(c, pc, from, end));
  VZ_TRY_ASSIGN(b, activity_of(c, console, from, end));
  // Widened to 64 bits before adding, so two large counts cannot wrap before the clamp below sees
  // them.
  std::uint64_t const started = std::uint64_t{a.started_count} + b.started_count;
  return SessionActivity{
      started > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(started),
      saturating_add(a.busy_seconds, b.busy_seconds)};
}

Result<OccupancyData> get_occupancy_data(Connection& c, std::int64_t from, std::int64_t to) {
  VZ_TRY_ASSIGN(act, get_completed_session_activity(c, from, to));
  VZ_TRY_ASSIGN(pcs, count_of(c, PC_COUNT));
  VZ_TRY_ASSIGN(consoles, count_of(c, CONSOLE_COUNT));
  // Minutes are cut only after both kinds of session are summed: 90 s on stations and 90 s on
  // consoles give 3 minutes, where cutting each first would give 2.
  return OccupancyData{act.busy_seconds / 60, pcs, consoles};
}

Result<AnalyticsKpisData> get_analytics_kpis_data(Connection& c, std::int64_t from, std::int64_t to) {
  AnalyticsKpisData out;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT ") + SIGNED_NET + collected_where()));
    st.bind(1, from).bind(2, to);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      VZ_TRY_ASSIGN(rev, rows::int64(st, 0));
      out.revenue_minor = rev;
    }
  }
  VZ_TRY_ASSIGN(act, get_completed_session_activity(c, from, to));
  out.session_count = act.started_count;
  out.busy_minutes = act.busy_seconds / 60;
  {
    // Hours are local time and are pooled over all days of the period: 500 taken at 14 h on each
    // of two days beats a single 800 at 20 h. Refunds lower the hour in which they were booked,
    // not the hour of the sale.
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT CAST(strftime('%H', datetime(timestamp, 'unixepoch', 'localtime')) AS INTEGER)" +
                             collected_where() +
                             " GROUP BY 1 ORDER BY SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount "
                             "END) DESC LIMIT 1"));
    st.bind(1, from).bind(2, to);
    VZ_DB_TRY_ASSIGN(has, st.step());
    // Unlike the plain sum above, a grouped query gives no row when nothing was collected;
    // peak_hour then keeps its default.
    if (has) {
      VZ_TRY_ASSIGN(hour, count_u32(st, 0));
      out.peak_hour = hour;
    }
  }
  VZ_TRY_ASSIGN(pcs, count_of(c, PC_COUNT));
  VZ_TRY_ASSIGN(consoles, count_of(c, CONSOLE_COUNT));
  out.pc_count = pcs;
  out.console_count = consoles;
  return out;
}

Result<std::int64_t> get_total_expenses(Connection& c, std::int64_t from, std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE created_at >= ?1 AND created_at <= ?2"));
  st.bind(1, from).bind(2, to);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::int64_t{0};
  return rows::int64(st, 0);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_expense_breakdown(Connection& c, std::int64_t from,
                                                                                std::int64_t to) {
  // Vendors are trimmed before grouping, so names that differ only in outer spaces share a line,
  // and blank or NULL ones fall under 'Unknown'. With more than 20 vendors the lines no longer add
  // up to get_total_expenses.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(NULLIF(TRIM(vendor), ''), 'Unknown') AS category, COALESCE(SUM(amount), 0) "
                           "AS total FROM expenses WHERE created_at >= ?1 AND created_at <= ?2 GROUP BY "
                           "COALESCE(NULLIF(TRIM(vendor), ''), 'Unknown') ORDER BY total DESC LIMIT 20"));
  st.bind(1, from).bind(2, to);
  return text_sums(st);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_expense_breakdown_prev(Connection& c,
                                                                                     std::int64_t from,
                                                                                     std::int64_t to) {
  // The range is used as given and not moved back, so the caller passes the bounds of the earlier
  // period itself.
  return get_expense_breakdown(c, from, to);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_members_by_balance(Connection& c,
                                                                                     std::uint32_t limit) {
  // Grouping by member id keeps two members with the same display name as separate lines, so the
  // name is no unique key in the result. Members without a positive active balance are left out.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(m.display_name, m.username, 'Unknown') AS display, "
                           "COALESCE(SUM(w.remaining_minor), 0) AS balance FROM members m JOIN member_wallet_lots w "
                           "ON w.member_id = m.id AND w.status = 'active' GROUP BY m.id HAVING balance > 0 "
                           "ORDER BY balance DESC LIMIT ?1"));
  // Widening from unsigned keeps the limit from turning negative, which SQLite would take as no
  // limit.
  st.bind(1, static_cast<std::int64_t>(limit));
  return text_sums(st);
}

Result<std::vector<MemberSpendingRow>> get_top_members_by_spending(Connection& c, std::int64_t from, std::int64_t to,
                                                                   std::uint32_t limit) {
  // Sessions are counted in a subquery because joining them would repeat each wallet lot per
  // session: two lots of 500 and three sessions would sum to 3000 instead of 1000. Members without
  // a matching paid lot do not appear, however many sessions they had.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(m.display_name, m.username, 'Unknown') AS display, "
                           "COALESCE(SUM(w.total_minor), 0) AS total_topped_up, (SELECT COUNT(*) FROM sessions s "
                           "WHERE s.member_id = m.id AND s.is_open = 0 AND s.start_time >= ?1 AND s.start_time <= ?2) "
                           "AS session_count FROM members m JOIN member_wallet_lots w ON w.member_id = m.id WHERE "
                           "w.source_kind = 'paid' AND w.status = 'active' AND w.created_at >= ?1 AND w.created_at "
                           "<= ?2 GROUP BY m.id ORDER BY total_topped_up DESC LIMIT ?3"));
  st.bind(1, from).bind(2, to).bind(3, static_cast<std::int64_t>(limit));
  std::vector<MemberSpendingRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(display, rows::text(st, 0));
    VZ_TRY_ASSIGN(total, rows::int64(st, 1));
    VZ_TRY_ASSIGN(sessions, count_u32(st, 2));
    out.push_back({std::move(display), total, sessions});
  }
  return out;
}

Result<std::vector<StationRevenueRow>> get_top_stations_by_revenue(Connection& c, std::int64_t from, std::int64_t to,
                                                                   std::uint32_t limit) {
  // The left joins keep transactions that have no known station or session. DISTINCT counts a
  // session paid in two transactions once, and transactions without a session add revenue but no
  // count. No collection_row condition applies here, so these sums need not add up to
  // revenue_minor.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(cl.display_name, t.mac, 'Unknown') AS display, COALESCE(SUM(CASE WHEN "
                           "t.is_refund = 1 THEN -t.net_amount ELSE t.net_amount END), 0) AS revenue, COUNT(DISTINCT "
                           "s.id) AS session_count FROM transactions t LEFT JOIN clients cl ON cl.mac = t.mac LEFT "
                           "JOIN sessions s ON s.id = t.session_id WHERE t.deleted = 0 AND t.timestamp >= ?1 AND "
                           "t.timestamp <= ?2 AND t.mac IS NOT NULL AND t.mac NOT LIKE 'tab:%' GROUP BY t.mac ORDER "
                           "BY revenue DESC LIMIT ?3"));
  st.bind(1, from).bind(2, to).bind(3, static_cast<std::int64_t>(limit));
  std::vector<StationRevenueRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(display, rows::text(st, 0));
    VZ_TRY_ASSIGN(revenue, rows::int64(st, 1));
    VZ_TRY_ASSIGN(sessions, count_u32(st, 2));
    out.push_back({std::move(display), revenue, sessions});
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_top_games(Connection& c, std::int64_t from,
                                                                        std::int64_t to, std::uint32_t limit) {
  // Window and limit are passed on unchanged, so the ranking and the treatment of the bounds are
  // decided there.
  return usage::series::get_top_apps_by_used_time(c, from, to, limit);
}

}  // namespace veradazud_db::analytics::queries
