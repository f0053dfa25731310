// Ticket records and their lifecycle: reads, guarded status moves, the
// binding to a station session and its release, the expiry sweep, what a
// ticket has left and the sales figures.

#include "veradazud_db/tickets/queries.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "tickets/ticket_rows.hpp"

namespace veradazud_db::tickets {

namespace detail {

Result<std::optional<WifiTicketLimits>> read_wifi_limits(RowReader const& r) {
  auto const max_devices = r.opt_i64("wifi_max_devices");
  if (!max_devices) return {in_error, max_devices.error()};
  if (!*max_devices) return std::optional<WifiTicketLimits>{};
  WifiTicketLimits w;
  w.max_devices = **max_devices;
  VZ_READ_INTO(w.wifi_plan_id, r.opt_text("wifi_plan_id_snapshot"));
  VZ_READ_INTO(w.data_mb, r.opt_i64("wifi_data_mb"));
  VZ_READ_INTO(w.down_kbps, r.opt_i64("wifi_down_kbps"));
  VZ_READ_INTO(w.up_kbps, r.opt_i64("wifi_up_kbps"));
  VZ_READ_INTO(w.member_id, r.opt_text("wifi_member_id"));
  VZ_READ_INTO(w.member_name, r.opt_text("wifi_member_name"));
  std::int64_t member_sale = 0;
  VZ_READ_INTO(member_sale, r.i64("wifi_member_sale"));
  w.member_sale = member_sale != 0;
  VZ_READ_INTO(w.used_bytes, r.i64("wifi_used_bytes"));
  return std::optional<WifiTicketLimits>{std::move(w)};
}

Result<Ticket> read_ticket(Stmt const& s) {
  RowReader const r(s);
  Ticket t;
  std::string status;
  VZ_READ_INTO(status, r.text("status"));
  t.status = veradazud_types::types::general::parse_ticket_status(status);
  VZ_READ_INTO(t.id, r.text("id"));
  VZ_READ_INTO(t.created_at, r.i64("created_at"));
  VZ_READ_INTO(t.duration_minutes, r.i64("duration_minutes"));
  VZ_READ_INTO(t.price_minor, r.i64("price_minor"));
  auto const kind = r.lenient_text("ticket_kind");
  t.kind = veradazud_types::types::general::parse_ticket_kind(kind ? std::optional<std::string_view>(*kind)
                                                                   : std::nullopt);
  t.mac = r.lenient_text("mac");
  t.display_name = r.lenient_text("display_name");
  t.username = r.lenient_text("username");
  t.qr_token = r.lenient_text("qr_token");
  t.sold_at = r.lenient_i64("sold_at");
  t.expires_at = r.lenient_i64("expires_at");
  t.expires_in_hours = r.lenient_i64("expires_in_hours");
  t.used_at = r.lenient_i64("used_at");
  t.cashier_id = r.lenient_text("cashier_id");
  t.pricing_plan_id = r.lenient_text("pricing_plan_id");
  t.package_id = r.lenient_text("package_id");
  t.active_session_id = r.lenient_text("active_session_id");
  t.last_used_at = r.lenient_i64("last_used_at");
  t.single_use = r.lenient_i64("single_use").value_or(1) != 0;
  t.qr_enabled = r.lenient_i64("qr_enabled").value_or(1) != 0;
  t.use_count = r.lenient_i64("use_count").value_or(0);
  VZ_READ_INTO(t.wifi, read_wifi_limits(r));
  return t;
}

Result<std::vector<Ticket>> collect_tickets(Stmt& s) {
  std::vector<Ticket> out;
  for (;;) {
    auto has = s.step();
    if (!has) return {in_error, to_text(has.error())};
    if (!*has) break;
    auto t = read_ticket(s);
    if (!t) return {in_error, t.error()};
    out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace detail

namespace queries {

namespace {

using detail::collect_tickets;
using detail::TICKET_FROM;
using detail::TICKET_SELECT;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// Seconds spent by the ticket ?1's closed sessions: the span of each session
// where both ends are known and in order, else its own recorded minutes.
constexpr char CLOSED_USED_SECONDS_OF[] =
    "SELECT COALESCE(SUM(CASE WHEN s.start_time IS NOT NULL AND s.end_time IS NOT NULL AND s.end_time > s.start_time "
    "THEN s.end_time - s.start_time ELSE s.duration_minutes * 60 END), 0) "
    "FROM sessions s WHERE s.ticket_id = ?1 AND s.is_open = 0";
// Money charged by the ticket ?1's closed sessions: the stop settlement's
// charge, else the archived amount.
constexpr char CLOSED_CHARGED_MINOR_OF[] =
    "SELECT COALESCE(SUM(COALESCE((SELECT sps.charged_amount FROM session_pricing_settlements sps "
    "WHERE sps.session_id = s.runtime_session_id AND sps.settlement_stage = 'stop' LIMIT 1), s.amount, 0)), 0) "
    "FROM sessions s WHERE s.ticket_id = ?1 AND s.is_open = 0";
constexpr char ORDER_AMOUNT_MINOR_OF[] =
    "SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE ticket_id = ?1 AND status IN ('open', 'closed')";

// The same sums correlated with the ticket row of an UPDATE.
constexpr char CLOSED_USED_SECONDS[] =
    "(SELECT COALESCE(SUM(CASE WHEN s.start_time IS NOT NULL AND s.end_time IS NOT NULL AND s.end_time > s.start_time "
    "THEN s.end_time - s.start_time ELSE s.duration_minutes * 60 END), 0) "
    "FROM sessions s WHERE s.ticket_id = tickets.id AND s.is_open = 0)";
constexpr char CLOSED_CHARGED_MINOR[] =
    "(SELECT COALESCE(SUM(COALESCE((SELECT sps.charged_amount FROM session_pricing_settlements sps "
    "WHERE sps.session_id = s.runtime_session_id AND sps.settlement_stage = 'stop' LIMIT 1), s.amount, 0)), 0) "
    "FROM sessions s WHERE s.ticket_id = tickets.id AND s.is_open = 0)";

std::uint32_t clamp_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, MAX_LIST_LIMIT); }

template <class... A>
Result<std::int64_t> changed_rows(Connection& c, std::string_view sql, A const&... a) {
  VZ_DB_TRY(c.exec(sql, a...));
  return c.changes();
}

template <class... A>
Result<std::int64_t> scalar(Connection& c, std::string_view sql, A const&... a) {
  auto v = c.query_int64(sql, a...);
  if (!v) return {in_error, to_text(v.error())};
  return v->value_or(0);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > I64_MAX - b) return I64_MAX;
  return a + b;
}

Result<std::int64_t> closed_used_seconds(Connection& c, std::string_view id) {
  return scalar(c, CLOSED_USED_SECONDS_OF, id);
}
Result<std::int64_t> closed_charged_amount_minor(Connection& c, std::string_view id) {
  return scalar(c, CLOSED_CHARGED_MINOR_OF, id);
}
Result<std::int64_t> ticket_order_amount_minor(Connection& c, std::string_view id) {
  return scalar(c, ORDER_AMOUNT_MINOR_OF, id);
}

}  // namespace

// ---- reads ---------------------------------------------------------------------

Result<std::optional<Ticket>> get_by_id(Connection& c, std::string_view id) {
  auto s = c.prepare(std::string(TICKET_SELECT) + TICKET_FROM + " WHERE tickets.id = ?1");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, id);
  auto rows = collect_tickets(*s);
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<Ticket>{};
  return std::optional<Ticket>{std::move(rows->front())};
}

Result<std::vector<Ticket>> list_by_ids(Connection& c, std::vector<std::string> const& ids) {
  if (ids.empty()) return std::vector<Ticket>{};
  std::string sql = std::string(TICKET_SELECT) + TICKET_FROM + " WHERE tickets.id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto s = c.prepare(sql);
  if (!s) return {in_error, to_text(s.error())};
  for (std::size_t i = 0; i < ids.size(); ++i) s->bind(static_cast<int>(i + 1), ids[i]);
  return collect_tickets(*s);
}

Result<std::vector<Ticket>> list_filtered(Connection& c, std::optional<std::string> const& status,
                                          std::optional<std::string> const& package_id, bool sold_only,
                                          bool include_package_tickets, std::optional<std::string> const& kind,
                                          std::uint32_t limit) {
  std::vector<std::string> where{"username IS NOT NULL"};
  std::vector<std::string> binds;
  if (status) {
    where.emplace_back("status = ?");
    binds.push_back(*status);
  }
  if (package_id) {
    where.emplace_back("package_id = ?");
    binds.push_back(*package_id);
  } else if (!include_package_tickets) {
    where.emplace_back("package_id IS NULL");
  }
  if (sold_only) where.emplace_back("sold_at IS NOT NULL");
  if (kind) {
    where.emplace_back("ticket_kind = ?");
    binds.push_back(*kind);
  } else {
    where.emplace_back("ticket_kind != 'wifi'");
  }
  std::string sql = std::string(TICKET_SELECT) + TICKET_FROM + " WHERE ";
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i == 0 ? "" : " AND ") + where[i];
  sql += " ORDER BY created_at DESC LIMIT ?";
  auto s = c.prepare(sql);
  if (!s) return {in_error, to_text(s.error())};
  int i = 0;
  for (auto const& b : binds) s->bind(++i, b);
  s->bind(++i, static_cast<std::int64_t>(clamp_limit(limit)));
  return collect_tickets(*s);
}

