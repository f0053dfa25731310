#include "veradazud_db/licenses/queries.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::licenses::queries {

namespace {

std::atomic<std::uint64_t> g_revision{0};

void advance_revision() { g_revision.fetch_add(1, std::memory_order_seq_cst); }

constexpr char LISTING[] =
    "SELECT l.id, l.name, l.description, l.type, l.qty, l.concurrent_rights, l.provider, l.expires_at, l.status, "
    "l.process_name, l.process_exec, l.heartbeat_timeout_secs, l.license, l.key, l.public_key, l.cashier_id, "
    "(SELECT COUNT(*) FROM license_runtime_sessions s WHERE s.license_id = l.id AND s.state = 'active'), "
    "(SELECT e.event_type FROM license_runtime_events e WHERE e.license_id = l.id "
    "ORDER BY e.event_at DESC, e.id DESC LIMIT 1), "
    "(SELECT e.event_at FROM license_runtime_events e WHERE e.license_id = l.id "
    "ORDER BY e.event_at DESC, e.id DESC LIMIT 1) "
    "FROM licenses l";

// What is stored of a record: a blank status is active, the process rules
// trimmed, a heartbeat time-out of 0 is 1 (the column is signed).
struct Stored {
  std::string status;
  std::string process_name;
  std::string process_exec;
  std::int64_t heartbeat;
};
Stored stored_form(License const& l) {
  using veradazud_types::text::trim;
  Stored s;
  s.status = trim(l.status).empty() ? std::string("active") : l.status;
  s.process_name = std::string(trim(l.process_name));
  s.process_exec = std::string(trim(l.process_exec));
  auto const max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  s.heartbeat = l.heartbeat_timeout_secs == 0 ? 1 : static_cast<std::int64_t>(std::min(l.heartbeat_timeout_secs, max));
  return s;
}

Result<License> map_license(Stmt const& s) {
  License l;
  VZ_TRY_ASSIGN(id, rows::int64(s, 0));
  l.id = id;
  VZ_TRY_ASSIGN(name, rows::text(s, 1));
  VZ_TRY_ASSIGN(description, rows::text(s, 2));
  VZ_TRY_ASSIGN(type, rows::text(s, 3));
  VZ_TRY_ASSIGN(qty, rows::real(s, 4));
  VZ_TRY_ASSIGN(rights, rows::real(s, 5));
  VZ_TRY_ASSIGN(provider, rows::text(s, 6));
  VZ_TRY_ASSIGN(expires, rows::int64(s, 7));
  VZ_TRY_ASSIGN(status, rows::text(s, 8));
  l.name = std::move(name);
  l.description = std::move(description);
  l.type_name = std::move(type);
  l.qty = qty;
  l.concurrent_rights = rights;
  l.provider = std::move(provider);
  l.expires_at = expires;
  l.status = std::move(status);
  // Rules that cannot be read are no rules; an unreadable time-out is the default.
  l.process_name = s.column_type(9) == ColumnType::Text ? s.text(9) : std::string();
  l.process_exec = s.column_type(10) == ColumnType::Text ? s.text(10) : std::string();
  std::optional<std::int64_t> heartbeat;
  if (s.column_type(11) == ColumnType::Integer) heartbeat = s.int64(11);
  l.heartbeat_timeout_secs = veradazud_types::types::general::license_heartbeat_from_column(heartbeat);
  VZ_TRY_ASSIGN(text, rows::text(s, 12));
  l.license = std::move(text);
  VZ_TRY_ASSIGN(key, rows::opt_text(s, 13));
  VZ_TRY_ASSIGN(public_key, rows::opt_text(s, 14));
  VZ_TRY_ASSIGN(cashier, rows::opt_text(s, 15));
  l.key = std::move(key);
  l.public_key = std::move(public_key);
  l.cashier_id = std::move(cashier);
  l.active_sessions = veradazud_types::types::general::license_active_sessions_from_column(s.opt_int64(16));
  VZ_TRY_ASSIGN(event_type, rows::opt_text(s, 17));
  VZ_TRY_ASSIGN(event_at, rows::opt_int64(s, 18));
  l.last_event_type = std::move(event_type);
  l.last_event_at = event_at;
  return l;
}

Result<License> read_back(Connection& c, std::int64_t id) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached(std::string(LISTING) + " WHERE l.id = ?1"));
  s.bind(1, id);
  VZ_DB_TRY_ASSIGN(more, s.step());
  if (!more) return {in_error, LICENSE_NOT_FOUND};
  return map_license(s);
}

}  // namespace

std::uint64_t license_rules_revision() { return g_revision.load(std::memory_order_seq_cst); }

Result<License> add_license(Connection& c, License const& l) {
  auto const s = stored_form(l);
  VZ_DB_TRY(c.exec("INSERT INTO licenses (name, description, type, qty, concurrent_rights, provider, expires_at, "
                   "status, process_name, process_exec, heartbeat_timeout_secs, license, key, public_key, cashier_id) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                   l.name, l.description, l.type_name, l.qty, l.concurrent_rights, l.provider, l.expires_at, s.status,
                   s.process_name, s.process_exec, s.heartbeat, l.license, l.key, l.public_key, l.cashier_id));
  auto const id = c.last_insert_rowid();
  advance_revision();
  return read_back(c, id);
}

Result<License> update_license(Connection& c, License const& l) {
  if (!l.id) return {in_error, LICENSE_ID_REQUIRED};
  auto const s = stored_form(l);
  VZ_DB_TRY(c.exec("UPDATE licenses SET name = ?2, description = ?3, type = ?4, qty = ?5, concurrent_rights = ?6, "
                   "provider = ?7, expires_at = ?8, status = ?9, process_name = ?10, process_exec = ?11, "
                   "heartbeat_timeout_secs = ?12, license = ?13, key = ?14, public_key = ?15, cashier_id = ?16 "
                   "WHERE id = ?1",
                   *l.id, l.name, l.description, l.type_name, l.qty, l.concurrent_rights, l.provider, l.expires_at,
                   s.status, s.process_name, s.process_exec, s.heartbeat, l.license, l.key, l.public_key,
                   l.cashier_id));
  if (c.changes() == 0) return {in_error, LICENSE_NOT_FOUND};
  advance_revision();
  return read_back(c, *l.id);
}

Result<std::vector<License>> get_licenses(Connection& c, std::optional<std::string_view> status) {
  std::string sql(LISTING);
  sql += status ? " WHERE l.status = ?1 ORDER BY l.expires_at ASC" : " ORDER BY l.expires_at ASC";
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached(sql));
  if (status) s.bind(1, *status);
  std::vector<License> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    VZ_TRY_ASSIGN(l, map_license(s));
    out.push_back(std::move(l));
  }
  return out;
}

Result<bool> revoke_license(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("UPDATE licenses SET status = 'revoked' WHERE id = ?1", id));
  bool const changed = c.changes() > 0;
  if (changed) advance_revision();
  return changed;
}

Result<bool> delete_license(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("DELETE FROM licenses WHERE id = ?1", id));
  bool const removed = c.changes() > 0;
  if (removed) advance_revision();
  return removed;
}

}  // namespace veradazud_db::licenses::queries
