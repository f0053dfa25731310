// The contribution report of one period.

#include "veradazud_server/models/telemetry/period_report.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/telemetry_extracts.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/usage/series.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_server/models/telemetry/config_snapshot.hpp"
#include "veradazud_server/models/telemetry/usage_window.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::telemetry {

namespace tt = veradazud_types::types::telemetry;
namespace sq = veradazud_db::sessions::queries;
namespace spq = veradazud_db::session_pricing::queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG_TARGET[] = "veradazud_server::models::telemetry";
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

// Signed overflow is undefined in C++, so the builtin detects it and the caller gets an empty
// value to handle.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// An addition can only overflow when both operands have the same sign, so the sign of b tells
// which limit was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  auto const v = add(a, b);
  if (v) return *v;
  return b > 0 ? I64_MAX : std::numeric_limits<std::int64_t>::min();
}

// Empty when the time cannot be converted. The revenue histogram then skips the row, while the
// occupancy loop books the minutes under hour 0 so that its sums still agree.
std::optional<int> local_hour(std::int64_t t) {
  std::time_t const tt_ = static_cast<std::time_t>(t);
  std::tm local{};
  if (localtime_r(&tt_, &local) == nullptr) return std::nullopt;
  return std::min(local.tm_hour, 23);
}

// Seconds from t to the next full local hour (at least 1).
std::int64_t to_next_hour(std::int64_t t) {
  std::time_t const tt_ = static_cast<std::time_t>(t);
  std::tm local{};
  // A full hour as fallback still lets the occupancy loop advance.
  if (localtime_r(&tt_, &local) == nullptr) return 3600;
  // At 14:59:30 this gives 3600 - 3540 - 30 = 30. A leap second could give 0, which the floor of 1
  // prevents.
  return std::max<std::int64_t>(3600 - local.tm_min * 60 - local.tm_sec, 1);
}

// For side figures whose failure should not stop the report: a failed query and a missing value
// both give 0. The SQL takes the period as ?1 and ?2.
std::int64_t count_or_zero(veradazud_db::Connection& c, std::string const& sql, std::int64_t start, std::int64_t end) {
  auto v = c.query_int64(sql, start, end);
  return v && *v ? **v : 0;
}

// Keeps the station next to its usage window. Without a mac the window still adds minutes but does
// not count towards the distinct stations.
struct PcWindow {
  UsageWindow w;
  std::optional<std::string> mac;
};

