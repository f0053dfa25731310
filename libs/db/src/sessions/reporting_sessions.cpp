/*
 * Builds one page of a session report, newest start first, from a single SQL statement that unions
 * three sources. Closed postpaid PC sessions come from the sessions table, prepaid sales from the
 * transactions table less what was reversed, and time-reduction refunds with no linked sale as
 * negative rows. get_reporting_sessions resolves the period, binds the six parameters and copies
 * the rows by column position, so the three SELECTs and the reading code must keep the same column
 * order. The payment method is put together in C++ from two of those columns.
 */
#include "veradazud_db/sessions/reporting_sessions.hpp"

#include <algorithm>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::sessions::queries {

namespace {

namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;

// Parameters: ?1 from, ?2 to, ?3 cashier, ?4 station (host name or MAC),
// ?5 limit, ?6 offset.
constexpr char REPORTING_SQL[] = R"sql(
WITH partial AS (
  SELECT substr(note, 17) AS sid,
         SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END) AS paid,
         GROUP_CONCAT(DISTINCT CASE WHEN is_refund = 0 THEN payment_method END) AS methods
  FROM transactions
  WHERE deleted = 0 AND transaction_type = 'sessions' AND substr(note, 1, 16) = 'partial_payment:'
  GROUP BY sid
),
reversed AS (
  SELECT reverses_transaction_id AS tid, SUM(net_amount) AS back
  FROM transactions
  WHERE is_refund = 1 AND deleted = 0 AND reverses_transaction_id IS NOT NULL
  GROUP BY reverses_transaction_id
)
SELECT * FROM (
  SELECT COALESCE(s.runtime_session_id, '') AS runtime_session_id, COALESCE(s.mac, '') AS mac,
         COALESCE(s.hostname, '') AS hostname, s.member_id AS member_id, m.username AS member_username,
         m.display_name AS member_display_name, s.cashier_id AS cashier_id, ca.username AS cashier_username,
         p.methods AS partial_methods, stop.payment_method AS own_method, stop.currency AS currency,
         CASE WHEN s.cancelled_at IS NOT NULL THEN 0
              WHEN stop.id IS NOT NULL THEN stop.charged_amount + MIN(MAX(COALESCE(p.paid, 0), 0), MAX(
                stop.computed_amount - CASE WHEN start.charged_amount > 0 THEN start.charged_amount ELSE 0 END, 0))
              ELSE COALESCE(s.amount, 0) END AS amount,
         0 AS is_prepaid,
         CASE WHEN l.id IS NOT NULL THEN l.billed_minutes
              WHEN s.duration_minutes IS NOT NULL THEN s.duration_minutes
              WHEN s.end_time IS NOT NULL AND s.end_time >= s.start_time THEN (s.end_time - s.start_time + 59) / 60
              ELSE 0 END AS duration_minutes,
         s.start_time AS start_time, s.end_time AS end_time
  FROM sessions s
  LEFT JOIN members m ON m.id = s.member_id
  LEFT JOIN cashiers ca ON ca.id = s.cashier_id
  LEFT JOIN member_session_links l ON l.session_id = s.runtime_session_id
  LEFT JOIN session_pricing_settlements stop ON stop.session_id = s.runtime_session_id AND stop.settlement_stage = 'stop'
  LEFT JOIN session_pricing_settlements start ON start.session_id = s.runtime_session_id
       AND start.settlement_stage = 'start'
  LEFT JOIN partial p ON p.sid = s.runtime_session_id
  WHERE s.is_open = 0 AND s.session_type = 'pc' AND s.is_prepaid = 0 AND s.start_time >= ?1 AND s.start_time <= ?2
        AND (?3 IS NULL OR s.cashier_id = ?3) AND (?4 IS NULL OR s.hostname = ?4 OR s.mac = ?4)
  UNION ALL
  SELECT COALESCE(CAST(t.session_id AS TEXT), ''), COALESCE(t.mac, ''),
         COALESCE(cl.hostname, t.device_label, t.mac, ''), NULL, NULL, NULL, t.cashier_id, ca.username,
         NULL, t.payment_method, t.currency, t.net_amount - COALESCE(r.back, 0), 1, t.duration_minutes,
         t.timestamp, NULL
  FROM transactions t
  LEFT JOIN clients cl ON cl.mac = t.mac
  LEFT JOIN cashiers ca ON ca.id = t.cashier_id
  LEFT JOIN reversed r ON r.tid = t.id
  WHERE t.deleted = 0 AND t.is_refund = 0 AND t.transaction_type = 'sessions'
        AND (t.note LIKE 'Session Start' OR t.note LIKE 'Add Time%') AND t.timestamp >= ?1 AND t.timestamp <= ?2
        AND (?3 IS NULL OR t.cashier_id = ?3) AND (?4 IS NULL OR cl.hostname = ?4 OR t.mac = ?4)
        AND (r.back IS NULL OR t.net_amount > r.back)
  UNION ALL
  SELECT '', COALESCE(t.mac, ''), COALESCE(cl.hostname, t.device_label, t.mac, ''), NULL, NULL, NULL, t.cashier_id,
         ca.username, NULL, t.payment_method, t.currency, -t.net_amount, 1, 0, t.timestamp, NULL
  FROM transactions t
  LEFT JOIN clients cl ON cl.mac = t.mac
  LEFT JOIN cashiers ca ON ca.id = t.cashier_id
  WHERE t.deleted = 0 AND t.is_refund = 1 AND t.transaction_type = 'sessions' AND t.note = 'reduce_time_refund'
        AND t.reverses_transaction_id IS NULL AND t.timestamp >= ?1 AND t.timestamp <= ?2
        AND (?3 IS NULL OR t.cashier_id = ?3) AND (?4 IS NULL OR cl.hostname = ?4 OR t.mac = ?4)
)
ORDER BY start_time DESC
LIMIT ?5 OFFSET ?6
)sql";

