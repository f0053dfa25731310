// Ticket packages: creation with all their tickets, reads with the counts of
// their tickets, prints, deletion and the lists for printing.

#include "veradazud_db/tickets/packages.hpp"

#include <algorithm>

#include "store_rows.hpp"
#include "tickets/ticket_rows.hpp"

namespace veradazud_db::tickets::queries {

namespace {

namespace gen = veradazud_types::types::general;
using detail::RowReader;
using detail::TICKET_FROM;
using detail::TICKET_SELECT;

constexpr char PACKAGE_COLUMNS[] =
    "SELECT p.id AS id, p.created_at AS created_at, p.duration_minutes AS duration_minutes, "
    "p.price_minor AS price_minor, p.quantity AS quantity, p.single_use AS single_use, p.qr_enabled AS qr_enabled, "
    "p.expires_at AS expires_at, p.expires_in_hours AS expires_in_hours, p.cashier_id AS cashier_id, "
    "p.print_count AS print_count, p.last_printed_at AS last_printed_at, p.print_mode AS print_mode, "
    "p.a4_layout AS a4_layout, p.ticket_kind AS ticket_kind, "
    "COALESCE(SUM(CASE WHEN t.status = 'pending' THEN 1 ELSE 0 END), 0) AS pending_count, "
    "COALESCE(SUM(CASE WHEN t.status = 'active' THEN 1 ELSE 0 END), 0) AS active_count, "
    "COALESCE(SUM(CASE WHEN t.status = 'inactive' THEN 1 ELSE 0 END), 0) AS inactive_count, "
    "COALESCE(SUM(CASE WHEN t.status = 'used' THEN 1 ELSE 0 END), 0) AS used_count, "
    "COALESCE(SUM(CASE WHEN t.status = 'expired' THEN 1 ELSE 0 END), 0) AS expired_count, "
    "COALESCE(SUM(CASE WHEN t.status = 'cancelled' THEN 1 ELSE 0 END), 0) AS cancelled_count, "
    "tpwl.wifi_plan_id AS wifi_plan_id_snapshot, tpwl.data_mb AS wifi_data_mb, "
    "tpwl.max_devices AS wifi_max_devices, tpwl.down_kbps AS wifi_down_kbps, tpwl.up_kbps AS wifi_up_kbps, "
    "NULL AS wifi_member_id, NULL AS wifi_member_name, 0 AS wifi_member_sale, 0 AS wifi_used_bytes ";
constexpr char PACKAGE_JOINS[] =
    " p LEFT JOIN tickets t ON t.package_id = p.id "
    "LEFT JOIN ticket_package_wifi_limits tpwl ON tpwl.package_id = p.id ";

Result<TicketPackage> read_package(Stmt const& s) {
  RowReader const r(s);
  TicketPackage p;
  VZ_READ_INTO(p.id, r.text("id"));
  VZ_READ_INTO(p.created_at, r.i64("created_at"));
  VZ_READ_INTO(p.duration_minutes, r.i64("duration_minutes"));
  VZ_READ_INTO(p.price_minor, r.i64("price_minor"));
  VZ_READ_INTO(p.quantity, r.i64("quantity"));
  std::int64_t flag = 0;
  VZ_READ_INTO(flag, r.i64("single_use"));
  p.single_use = flag != 0;
  VZ_READ_INTO(flag, r.i64("qr_enabled"));
  p.qr_enabled = flag != 0;
  VZ_READ_INTO(p.print_count, r.i64("print_count"));
  std::optional<std::string> mode;
  VZ_READ_INTO(mode, r.opt_text("print_mode"));
  p.print_mode = mode.value_or("thermal");
  VZ_READ_INTO(p.pending_count, r.i64("pending_count"));
  VZ_READ_INTO(p.active_count, r.i64("active_count"));
  VZ_READ_INTO(p.inactive_count, r.i64("inactive_count"));
  VZ_READ_INTO(p.used_count, r.i64("used_count"));
  VZ_READ_INTO(p.expired_count, r.i64("expired_count"));
  VZ_READ_INTO(p.cancelled_count, r.i64("cancelled_count"));
  auto const kind = r.lenient_text("ticket_kind");
  p.kind = gen::parse_ticket_kind(kind ? std::optional<std::string_view>(*kind) : std::nullopt);
  p.expires_at = r.lenient_i64("expires_at");
  p.expires_in_hours = r.lenient_i64("expires_in_hours");
  p.cashier_id = r.lenient_text("cashier_id");
  p.last_printed_at = r.lenient_i64("last_printed_at");
  p.a4_layout = r.lenient_text("a4_layout");
  VZ_READ_INTO(p.wifi, detail::read_wifi_limits(r));
  return p;
}

Result<std::vector<TicketPackage>> collect_packages(Stmt& s) {
  std::vector<TicketPackage> out;
  for (;;) {
    auto has = s.step();
    if (!has) return {in_error, to_text(has.error())};
    if (!*has) break;
    auto p = read_package(s);
    if (!p) return {in_error, p.error()};
    out.push_back(std::move(*p));
  }
  return out;
}

Result<std::vector<Ticket>> package_tickets(Connection& c, std::string_view package_id, std::string_view extra_where,
                                            std::string_view extra_columns = {}) {
  auto s = c.prepare(std::string(TICKET_SELECT) + std::string(extra_columns) + TICKET_FROM +
                     " WHERE package_id = ?1 AND username IS NOT NULL" + std::string(extra_where) +
                     " ORDER BY created_at ASC, id ASC");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, package_id);
  return detail::collect_tickets(*s);
}

// The package's tickets with a username and their stored ciphertexts (none
// for a null or empty one), by creation then id.
Result<std::vector<std::pair<Ticket, std::optional<std::string>>>> tickets_with_ciphertexts(
    Connection& c, std::string_view package_id, bool pending_only) {
  auto s = c.prepare(std::string(TICKET_SELECT) + ", password_ciphertext" + TICKET_FROM +
                     " WHERE package_id = ?1 AND username IS NOT NULL" +
                     (pending_only ? " AND status = 'pending'" : "") +
                     " ORDER BY created_at ASC, id ASC");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, package_id);
  std::vector<std::pair<Ticket, std::optional<std::string>>> out;
  for (;;) {
    auto has = s->step();
    if (!has) return {in_error, to_text(has.error())};
    if (!*has) break;
    auto t = detail::read_ticket(*s);
    if (!t) return {in_error, t.error()};
    auto ct = RowReader(*s).lenient_text("password_ciphertext");
    if (ct && ct->empty()) ct.reset();
    out.emplace_back(std::move(*t), std::move(ct));
  }
  return out;
}

}  // namespace