Result<std::optional<std::string>> ticket_id_by_active_session(Connection& c, std::string_view runtime_session_id) {
  auto v = c.query_text("SELECT id FROM tickets WHERE active_session_id = ?1 LIMIT 1", runtime_session_id);
  if (!v) return {in_error, to_text(v.error())};
  return std::move(*v);
}

// ---- status moves ------------------------------------------------------------------

Result<std::int64_t> sell_ticket(Connection& c, std::string_view id, std::string_view cashier_id) {
  return changed_rows(c,
                      "UPDATE tickets SET status = 'active', sold_at = " VZ_TICKET_NOW ", cashier_id = ?2, "
                      "expires_at = CASE WHEN expires_in_hours IS NOT NULL AND expires_in_hours > 0 "
                      "THEN " VZ_TICKET_NOW " + expires_in_hours * 3600 ELSE NULL END "
                      "WHERE id = ?1 AND status = 'pending' AND " VZ_TICKET_NOT_IN_USE,
                      id, cashier_id);
}

Result<std::int64_t> set_active(Connection& c, std::string_view id) {
  return changed_rows(c,
                      "UPDATE tickets SET status = 'active' WHERE id = ?1 AND status = 'inactive' AND "
                      "sold_at IS NOT NULL AND (expires_at IS NULL OR expires_at <= 0 OR expires_at > " VZ_TICKET_NOW
                      ")",
                      id);
}