// Keeps SQL NULL apart from an empty string, so a session without a member does not look like one
// with a blank name.
std::optional<std::string> opt_text(Stmt const& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.text(col);
}

}  // namespace

// Gives the LIMIT for the query: a missing limit takes the default, 0 becomes 1, and anything
// above REPORTING_PAGE_MAX is cut down to it.
std::uint32_t reporting_page_size(std::optional<std::uint32_t> limit) {
  auto const n = limit.value_or(REPORTING_PAGE_DEFAULT);
  return std::clamp<std::uint32_t>(n, 1, REPORTING_PAGE_MAX);
}

// Joins both sources into one comma-separated list without duplicates, in order of first
// appearance. For example, partial "cash,card,cash" with own "card" gives "cash,card". The result
// is nullopt, not an empty string, when neither source holds a usable name.
std::optional<std::string> merge_session_payment_methods(std::optional<std::string> const& partial,
                                                         std::optional<std::string> const& own) {
  std::vector<std::string> list;
  auto const add = [&](std::string_view piece) {
    // Trimming comes before the duplicate test, which compares exactly, so names differing in
    // letter case both stay. The linear search suits a handful of entries.
    auto const t = std::string(veradazud_types::text::trim(piece));
    if (!t.empty() && std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
  };
  if (partial) {
    std::string_view rest = *partial;
    while (true) {
      auto const comma = rest.find(',');
      // Without a comma, find returns npos and substr then takes the whole remainder, so the last
      // piece is added before the loop ends.
      add(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      // comma + 1 is at most the length of rest, which substr accepts. After a trailing comma the
      // next round sees an empty piece, which add drops.
      rest = rest.substr(comma + 1);
    }
  }
  // The settlement's own method goes in last and is not split at commas, unlike the partial list.
  if (own) add(*own);
  if (list.empty()) return std::nullopt;
  std::string out;
  for (auto const& m : list) out += (out.empty() ? "" : ",") + m;
  return out;
}

// Returns the requested page or the first error as text; rows already read are dropped on failure.
// An empty vector means that nothing matched or that the offset lies past the end.
veradazud_types::Result<std::vector<gen::ReportingSessionRow>> get_reporting_sessions(Connection& c,
                                                                                      gen::AppStatsFilter const& f,
                                                                                      std::uint32_t week_start,
                                                                                      std::uint32_t day_start_hour) {
  std::optional<std::string_view> key;
  // With "custom" the key stays empty; from and to are handed on in either case.
  if (f.date_key != "custom") key = f.date_key;
  auto period = transactions::queries::resolve_stats_range(key, f.from, f.to, week_start, day_start_hour);
  if (!period) return {in_error, period.error()};
  // A refund linked to a sale is subtracted in that sale's row, and the third SELECT takes refunds
  // without a link, so no refund is counted twice. A sale of 1000 with 400 reversed shows 600; one
  // reversed in full is filtered out.
  auto st = c.prepare(REPORTING_SQL);
  if (!st) return {in_error, st.error().message};
  st->bind(1, period->first);
  st->bind(2, period->second);
  // The SQL skips the cashier test when ?3 is NULL and the station test when ?4 is NULL.
  st->bind(3, f.cashier_id);
  // One value serves both kinds of station filter, as the SQL compares ?4 with the host name and
  // with the MAC.
  st->bind(4, f.mac);
  st->bind(5, static_cast<std::int64_t>(reporting_page_size(f.limit)));
  st->bind(6, static_cast<std::int64_t>(f.offset.value_or(0)));
  std::vector<gen::ReportingSessionRow> out;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    gen::ReportingSessionRow r;
    // The first three columns are coalesced to '' in the SQL and need no NULL check. The member
    // columns that follow are NULL for both transaction sources.
    r.runtime_session_id = st->text(0);
    r.mac = st->text(1);
    r.hostname = st->text(2);
    r.member_id = opt_text(*st, 3);
    r.member_username = opt_text(*st, 4);
    r.member_display_name = opt_text(*st, 5);
    r.cashier_id = opt_text(*st, 6);
    r.cashier_username = opt_text(*st, 7);
    // Column 8 lists the methods of the session's partial payments and is NULL for transaction
    // rows; column 9 is the method of the stop settlement or of the transaction itself.
    r.payment_method = merge_session_payment_methods(opt_text(*st, 8), opt_text(*st, 9));
    r.currency = opt_text(*st, 10);
    // For a settled session this is the stop charge plus partial payments, the latter capped at
    // the computed price less the start charge. With stop charge 300, computed 1000, start charge
    // 200 and 900 paid, it is 300 + min(900, 800) = 1100. A cancelled session gives 0, and an
    // unlinked refund is negative.
    r.amount = st->int64(11);
    r.is_prepaid = st->int64(12) != 0;
    // Billed minutes come first, then the stored duration, then the time span rounded up to whole
    // minutes: 61 seconds gives (61 + 59) / 60 = 2.
    r.duration_minutes = st->int64(13);
    r.start_time = st->int64(14);
    // Rows from transactions have no end time, so the field keeps its initial state there.
    if (!st->is_null(15)) r.end_time = st->int64(15);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace veradazud_db::sessions::queries