Result<void> insert_package_ticket_records(Connection& c, std::string_view package_id, NewTicketPackage const& p,
                                           std::vector<PreparedTicketSecret> const& secrets) {
  auto sp = Savepoint::begin(c, "ticket_package_tickets");
  if (!sp) return {in_error, to_text(sp.error())};
  NewTicket t;
  t.duration_minutes = p.duration_minutes;
  t.price_minor = p.price_minor;
  t.expires_at = p.expires_at;
  t.expires_in_hours = p.expires_in_hours;
  t.cashier_id = p.cashier_id;
  t.pricing_plan_id = p.pricing_plan_id;
  t.package_id = std::string(package_id);
  t.username_prefix = p.username_prefix;
  t.single_use = p.single_use;
  t.qr_enabled = p.qr_enabled;
  t.kind = p.kind;
  t.status = TicketStatus::Pending;
  t.code_letters = p.code_letters;
  t.wifi = p.wifi;
  for (auto const& secret : secrets) {
    auto r = insert_with_prepared_secret(c, t, secret);
    if (!r) return {in_error, r.error()};
  }
  VZ_DB_TRY(sp->release());
  return {};
}

Result<TicketPackage> insert_package_records_with_prepared_secrets(Connection& c, std::string_view package_id,
                                                                   NewTicketPackage const& p,
                                                                   std::vector<PreparedTicketSecret> const& secrets) {
  if (p.quantity <= 0) return {in_error, QUANTITY_MUST_BE_POSITIVE};
  if (secrets.size() != static_cast<std::uint64_t>(p.quantity)) return {in_error, PREPARED_TICKET_COUNT_MISMATCH};
  // The package with every one of its tickets, or nothing: a half-written
  // sheet would print fewer vouchers than its quantity says.
  auto sp = Savepoint::begin(c, "ticket_package");
  if (!sp) return {in_error, to_text(sp.error())};
  VZ_DB_TRY(c.exec("INSERT INTO ticket_packages (id, duration_minutes, price_minor, quantity, single_use, qr_enabled, "
                   "expires_at, expires_in_hours, cashier_id, print_mode, a4_layout, ticket_kind) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                   package_id, p.duration_minutes, p.price_minor, p.quantity, p.single_use, p.qr_enabled,
                   p.expires_at, p.expires_in_hours, p.cashier_id, p.print_mode, p.a4_layout,
                   gen::ticket_kind_word(p.kind)));
  if (p.wifi) {
    auto const& w = *p.wifi;
    VZ_DB_TRY(c.exec("INSERT INTO ticket_package_wifi_limits (package_id, wifi_plan_id, data_mb, max_devices, "
                     "down_kbps, up_kbps) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     package_id, w.wifi_plan_id, w.data_mb, w.max_devices, w.down_kbps, w.up_kbps));
  }
  if (auto r = insert_package_ticket_records(c, package_id, p, secrets); !r) return {in_error, r.error()};
  VZ_DB_TRY(sp->release());
  auto stored = get_package_by_id(c, package_id);
  if (!stored) return {in_error, stored.error()};
  if (!*stored) return {in_error, veradazud_db::detail::NO_ROWS};
  return std::move(**stored);
}

Result<std::optional<TicketPackage>> get_package_by_id(Connection& c, std::string_view package_id) {
  auto s = c.prepare(std::string(PACKAGE_COLUMNS) + "FROM ticket_packages" + PACKAGE_JOINS +
                     "WHERE p.id = ?1 GROUP BY p.id");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, package_id);
  auto rows = collect_packages(*s);
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<TicketPackage>{};
  return std::optional<TicketPackage>{std::move(rows->front())};
}

Result<std::vector<TicketPackage>> list_packages(Connection& c, std::optional<std::string> const& kind,
                                                 std::uint32_t limit) {
  // The limit picks packages first, so a package with many tickets does not
  // crowd out the others.
  auto s = c.prepare(std::string("WITH limited_packages AS (SELECT * FROM ticket_packages WHERE "
                                 "(?2 IS NULL AND ticket_kind != 'wifi') OR ticket_kind = ?2 "
                                 "ORDER BY created_at DESC LIMIT ?1) ") +
                     PACKAGE_COLUMNS + "FROM limited_packages" + PACKAGE_JOINS +
                     "GROUP BY p.id ORDER BY p.created_at DESC");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, static_cast<std::int64_t>(std::clamp<std::uint32_t>(limit, 1, MAX_LIST_LIMIT)));
  s->bind(2, kind);
  return collect_packages(*s);
}