Result<std::int64_t> set_inactive(Connection& c, std::string_view id) {
  return changed_rows(c,
                      "UPDATE tickets SET status = 'inactive', active_session_id = NULL "
                      "WHERE id = ?1 AND status = 'active' AND " VZ_TICKET_NOT_IN_USE,
                      id);
}

Result<std::int64_t> mark_expired(Connection& c, std::string_view id) {
  return changed_rows(
      c, "UPDATE tickets SET status = 'expired' WHERE id = ?1 AND status = 'active' AND " VZ_TICKET_NOT_IN_USE, id);
}

Result<std::int64_t> cancel(Connection& c, std::string_view id) {
  return changed_rows(c,
                      "UPDATE tickets SET status = 'cancelled' WHERE id = ?1 AND status IN ('active', 'inactive') "
                      "AND used_at IS NULL AND use_count = 0 AND " VZ_TICKET_NOT_IN_USE,
                      id);
}

Result<std::int64_t> mark_used(Connection& c, std::string_view id) {
  return changed_rows(c,
                      "UPDATE tickets SET status = 'used', used_at = " VZ_TICKET_NOW ", use_count = use_count + 1, "
                      "last_used_at = " VZ_TICKET_NOW ", active_session_id = NULL WHERE id = ?1 AND status = 'active'",
                      id);
}

Result<std::int64_t> delete_ticket(Connection& c, std::string_view id) {
  // The sessions' reference has no delete action: they are unlinked first,
  // and only when the ticket is free, so a ticket in use keeps them.
  auto sp = Savepoint::begin(c, "ticket_delete");
  if (!sp) return {in_error, to_text(sp.error())};
  VZ_DB_TRY(c.exec("UPDATE sessions SET ticket_id = NULL WHERE ticket_id = ?1 AND EXISTS (SELECT 1 FROM tickets "
                   "WHERE id = ?1 AND " VZ_TICKET_NOT_IN_USE ")",
                   id));
  VZ_DB_TRY(c.exec("DELETE FROM tickets WHERE id = ?1 AND " VZ_TICKET_NOT_IN_USE, id));
  auto const deleted = c.changes();
  VZ_DB_TRY(sp->release());
  return deleted;
}