// Returns the trimmed text, so the same mac with and without surrounding spaces counts once, and a
// blank one counts as missing.
std::optional<std::string> non_empty(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto const t = veradazud_types::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Matching is case-sensitive after trimming. Other types give an empty value, which keeps their
// transactions out of both the revenue totals and the hourly histogram.
std::optional<RevenueChannel> benchmark_revenue_channel(std::string_view transaction_type) {
  auto const t = veradazud_types::text::trim(transaction_type);
  if (t == "sessions") return RevenueChannel::Sessions;
  if (t == "consoles") return RevenueChannel::Consoles;
  if (t == "orders") return RevenueChannel::Orders;
  if (t == "tickets") return RevenueChannel::Tickets;
  return std::nullopt;
}

// Turns an overflow into the revenue error text, where the local helper only returns an empty
// value.
Result<std::int64_t> checked_add_revenue(std::int64_t a, std::int64_t b) {
  auto const v = add(a, b);
  if (!v) return {in_error, REVENUE_OVERFLOW};
  return *v;
}

// Works in two phases. Under one connection guard it reads the ledger, closed and running
// sessions, items and counts; after releasing it, it parses the running sessions, merges the
// runtime consoles and spreads use over the hours. Money and occupancy sums are checked for
// overflow and consistency, and a violation returns an error in place of a partial report.
Result<tt::TelemetryPeriodReport> build_period_report_with_console_runtime(
    veradazud_db::DbConn& db, std::string const& period_type, std::string const& metric_date, std::int64_t start,
    std::int64_t end, std::optional<std::string> country, std::optional<std::string> currency,
    std::span<ConsoleRuntime const> consoles) {
  // Read once, so that open sessions, the cut at the present and the generation time agree on the
  // same moment.
  auto const now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  tt::TelemetryPeriodReport r;
  r.period_type = period_type;
  r.metric_date = metric_date;
  r.country = std::move(country);
  r.generated_at = now;

  // Indexed by the numeric value of RevenueChannel. The assignments to the report below rely on
  // the order sessions, consoles, orders, tickets.
  std::int64_t channel[4] = {0, 0, 0, 0};
  std::int64_t member_revenue = 0;
  // Kept beyond the database block because the hourly histogram goes through the same rows a
  // second time.
  std::vector<veradazud_db::transactions::queries::TelemetryTransactionRow> ledger;
  std::vector<PcWindow> pc_windows;
  std::vector<sq::TelemetryRuntimePcSession> runtime_rows;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> runtime_segments;
  std::vector<UsageWindow> console_windows;
  // Console sessions the database already accounts for, by device and start time; runtime entries
  // with the same key are skipped later.
  std::set<std::pair<std::int64_t, std::int64_t>> known_consoles;
  std::int64_t registered_pcs = 0;
  std::int64_t base_pc_sessions = 0, base_console_sessions = 0;
  {
    // Held to the end of this block. The later call for the top domains is handed db itself and
    // comes after the release.
    auto guard = db.get_conn();
    auto& c = *guard;
    // Revenue by channel.
    auto rows = veradazud_db::transactions::queries::list_telemetry_transactions(c, start, end);
    if (!rows) return {in_error, rows.error().message};
    ledger = std::move(*rows);
    for (auto const& row : ledger) {
      auto const ch = benchmark_revenue_channel(row.transaction_type);
      if (!ch) continue;
      auto& slot = channel[static_cast<int>(*ch)];
      auto const next = add(slot, row.net_amount);
      if (!next) return {in_error, REVENUE_OVERFLOW};
      slot = *next;
      // Added only after the channel test, so member revenue comes from the same rows as the
      // total.
      if (row.is_member) {
        auto const m = add(member_revenue, row.net_amount);
        if (!m) return {in_error, REVENUE_OVERFLOW};
        member_revenue = *m;
      }
    }
    std::int64_t total = 0;
    for (auto const v : channel) {
      auto const t = add(total, v);
      if (!t) return {in_error, REVENUE_OVERFLOW};
      total = *t;
    }
    // Member revenue must lie between 0 and the total. Member sales of 500 with other rows at -200
    // give a total of 300, and the report is refused because 500 exceeds it.
    if (total < 0 || member_revenue < 0 || member_revenue > total) return {in_error, REVENUE_INVARIANT};
    r.revenue_minor = total;
    r.member_revenue_minor = member_revenue;
    r.session_revenue_minor = channel[0];
    r.console_revenue_minor = channel[1];
    r.order_revenue_minor = channel[2];
    r.ticket_revenue_minor = channel[3];

    // Currency: the configured one, else the period's most used.
    r.currency = normalize_currency(std::move(currency));
    if (!r.currency) {
      // A failed query or a period without a currency leaves the field empty and does not stop the
      // report.
      auto v = c.query_text(
          "SELECT currency FROM transactions WHERE timestamp >= ?1 AND timestamp < ?2 AND deleted = 0 AND "
          "currency <> '' GROUP BY currency ORDER BY COUNT(*) DESC LIMIT 1",
          start, end);
      if (v && *v) r.currency = normalize_currency(**v);
    }
    // An expense belongs to the period in which it was paid; its creation time stands in while no
    // payment time is set.
    r.expenses_minor = count_or_zero(
        c, "SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE COALESCE(paid_at, created_at) >= ?1 AND "
           "COALESCE(paid_at, created_at) < ?2",
        start, end);

    // Closed station sessions and their priced segments.
    auto archived = sq::list_telemetry_archived_pc_sessions(c, start, end);
    if (!archived) return {in_error, archived.error()};
    auto segments = spq::list_telemetry_archived_segments(c, start, end);
    if (!segments) return {in_error, segments.error()};
    std::map<std::int64_t, std::vector<PcWindow>> by_session;
    for (auto const& s : *segments) {
      // Skipped before the map entry is created, so a session with nothing but empty segments has
      // no entry and falls back to its own span below.
      if (s.segment_start >= s.segment_end) continue;
      auto& list = by_session[s.session_row_id];
      std::int64_t carried = 0;
      // Carries the used seconds of the session's earlier segments forward: after segments of 90
      // and 45 seconds the third one starts with 135. This depends on the order in which the query
      // returns the segments.
      if (!list.empty()) carried = std::max<std::int64_t>(sat_add(list.back().w.carried_seconds, list.back().w.used_seconds), 0);
      list.push_back({{s.segment_start, s.segment_end, s.segment_end - s.segment_start, carried}, non_empty(s.mac)});
    }
    for (auto const& s : *archived) {
      // Priced segments take the place of the session's own span. Adding both would count the same
      // time twice.
      if (auto it = by_session.find(s.id); it != by_session.end() && !it->second.empty()) {
        for (auto& w : it->second) pc_windows.push_back(std::move(w));
        continue;
      }
      // The test before the multiplication keeps large minute values from overflowing; they become
      // the maximum and are then cut to the span.
      auto const billed = s.duration_minutes > I64_MAX / 60 ? I64_MAX : s.duration_minutes * 60;
      // Billed time cannot exceed the time that passed: 90 billed minutes in a session of 3,600
      // seconds count as 3,600 seconds. Sessions with no span or no billed time add nothing.
      if (s.start_time < s.end_time && billed > 0)
        pc_windows.push_back({{s.start_time, s.end_time, std::min(billed, s.end_time - s.start_time), 0}, non_empty(s.mac)});
    }

    // Running station sessions (handled after the lock is released).
    auto running = sq::list_telemetry_runtime_pc_sessions(c);
    if (!running) return {in_error, running.error()};
    // Moved out of the block so that the JSON parsing does not hold the connection.
    runtime_rows = std::move(*running);
    auto running_segments = spq::list_telemetry_runtime_segments(c);
    if (!running_segments) return {in_error, running_segments.error()};
    // The key is trimmed in the same way as the session id in the later lookup; both must change
    // together or the segments will not be found.
    for (auto const& s : *running_segments)
      runtime_segments[std::string(veradazud_types::text::trim(s.session_id))].emplace_back(s.segment_start,
                                                                                            s.segment_end);

    // The game catalogue marks applications as games.
    std::unordered_set<std::string> games;
    {
      // Names and executable stems go into one set, so an application can be recognised by either,
      // whichever path column holds the executable.
      auto s = c.prepare(
          "SELECT name, COALESCE(exe_path, ''), COALESCE(windows_path, ''), COALESCE(linux_path, ''), "
          "COALESCE(macos_path, '') FROM client_menu_apps WHERE LOWER(TRIM(app_kind)) = 'game'");
      if (!s) return {in_error, s.error().message};
      for (;;) {
        auto row = s->step();
        if (!row) return {in_error, row.error().message};
        if (!*row) break;
        // Trimmed and lowercased as the application names are below, otherwise the lookup would
        // miss matches.
        auto const name = veradazud_types::text::unicode_lower(veradazud_types::text::trim(s->text(0)));
        if (!name.empty()) games.insert(name);
        for (int col = 1; col <= 4; ++col)
          if (auto stem = exec_stem_lower(s->text(col))) games.insert(*stem);
      }
    }
    // The period's end is exclusive, so the last second before it is passed as the upper bound.
    auto apps = veradazud_db::usage::series::get_top_apps_by_run_time(c, start, sat_add(end, -1), 20);
    if (!apps) return {in_error, apps.error()};
    for (auto const& a : *apps) {
      // The sanitized key is what enters the report, while the game test below still works on the
      // original name.
      auto key = sanitize_key(a.app_name);
      if (!key) continue;
      auto const name = veradazud_types::text::unicode_lower(veradazud_types::text::trim(a.app_name));
      auto const stem = exec_stem_lower(a.app_exec);
      // A category containing "game" is enough; otherwise the catalogue decides by name or by
      // executable stem.
      bool const game = veradazud_types::text::unicode_lower(a.category).find("game") != std::string::npos ||
                        games.contains(name) || (stem && games.contains(*stem));
      r.items.push_back({game ? "game" : "app", *key, std::max<std::int64_t>(a.run_time, 0), a.row_count});
    }
    {
      // Only closed orders count, placed in the period by their creation time. The 20 products
      // with the highest totals are kept.
      auto s = c.prepare(
          "SELECT oi.product_name, COALESCE(SUM(oi.line_total), 0) AS total, COALESCE(SUM(oi.qty), 0) FROM order_items oi "
          "JOIN orders o ON o.id = oi.order_id WHERE o.status = 'closed' AND o.created_at >= ?1 AND o.created_at < ?2 "
          "GROUP BY oi.product_name ORDER BY total DESC LIMIT ?3");
      if (!s) return {in_error, s.error().message};
      s->bind(1, start).bind(2, end).bind(3, std::int64_t{20});
      for (;;) {
        auto row = s->step();
        if (!row) return {in_error, row.error().message};
        if (!*row) break;
        auto key = sanitize_key(s->text(0));
        if (!key) continue;
        // Negative sums are raised to 0, so a product with more returns than sales does not appear
        // with a negative value.
        r.items.push_back({"product", *key, std::max<std::int64_t>(s->int64(1), 0), std::max<std::int64_t>(s->int64(2), 0)});
      }
    }

    // Simple counts; a failing one counts 0.
    base_pc_sessions =
        count_or_zero(c, "SELECT COUNT(*) FROM sessions WHERE session_type = 'pc' AND start_time >= ?1 AND start_time < ?2",
                      start, end);
    // Consoles marked as tables are left out here, as they are in the console queries below.
    base_console_sessions = count_or_zero(
        c, "SELECT COUNT(*) FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id WHERE cs.start_time >= ?1 "
           "AND cs.start_time < ?2 AND COALESCE(c.is_table, 0) = 0",
        start, end);
    r.new_members = count_or_zero(c, "SELECT COUNT(*) FROM members WHERE created_at >= ?1 AND created_at < ?2", start, end);
    r.order_count = count_or_zero(
        c, "SELECT COUNT(*) FROM orders WHERE created_at >= ?1 AND created_at < ?2 AND status = 'closed'", start, end);
    r.tickets_sold = count_or_zero(c, "SELECT COUNT(*) FROM tickets WHERE sold_at >= ?1 AND sold_at < ?2", start, end);
    r.ticket_minutes_sold = count_or_zero(
        c, "SELECT COALESCE(SUM(duration_minutes), 0) FROM tickets WHERE sold_at >= ?1 AND sold_at < ?2", start, end);
    r.tickets_used = count_or_zero(c, "SELECT COUNT(*) FROM tickets WHERE used_at >= ?1 AND used_at < ?2", start, end);
    r.loyalty_points_earned = count_or_zero(
        c, "SELECT COALESCE(SUM(CASE WHEN points_delta > 0 THEN points_delta ELSE 0 END), 0) FROM member_loyalty_events "
           "WHERE event_at >= ?1 AND event_at < ?2",
        start, end);
    // Redemptions are stored as negative changes; the sign is turned so that the report shows a
    // positive number.
    r.loyalty_points_redeemed = count_or_zero(
        c, "SELECT COALESCE(SUM(CASE WHEN points_delta < 0 THEN -points_delta ELSE 0 END), 0) FROM "
           "member_loyalty_events WHERE event_at >= ?1 AND event_at < ?2",
        start, end);

    // Console use recorded in the database.
    {
      // Wider than the query for completed use: it also holds unfinished sessions that began in
      // the period. Those are already in the base count, so their runtime entries must not be
      // counted again.
      auto s = c.prepare(
          "SELECT cs.device_id, cs.start_time FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id "
          "WHERE COALESCE(c.is_table, 0) = 0 AND ((cs.start_time >= ?1 AND cs.start_time < ?2) OR (cs.completed = 1 "
          "AND cs.end_time > cs.start_time AND cs.start_time < ?2 AND cs.end_time > ?1))");
      if (!s) return {in_error, s.error().message};
      s->bind(1, start).bind(2, end);
      for (auto row = s->step(); row && *row; row = s->step()) known_consoles.emplace(s->int64(0), s->int64(1));
    }
    struct Completed {
      std::int64_t id, start, end, used;
    };
    std::vector<Completed> completed;
    {
      auto s = c.prepare(
          "SELECT cs.id, cs.start_time, cs.end_time, cs.used_time FROM console_sessions cs JOIN consoles c ON "
          "c.id = cs.device_id WHERE COALESCE(c.is_table, 0) = 0 AND cs.completed = 1 AND cs.end_time > cs.start_time "
          "AND cs.used_time > 0 AND cs.start_time < ?2 AND cs.end_time > ?1 ORDER BY cs.id");
      if (!s) return {in_error, s.error().message};
      s->bind(1, start).bind(2, end);
      for (auto row = s->step(); row && *row; row = s->step())
        completed.push_back({s->int64(0), s->int64(1), s->int64(2), s->int64(3)});
    }
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> intervals;
    {
      // Repeats the session filters of the query above so that both describe the same sessions.
      // The ordering gives the intervals of a session by start time.
      auto s = c.prepare(
          "SELECT cs.id, cas.start_time, cas.end_time FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id "
          "JOIN console_alt_sessions cas ON cas.session_id = cs.id WHERE COALESCE(c.is_table, 0) = 0 AND "
          "cs.completed = 1 AND cs.end_time > cs.start_time AND cs.used_time > 0 AND cs.start_time < ?2 AND "
          "cs.end_time > ?1 AND cas.completed = 1 AND cas.end_time IS NOT NULL AND cas.end_time > cas.start_time "
          "ORDER BY cs.id, cas.start_time, cas.id");
      if (!s) return {in_error, s.error().message};
      s->bind(1, start).bind(2, end);
      for (auto row = s->step(); row && *row; row = s->step())
        intervals[s->int64(0)].emplace_back(s->int64(1), s->int64(2));
    }
    for (auto const& cs : completed) {
      auto it = intervals.find(cs.id);
      // A session without recorded intervals is passed with an empty list. If no exact windows
      // come back, one window over the whole span is used instead.
      auto exact = exact_console_usage_windows(it == intervals.end() ? decltype(it->second){} : it->second, cs.start,
                                               cs.end, cs.used);
      if (exact) {
        for (auto const& w : *exact) console_windows.push_back(w);
        continue;
      }
      // Used time is kept between 0 and the length of the session, so a window cannot claim more
      // seconds than it spans.
      auto const u = std::min(std::max<std::int64_t>(cs.used, 0), cs.end - cs.start);
      if (u > 0) console_windows.push_back({cs.start, cs.end, u, 0});
    }

    // Unlike the counts above, a failure here ends the report, because the capacity check at the
    // end rests on this number.
    auto pcs = c.query_int64("SELECT COUNT(*) FROM clients");
    if (!pcs) return {in_error, pcs.error().message};
    registered_pcs = *pcs ? **pcs : 0;

    {
      // Purchases without a package are grouped under id 0. Only a hash of the id enters the
      // report, not the package name.
      auto s = c.prepare(
          "SELECT COALESCE(package_id, 0) AS p, COUNT(*), COALESCE(SUM(payment_minor), 0) AS v FROM "
          "member_campaign_purchases WHERE purchased_at >= ?1 AND purchased_at < ?2 GROUP BY p ORDER BY v DESC "
          "LIMIT 100");
      if (!s) return {in_error, s.error().message};
      s->bind(1, start).bind(2, end);
      // Created before the first row is read, so a period without purchases gives an empty list
      // and not a missing one.
      r.campaign_sales.emplace();
      for (;;) {
        auto row = s->step();
        if (!row) return {in_error, row.error().message};
        if (!*row) break;
        r.campaign_sales->push_back(
            {package_id_hash(s->int64(0)), std::max<std::int64_t>(s->int64(1), 0), std::max<std::int64_t>(s->int64(2), 0)});
      }
    }
  }

  // Running station sessions.
  std::int64_t runtime_pc_sessions = 0;
  std::set<std::string> seen_sessions;
  for (auto const& row : runtime_rows) {
    auto const id = std::string(veradazud_types::text::trim(row.session_id));
    // Blank ids are skipped, and of several rows with the same id only the first is examined.
    if (id.empty() || !seen_sessions.insert(id).second) continue;
    vzlog::Fields const fields{{"mac", row.mac_address}, {"runtime_session_id", id}};
    // Parsing runs with exceptions switched off; invalid text gives a discarded value, which
    // becomes an ordinary error on the next lines.
    auto const parsed = nlohmann::json::parse(row.session_info_json, nullptr, false);
    auto info = parsed.is_discarded()
                    ? veradazud_types::Result<veradazud_types::types::client_server::SessionInfo>{in_error, "not JSON"}
                    : veradazud_types::json_codec::from_json<veradazud_types::types::client_server::SessionInfo>(parsed);
    if (!info) {
      vzlog::debug(LOG_TARGET, "telemetry: invalid runtime session snapshot skipped", fields);
      continue;
    }
    // The start is unsigned in the snapshot, so it is checked against the signed maximum before
    // the cast below.
    if (!info->start_time || *info->start_time > static_cast<std::uint64_t>(I64_MAX)) {
      vzlog::debug(LOG_TARGET, "telemetry: runtime session without valid start skipped", fields);
      continue;
    }
    auto const session_start = static_cast<std::int64_t>(*info->start_time);
    // The snapshot must name the same session as its row and must not start in the future. A
    // mismatch skips this row only.
    if (!info->session_id || veradazud_types::text::trim(*info->session_id) != id || session_start > now) {
      vzlog::debug(LOG_TARGET, "telemetry: inconsistent runtime session snapshot skipped", fields);
      continue;
    }
    // Only a start inside the period counts as a session. One that began earlier still adds its
    // windows, which are cut to the period further down.
    if (session_start >= start && session_start < end) runtime_pc_sessions = sat_add(runtime_pc_sessions, 1);
    auto segs = runtime_segments.find(id);
    auto windows = runtime_usage_windows(*info, row.status, session_start, now,
                                         segs == runtime_segments.end() ? decltype(segs->second){} : segs->second);
    auto const mac = non_empty(row.mac_address);
    for (auto const& w : windows) pc_windows.push_back({w, mac});
  }

  // Running console sessions not already recorded.
  std::int64_t runtime_console_sessions = 0;
  std::set<std::pair<std::int64_t, std::int64_t>> seen_consoles;
  for (auto const& cr : consoles) {
    std::pair<std::int64_t, std::int64_t> const key{cr.device_id, cr.session_start};
    // Drops entries without a positive start, repeated entries and sessions the database already
    // covers, so neither the count nor the minutes are doubled.
    if (cr.session_start < 1 || !seen_consoles.insert(key).second || known_consoles.contains(key)) continue;
    if (cr.session_start >= start && cr.session_start < end)
      runtime_console_sessions = sat_add(runtime_console_sessions, 1);
    for (auto const& w : running_console_windows(cr.segments, cr.session_start, now)) console_windows.push_back(w);
  }

  // In a period that is still running, occupancy ends at now; for a finished one this is simply
  // its end.
  auto const until = std::min(end, now);
  std::set<std::string> macs;
  // A station counts only if some of its use falls inside the period, and the set counts it once
  // however many windows it has.
  for (auto const& pw : pc_windows)
    if (pw.mac && pw.w.allocated_seconds(start, until) > 0) macs.insert(*pw.mac);
  r.distinct_pcs = static_cast<std::int64_t>(macs.size());

  std::vector<std::int64_t> revenue_hours(24, 0);
  for (auto const& row : ledger) {
    // The same channel test as for the totals, so the histogram covers no transaction types the
    // totals leave out.
    if (!benchmark_revenue_channel(row.transaction_type)) continue;
    auto const h = local_hour(row.timestamp);
    if (!h) continue;
    auto const v = add(revenue_hours[static_cast<std::size_t>(*h)], row.net_amount);
    if (!v) return {in_error, REVENUE_OVERFLOW};
    revenue_hours[static_cast<std::size_t>(*h)] = *v;
  }
  r.revenue_histogram_minor = std::move(revenue_hours);

  std::int64_t console_minutes = 0;
  for (auto const& w : console_windows) {
    auto const v = add(console_minutes, w.allocated_minutes(start, until));
    if (!v) return {in_error, OCCUPANCY_OVERFLOW};
    console_minutes = *v;
  }

  std::int64_t pc_minutes = 0;
  std::vector<std::int64_t> hours(24, 0);
  for (auto const& pw : pc_windows) {
    auto const lo = std::max(pw.w.start, start), hi = std::min(pw.w.end, until);
    if (lo >= hi) continue;
    // The total is taken over the whole clipped window, the hours over its slices. The two agree
    // only if the minutes of adjoining slices add up to those of the whole, which is checked after
    // the loop.
    auto const m = add(pc_minutes, pw.w.allocated_minutes(lo, hi));
    if (!m) return {in_error, OCCUPANCY_OVERFLOW};
    pc_minutes = *m;
    for (std::int64_t t = lo; t < hi;) {
      auto const h = local_hour(t).value_or(0);
      // From 10:40 to 12:10 the slices are 20, 60 and 10 minutes long, each booked under its own
      // hour.
      auto const step = std::max<std::int64_t>(std::min(to_next_hour(t), hi - t), 1);
      auto const b = add(hours[static_cast<std::size_t>(h)], pw.w.allocated_minutes(t, t + step));
      if (!b) return {in_error, OCCUPANCY_OVERFLOW};
      hours[static_cast<std::size_t>(h)] = *b;
      t += step;
    }
  }
  std::int64_t bucket_sum = 0;
  for (auto const v : hours) {
    auto const s = add(bucket_sum, v);
    if (!s) return {in_error, OCCUPANCY_OVERFLOW};
    bucket_sum = *s;
  }
  // Guards the histogram against drifting from the total: minutes lost or doubled while slicing
  // end the report here.
  if (bucket_sum != pc_minutes || pc_minutes < 0) return {in_error, OCCUPANCY_INVARIANT};
  auto const span = add(end, -start);
  // A reversed period gives 0 minutes, and a span too large to represent is treated as the
  // maximum. A day of 86,400 seconds gives 1,440.
  auto const window_minutes = std::max<std::int64_t>(span.value_or(end > start ? I64_MAX : 0), 0) / 60;
  // Without registered stations there is no capacity to compare with, so the check is left out.
  if (registered_pcs >= 1) {
    std::int64_t capacity = 0;
    if (__builtin_mul_overflow(registered_pcs, window_minutes, &capacity)) return {in_error, OCCUPANCY_OVERFLOW};
    // Ten stations over 1,440 minutes allow 14,400 occupied minutes; more than that means
    // overlapping or wrong data, and the report is refused.
    if (pc_minutes > capacity) return {in_error, OCCUPANCY_CAPACITY};
  }

  // Domains are looked up by the metric date, so only daily reports carry them. With no rows the
  // field stays unset.
  if (period_type == "daily") {
    auto rows = site_stats::cloud_rows(db, metric_date);
    if (!rows.empty()) r.top_domains = std::move(rows);
  }
  r.pc_session_count = sat_add(base_pc_sessions, runtime_pc_sessions);
  // Counts station sessions only; console sessions have their own field.
  r.session_count = *r.pc_session_count;
  r.console_session_count = sat_add(base_console_sessions, runtime_console_sessions);
  r.console_occupied_minutes = console_minutes;
  r.pc_occupied_minutes = pc_minutes;
  // Equals the station minutes, so console minutes must be read from their own field and are not
  // part of this one.
  r.occupied_minutes = pc_minutes;
  r.hourly_histogram = std::move(hours);
  r.window_minutes = window_minutes;
  return r;
}

}  // namespace veradazud_server::models::telemetry