Result<bool> package_exists(Connection& c, std::string_view package_id) {
  auto v = c.query_int64("SELECT EXISTS (SELECT 1 FROM ticket_packages WHERE id = ?1)", package_id);
  if (!v) return {in_error, to_text(v.error())};
  return v->value_or(0) != 0;
}

Result<std::int64_t> delete_package(Connection& c, std::string_view package_id) {
  auto sp = Savepoint::begin(c, "ticket_package_delete");
  if (!sp) return {in_error, to_text(sp.error())};
  VZ_DB_TRY(c.exec("UPDATE sessions SET ticket_id = NULL WHERE ticket_id IN (SELECT id FROM tickets "
                   "WHERE package_id = ?1 AND " VZ_TICKET_NOT_IN_USE ")",
                   package_id));
  VZ_DB_TRY(c.exec("DELETE FROM tickets WHERE package_id = ?1 AND " VZ_TICKET_NOT_IN_USE, package_id));
  VZ_DB_TRY(c.exec("DELETE FROM ticket_packages WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM tickets "
                   "WHERE package_id = ?1)",
                   package_id));
  auto const deleted = c.changes();
  VZ_DB_TRY(sp->release());
  return deleted;
}

Result<std::int64_t> mark_package_printed(Connection& c, std::string_view package_id) {
  VZ_DB_TRY(c.exec("UPDATE ticket_packages SET print_count = print_count + 1, last_printed_at = " VZ_TICKET_NOW
                   " WHERE id = ?1",
                   package_id));
  return c.changes();
}

Result<std::int64_t> mark_package_printed_with_mode(Connection& c, std::string_view package_id,
                                                    std::string_view print_mode) {
  VZ_DB_TRY(c.exec("UPDATE ticket_packages SET print_count = print_count + 1, last_printed_at = " VZ_TICKET_NOW
                   ", print_mode = ?2 WHERE id = ?1",
                   package_id, print_mode));
  return c.changes();
}

Result<std::vector<Ticket>> list_by_package_id(Connection& c, std::string_view package_id) {
  return package_tickets(c, package_id, "");
}

Result<std::optional<Ticket>> first_pending_in_package(Connection& c, std::string_view package_id) {
  auto rows = package_tickets(c, package_id, " AND status = 'pending'");
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<Ticket>{};
  return std::optional<Ticket>{std::move(rows->front())};
}

Result<std::vector<std::pair<Ticket, std::string>>> list_by_package_id_with_passwords(
    Connection& c, std::string_view package_id, InstallationKey const& installation_key) {
  auto material = ticket_password_secret(c, installation_key);
  if (!material) return {in_error, material.error()};
  auto rows = tickets_with_ciphertexts(c, package_id, false);
  if (!rows) return {in_error, rows.error()};
  std::vector<std::pair<Ticket, std::string>> out;
  out.reserve(rows->size());
  for (auto& [ticket, ciphertext] : *rows) {
    std::string password = PASSWORD_PLACEHOLDER;
    if (ciphertext) {
      auto plain = decrypt_password_with_secret(*ciphertext, *material);
      if (!plain) return {in_error, plain.error()};
      password = std::move(*plain);
    }
    out.emplace_back(std::move(ticket), std::move(password));
  }
  return out;
}

Result<std::vector<std::pair<Ticket, std::optional<std::string>>>> list_pending_by_package_id_with_ciphertexts(
    Connection& c, std::string_view package_id) {
  return tickets_with_ciphertexts(c, package_id, true);
}

}  // namespace veradazud_db::tickets::queries