Result<std::int64_t> expire_elapsed(Connection& c) {
  return changed_rows(
      c,
      "UPDATE tickets SET status = 'expired', active_session_id = NULL "
      "WHERE status = 'active' AND " VZ_TICKET_NOT_IN_USE " AND ("
      "(expires_at IS NOT NULL AND expires_at > 0 AND expires_at <= " VZ_TICKET_NOW
      " AND NOT (ticket_kind = 'wifi' AND used_at IS NOT NULL AND duration_minutes > 0)) "
      "OR (single_use = 1 AND used_at IS NOT NULL AND used_at + 86400 <= " VZ_TICKET_NOW "))");
}

// ---- binding ----------------------------------------------------------------------

Result<std::int64_t> claim_for_login(Connection& c, std::string_view id, std::string_view runtime_session_id) {
  auto s = c.prepare("SELECT single_use, used_at FROM tickets WHERE id = ?1");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, id);
  auto has = s->step();
  if (!has) return {in_error, to_text(has.error())};
  if (!*has) return std::int64_t{0};
  bool const window_applies = s->opt_int64(0).value_or(1) != 0 && !s->is_null(1);
  s->reset();
  std::string sql =
      "UPDATE tickets SET used_at = COALESCE(used_at, " VZ_TICKET_NOW "), use_count = use_count + 1, "
      "last_used_at = " VZ_TICKET_NOW ", active_session_id = ?2 "
      "WHERE id = ?1 AND status = 'active' AND " VZ_TICKET_NOT_IN_USE
      " AND (expires_at IS NULL OR expires_at <= 0 OR expires_at > " VZ_TICKET_NOW ")";
  if (window_applies) sql += " AND used_at + 86400 > " VZ_TICKET_NOW;
  return changed_rows(c, sql, id, runtime_session_id);
}

Result<std::int64_t> release_session(Connection& c, std::string_view ticket_id, std::string_view runtime_session_id) {
  VZ_DB_TRY(c.exec("UPDATE tickets SET active_session_id = NULL WHERE id = ?1 AND active_session_id = ?2", ticket_id,
                   runtime_session_id));
  auto const released = c.changes();
  if (released == 0) return std::int64_t{0};
  VZ_DB_TRY(c.exec(std::string("UPDATE tickets SET status = 'used' WHERE id = ?1 AND status = 'active' AND "
                               "ticket_kind = 'minutes' AND duration_minutes > 0 AND duration_minutes * 60 <= ") +
                       CLOSED_USED_SECONDS,
                   ticket_id));
  VZ_DB_TRY(c.exec(std::string("UPDATE tickets SET status = 'used' WHERE id = ?1 AND status = 'active' AND "
                               "ticket_kind = 'amount' AND price_minor > 0 AND price_minor <= ") +
                       CLOSED_CHARGED_MINOR,
                   ticket_id));
  return released;
}

Result<std::int64_t> release_ticket_without_runtime(Connection& c, std::string_view id) {
  // Every SET reads the row as it was, so the session test sees the claim
  // before it is cleared.
  return changed_rows(c,
                      "UPDATE tickets SET active_session_id = NULL, "
                      "used_at = CASE WHEN EXISTS (SELECT 1 FROM sessions s WHERE s.ticket_id = tickets.id) "
                      "THEN used_at ELSE NULL END, "
                      "last_used_at = CASE WHEN EXISTS (SELECT 1 FROM sessions s WHERE s.ticket_id = tickets.id) "
                      "THEN last_used_at ELSE NULL END, "
                      "use_count = CASE WHEN EXISTS (SELECT 1 FROM sessions s WHERE s.ticket_id = tickets.id) "
                      "THEN use_count ELSE MAX(use_count - 1, 0) END "
                      "WHERE id = ?1 AND NOT " VZ_TICKET_NOT_IN_USE
                      " AND NOT EXISTS (SELECT 1 FROM client_runtime_sessions crs "
                      "WHERE crs.session_id = tickets.active_session_id)",
                      id);
}

Result<std::int64_t> release_sessions_without_runtime(Connection& c) {
  return changed_rows(c,
                      "UPDATE tickets SET active_session_id = NULL WHERE NOT " VZ_TICKET_NOT_IN_USE
                      " AND NOT EXISTS (SELECT 1 FROM client_runtime_sessions crs "
                      "WHERE crs.session_id = tickets.active_session_id)");
}

Result<bool> active_session_single_use_window_elapsed(Connection& c, std::string_view runtime_session_id) {
  auto v = scalar(c,
                  "SELECT EXISTS (SELECT 1 FROM tickets WHERE active_session_id = ?1 AND single_use = 1 AND "
                  "used_at IS NOT NULL AND used_at + 86400 <= " VZ_TICKET_NOW ")",
                  runtime_session_id);
  if (!v) return {in_error, v.error()};
  return *v != 0;
}

// ---- what is left ----------------------------------------------------------------

Result<std::int64_t> remaining_seconds(Connection& c, Ticket const& t) {
  std::int64_t const minutes = std::max<std::int64_t>(t.duration_minutes, 0);
  std::int64_t const allowance = minutes > I64_MAX / 60 ? I64_MAX : minutes * 60;
  if (allowance == 0) return std::int64_t{0};
  auto spent = closed_used_seconds(c, t.id);
  if (!spent) return {in_error, spent.error()};
  return allowance - std::max<std::int64_t>(*spent, 0);
}

Result<std::int64_t> total_charged_amount_minor(Connection& c, std::string_view id) {
  auto sessions = closed_charged_amount_minor(c, id);
  if (!sessions) return {in_error, sessions.error()};
  auto orders = ticket_order_amount_minor(c, id);
  if (!orders) return {in_error, orders.error()};
  return saturating_add(std::max<std::int64_t>(*sessions, 0), std::max<std::int64_t>(*orders, 0));
}

Result<std::int64_t> remaining_amount_minor(Connection& c, Ticket const& t) {
  if (t.price_minor <= 0) return std::int64_t{0};
  auto charged = total_charged_amount_minor(c, t.id);
  if (!charged) return {in_error, charged.error()};
  return std::max<std::int64_t>(t.price_minor - *charged, 0);
}

Result<TicketKpiTotals> ticket_kpi_totals(Connection& c, std::int64_t today_start, std::int64_t month_start,
                                          std::optional<std::string> const& kind) {
  auto s = c.prepare(
      "SELECT "
      "COALESCE(SUM(CASE WHEN sold_at IS NOT NULL AND sold_at >= ?1 THEN 1 ELSE 0 END), 0) AS today_sold_count, "
      "COALESCE(SUM(CASE WHEN sold_at IS NOT NULL AND sold_at >= ?1 THEN price_minor ELSE 0 END), 0) "
      "AS today_revenue_minor, "
      "COALESCE(SUM(CASE WHEN sold_at IS NOT NULL AND sold_at >= ?2 THEN 1 ELSE 0 END), 0) AS month_sold_count, "
      "COALESCE(SUM(CASE WHEN sold_at IS NOT NULL AND sold_at >= ?2 THEN price_minor ELSE 0 END), 0) "
      "AS month_revenue_minor, "
      "COALESCE(SUM(CASE WHEN status = 'active' THEN 1 ELSE 0 END), 0) AS active_count, "
      "COALESCE(SUM(CASE WHEN status = 'pending' THEN 1 ELSE 0 END), 0) AS pending_count, "
      "COALESCE(SUM(CASE WHEN status = 'used' THEN 1 ELSE 0 END), 0) AS used_count, "
      "COALESCE(SUM(CASE WHEN status = 'expired' THEN 1 ELSE 0 END), 0) AS expired_count "
      "FROM tickets WHERE (?3 IS NULL AND ticket_kind != 'wifi') OR ticket_kind = ?3");
  if (!s) return {in_error, to_text(s.error())};
  s->bind_all(today_start, month_start, kind);
  auto has = s->step();
  if (!has) return {in_error, to_text(has.error())};
  TicketKpiTotals k;
  if (!*has) return k;
  std::int64_t* const out[] = {&k.today_sold_count, &k.today_revenue_minor, &k.month_sold_count,
                               &k.month_revenue_minor, &k.active_count, &k.pending_count,
                               &k.used_count, &k.expired_count};
  for (int i = 0; i < 8; ++i) {
    auto v = rows::int64(*s, i);
    if (!v) return {in_error, v.error()};
    *out[i] = *v;
  }
  return k;
}

}  // namespace queries

}  // namespace veradazud_db::tickets
