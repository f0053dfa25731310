#include "veradazud_games/game_license/store.hpp"

#include <nlohmann/json.hpp>

#include "veradazud_types/uuid.hpp"

namespace veradazud_games::game_license {

using veradazud_db::DbError;
using veradazud_db::Stmt;
using veradazud_db::Transaction;
using veradazud_types::in_error;

namespace {

#define VZ_GL_TRY(expr)                                  \
  do {                                                   \
    auto&& vz_gl_r_ = (expr);                            \
    if (!vz_gl_r_) return {in_error, vz_gl_r_.error().message}; \
  } while (0)

constexpr char PROVIDER_COLUMNS[] =
    "id, provider_key, display_name, enabled, process_name, launch_args_template, no_license_message, "
    "customer_can_open_directly, allow_in_timed_sessions, auto_capture_enabled, suspension_timeout_seconds, "
    "heartbeat_timeout_seconds";

GameLicenseProvider provider_of(Stmt const& s) {
  GameLicenseProvider p;
  p.id = s.int64(0);
  p.provider_key = s.text(1);
  p.display_name = s.text(2);
  p.enabled = s.int64(3) != 0;
  p.process_name = s.text(4);
  p.launch_args_template = s.text(5);
  p.no_license_message = s.text(6);
  p.customer_can_open_directly = s.int64(7) != 0;
  p.allow_in_timed_sessions = s.int64(8) != 0;
  p.auto_capture_enabled = s.int64(9) != 0;
  p.suspension_timeout_seconds = s.int64(10);
  p.heartbeat_timeout_seconds = s.int64(11);
  return p;
}

// Calls f on every row of the statement; the error of a failed step.
template <class F>
Result<void> each_row(Stmt& s, F&& f) {
  for (;;) {
    auto step = s.step();
    if (!step) return {in_error, step.error().message};
    if (!*step) return {};
    f(s);
  }
}

std::string reason_metadata(std::string_view reason) {
  return nlohmann::json{{"reason", std::string(reason)}}.dump();
}

// The account back in the pool: no station, member, session, lease or
// clocks; a password rotation is marked when its provider rotates them.
constexpr char FREE_ACCOUNT[] =
    "UPDATE game_licenses SET status = 'free', assigned_client_mac = NULL, assigned_member_id = NULL, "
    "assigned_session_id = NULL, assigned_process_name = '', assigned_process_pid = 0, lease_token = '', "
    "checked_out_at = NULL, suspension_started_at = NULL, suspension_expires_at = NULL, last_heartbeat_at = NULL, "
    "password_rotation_pending = CASE WHEN (SELECT password_rotation_enabled FROM game_license_providers p "
    "WHERE p.id = game_licenses.provider_id) = 1 THEN 1 ELSE password_rotation_pending END, updated_at = ?2 "
    "WHERE id = ?1";

// An event of the account, with the account's current station, member,
// session and process.
constexpr char ACCOUNT_EVENT[] =
    "INSERT INTO game_license_events (license_id, event_type, client_mac, member_id, session_id, process_name, "
    "process_pid, metadata, created_at) SELECT id, ?2, assigned_client_mac, assigned_member_id, "
    "assigned_session_id, assigned_process_name, assigned_process_pid, ?3, ?4 FROM game_licenses WHERE id = ?1";

Result<void> account_event(Connection& c, std::int64_t id, std::string_view type, std::string_view metadata,
                           std::int64_t now) {
  VZ_GL_TRY(c.exec(ACCOUNT_EVENT, id, type, metadata, now));
  return {};
}

// Suspends the account for the station it is lent to.
Result<void> suspend_account(Connection& c, std::int64_t id, std::string_view reason, std::int64_t now) {
  VZ_GL_TRY(c.exec(
      "UPDATE game_licenses SET status = 'suspended', lease_token = '', suspension_started_at = ?2, "
      "suspension_expires_at = ?2 + (SELECT suspension_timeout_seconds FROM game_license_providers p "
      "WHERE p.id = game_licenses.provider_id), updated_at = ?2 WHERE id = ?1",
      id, now));
  return account_event(c, id, "suspended", reason_metadata(reason), now);
}

Result<void> free_account(Connection& c, std::int64_t id, std::string_view event, std::string_view metadata,
                          std::int64_t now) {
  // The event first, while it still names the station the account had.
  if (auto r = account_event(c, id, event, metadata, now); !r) return r;
  VZ_GL_TRY(c.exec(FREE_ACCOUNT, id, now));
  return {};
}

}  // namespace

Result<std::optional<GameLicenseProvider>> get_provider_by_key(Connection& c, std::string_view key) {
  auto s = c.prepare_cached(std::string("SELECT ") + PROVIDER_COLUMNS +
                            " FROM game_license_providers WHERE provider_key = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, key);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return std::optional<GameLicenseProvider>{};
  return std::optional<GameLicenseProvider>(provider_of(*s));
}

Result<std::vector<GameLicenseProvider>> list_providers(Connection& c) {
  auto s = c.prepare_cached(std::string("SELECT ") + PROVIDER_COLUMNS +
                            " FROM game_license_providers ORDER BY display_name COLLATE NOCASE ASC");
  if (!s) return {in_error, s.error().message};
  std::vector<GameLicenseProvider> out;
  if (auto r = each_row(*s, [&](Stmt const& row) { out.push_back(provider_of(row)); }); !r) return {in_error, r.error()};
  return out;
}

Result<CheckoutOutcome> try_checkout_license(Connection& c, CheckoutRequest const& req, std::int64_t now) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  LicenseCheckoutGrant g;
  {
    auto p = c.prepare_cached(
        "SELECT enabled, provider_key, launch_args_template, suspension_timeout_seconds, heartbeat_timeout_seconds "
        "FROM game_license_providers WHERE id = ?1");
    if (!p) return {in_error, p.error().message};
    p->bind(1, req.provider_id);
    auto step = p->step();
    if (!step) return {in_error, step.error().message};
    if (!*step || p->int64(0) == 0) return CheckoutOutcome{CheckoutRefusal::ProviderDisabled};
    g.provider_id = req.provider_id;
    g.provider_key = p->text(1);
    g.launch_args_template = p->text(2);
    g.suspension_timeout_seconds = p->int64(3);
    g.heartbeat_timeout_seconds = p->int64(4);
  }
  auto other = c.query_int64(
      "SELECT id FROM game_licenses WHERE assigned_client_mac = ?1 AND status IN ('busy','suspended') "
      "AND provider_id != ?2 LIMIT 1",
      req.client_mac, req.provider_id);
  if (!other) return {in_error, other.error().message};
  if (*other) return CheckoutOutcome{CheckoutRefusal::ClientAlreadyHasLicense};

  // The account the station already holds for this provider, if any.
  auto held = c.query_int64(
      "SELECT id FROM game_licenses WHERE assigned_client_mac = ?1 AND provider_id = ?2 "
      "AND status IN ('busy','suspended') ORDER BY id LIMIT 1",
      req.client_mac, req.provider_id);
  if (!held) return {in_error, held.error().message};
  bool const resumed = held->has_value();
  std::int64_t id = 0;
  if (resumed) {
    id = **held;
  } else {
    // A free account that no other member's live reservation holds; one
    // reserved for this member comes first, then the least recently used.
    constexpr char RESERVED_FOR_OTHER[] =
        "EXISTS (SELECT 1 FROM game_license_reservations r WHERE r.license_id = gl.id "
        "AND (r.expires_at IS NULL OR r.expires_at > ?3) AND (?2 IS NULL OR r.member_id != ?2))";
    auto free = c.query_int64(
        std::string("SELECT gl.id FROM game_licenses gl WHERE gl.provider_id = ?1 AND gl.status = 'free' "
                    "AND gl.admin_only = 0 AND NOT ") +
            RESERVED_FOR_OTHER +
            " ORDER BY EXISTS (SELECT 1 FROM game_license_reservations r WHERE r.license_id = gl.id "
            "AND r.member_id = ?2 AND (r.expires_at IS NULL OR r.expires_at > ?3)) DESC, "
            "COALESCE(gl.last_used_at, 0) ASC, gl.id ASC LIMIT 1",
        req.provider_id, req.member_id, now);
    if (!free) return {in_error, free.error().message};
    if (!*free) {
      auto reserved = c.query_int64(
          std::string("SELECT COUNT(*) FROM game_licenses gl WHERE gl.provider_id = ?1 AND gl.status = 'free' "
                      "AND gl.admin_only = 0 AND ") +
              RESERVED_FOR_OTHER,
          req.provider_id, req.member_id, now);
      if (!reserved) return {in_error, reserved.error().message};
      return CheckoutOutcome{reserved->value_or(0) > 0 ? CheckoutRefusal::ReservedForOther
                                                       : CheckoutRefusal::NoCapacity};
    }
    id = **free;
  }

  g.license_id = id;
  g.process_name = req.process_name;
  g.lease_token = veradazud_types::new_uuid_v4();
  VZ_GL_TRY(c.exec(
      "UPDATE game_licenses SET status = 'busy', assigned_client_mac = ?2, assigned_member_id = ?3, "
      "assigned_session_id = (SELECT s.id FROM sessions s WHERE s.id = ?4), assigned_process_name = ?5, assigned_process_pid = 0, lease_token = ?6, "
      "checked_out_at = CASE WHEN ?7 = 1 AND checked_out_at IS NOT NULL THEN checked_out_at ELSE ?8 END, "
      "last_heartbeat_at = ?8, suspension_started_at = NULL, suspension_expires_at = NULL, "
      "total_session_count = total_session_count + CASE WHEN ?7 = 1 THEN 0 ELSE 1 END, last_used_at = ?8, "
      "updated_at = ?8 WHERE id = ?1",
      id, req.client_mac, req.member_id, req.session_id, req.process_name, g.lease_token, resumed ? 1 : 0, now));
  // The account's session column refers to the archived sessions, which a
  // running session is not yet one of; the event keeps the session's own id.
  auto const meta = nlohmann::json{{"menu_app_id", req.menu_app_id}, {"resumed", resumed}}.dump();
  VZ_GL_TRY(c.exec(
      "INSERT INTO game_license_events (license_id, event_type, client_mac, member_id, session_id, process_name, "
      "metadata, created_at) VALUES (?1, 'checkout', ?2, ?3, ?4, ?5, ?6, ?7)",
      id, req.client_mac, req.member_id, req.session_id, req.process_name, meta, now));
  {
    auto a = c.prepare_cached("SELECT username, password_ciphertext, password_nonce FROM game_licenses WHERE id = ?1");
    if (!a) return {in_error, a.error().message};
    a->bind(1, id);
    auto step = a->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) return {in_error, "account vanished during checkout"};
    g.username = a->text(0);
    g.password_ciphertext = a->blob(1);
    g.password_nonce = a->blob(2);
  }
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return CheckoutOutcome{std::move(g)};
}

Result<bool> release_license(Connection& c, std::int64_t license_id, std::string_view reason,
                             bool session_still_active, std::int64_t now, LeaseHolder const* holder) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  auto found = holder ? c.query_int64(
                            "SELECT COALESCE((SELECT suspension_timeout_seconds FROM game_license_providers p "
                            "WHERE p.id = gl.provider_id), 0) FROM game_licenses gl WHERE gl.id = ?1 "
                            "AND gl.status = 'busy' AND gl.assigned_client_mac = ?2 AND gl.lease_token = ?3 "
                            "AND gl.lease_token != ''",
                            license_id, holder->client_mac, holder->lease_token)
                      : c.query_int64(
                            "SELECT COALESCE((SELECT suspension_timeout_seconds FROM game_license_providers p "
                            "WHERE p.id = gl.provider_id), 0) FROM game_licenses gl WHERE gl.id = ?1 "
                            "AND gl.status != 'free'",
                            license_id);
  if (!found) return {in_error, found.error().message};
  if (!*found) return false;
  Result<void> done;
  if (session_still_active && **found > 0)
    done = suspend_account(c, license_id, reason, now);
  else
    done = free_account(c, license_id, "release", reason_metadata(reason), now);
  if (!done) return {in_error, done.error()};
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return true;
}

Result<bool> record_heartbeat(Connection& c, std::int64_t license_id, LeaseHolder const& holder,
                              std::int64_t process_pid, std::int64_t now) {
  VZ_GL_TRY(c.exec(
      "UPDATE game_licenses SET last_heartbeat_at = ?4, assigned_process_pid = CASE WHEN ?5 > 0 THEN ?5 "
      "ELSE assigned_process_pid END WHERE id = ?1 AND status = 'busy' AND assigned_client_mac = ?2 "
      "AND lease_token = ?3 AND lease_token != ''",
      license_id, holder.client_mac, holder.lease_token, now, process_pid));
  return c.changes() > 0;
}

Result<void> restart_heartbeat_clocks_on_start(Connection& c, std::int64_t now) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  VZ_GL_TRY(c.exec(
      "UPDATE game_licenses SET last_heartbeat_at = ?1 WHERE status = 'busy' AND last_heartbeat_at IS NOT NULL", now));
  VZ_GL_TRY(c.exec(
      "UPDATE game_licenses SET suspension_started_at = ?1, suspension_expires_at = ?1 + "
      "(SELECT suspension_timeout_seconds FROM game_license_providers p WHERE p.id = game_licenses.provider_id) "
      "WHERE status = 'suspended' AND (SELECT json_extract(e.metadata, '$.reason') FROM game_license_events e "
      "WHERE e.license_id = game_licenses.id AND e.event_type = 'suspended' "
      "ORDER BY e.created_at DESC, e.id DESC LIMIT 1) = ?2",
      now, HEARTBEAT_TIMEOUT));
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return {};
}

Result<std::vector<std::int64_t>> expire_suspensions(Connection& c, std::int64_t now) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  std::vector<std::int64_t> ids;
  {
    auto s = c.prepare_cached(
        "SELECT id FROM game_licenses WHERE status = 'suspended' AND suspension_expires_at IS NOT NULL "
        "AND suspension_expires_at <= ?1 ORDER BY suspension_expires_at, id");
    if (!s) return {in_error, s.error().message};
    s->bind(1, now);
    if (auto r = each_row(*s, [&](Stmt const& row) { ids.push_back(row.int64(0)); }); !r) return {in_error, r.error()};
  }
  for (auto id : ids) {
    if (auto r = free_account(c, id, "suspension_expired", "{}", now); !r) return {in_error, r.error()};
  }
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return ids;
}

Result<std::vector<StaleHeartbeatRelease>> sweep_stale_heartbeats(Connection& c, std::int64_t now) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  struct Stale {
    std::int64_t id;
    std::optional<std::string> mac;
    bool suspend;
  };
  std::vector<Stale> stale;
  {
    auto s = c.prepare_cached(
        "SELECT gl.id, gl.assigned_client_mac, p.suspension_timeout_seconds > 0 FROM game_licenses gl "
        "JOIN game_license_providers p ON p.id = gl.provider_id WHERE gl.status = 'busy' "
        "AND p.heartbeat_timeout_seconds > 0 "
        "AND COALESCE(gl.last_heartbeat_at, gl.checked_out_at, 0) < ?1 - p.heartbeat_timeout_seconds "
        "AND NOT EXISTS (SELECT 1 FROM client_runtime_sessions rs WHERE rs.mac_address = gl.assigned_client_mac) "
        "ORDER BY gl.id");
    if (!s) return {in_error, s.error().message};
    s->bind(1, now);
    auto r = each_row(*s, [&](Stmt const& row) { stale.push_back({row.int64(0), row.opt_text(1), row.int64(2) != 0}); });
    if (!r) return {in_error, r.error()};
  }
  std::vector<StaleHeartbeatRelease> out;
  out.reserve(stale.size());
  auto const meta = reason_metadata(HEARTBEAT_TIMEOUT);
  for (auto const& a : stale) {
    if (auto r = account_event(c, a.id, "process_died", meta, now); !r) return {in_error, r.error()};
    auto r = a.suspend ? suspend_account(c, a.id, HEARTBEAT_TIMEOUT, now) : free_account(c, a.id, "release", meta, now);
    if (!r) return {in_error, r.error()};
    out.push_back({a.mac, a.id, a.suspend});
  }
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return out;
}

Result<void> promote_pending_reservation(Connection& c, std::int64_t license_id, std::int64_t now) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  auto s = c.prepare_cached(
      "SELECT pr.id, pr.member_id, pr.expires_at, pr.notes, pr.created_by_cashier_id FROM game_licenses gl "
      "JOIN game_license_pending_reservations pr ON pr.provider_id = gl.provider_id "
      "WHERE gl.id = ?1 AND gl.status = 'free' AND gl.admin_only = 0 "
      "AND (pr.expires_at IS NULL OR pr.expires_at > ?2) ORDER BY pr.queued_at ASC, pr.id ASC LIMIT 1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, license_id).bind(2, now);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  if (!*step) return {};
  auto const pending_id = s->int64(0);
  auto const member = s->text(1);
  auto const expires = s->opt_int64(2);
  auto const notes = s->text(3);
  auto const cashier = s->opt_text(4);
  s->reset();
  VZ_GL_TRY(c.exec(
      "INSERT INTO game_license_reservations (license_id, member_id, expires_at, created_by_cashier_id, notes, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(member_id, license_id) DO UPDATE SET "
      "expires_at = excluded.expires_at",
      license_id, member, expires, cashier, notes, now));
  auto const meta = nlohmann::json{{"promoted", true}, {"pending_reservation_id", pending_id}}.dump();
  VZ_GL_TRY(c.exec(
      "INSERT INTO game_license_events (license_id, event_type, member_id, metadata, created_at) "
      "VALUES (?1, 'reserved', ?2, ?3, ?4)",
      license_id, member, meta, now));
  VZ_GL_TRY(c.exec("DELETE FROM game_license_pending_reservations WHERE id = ?1", pending_id));
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return {};
}

}  // namespace veradazud_games::game_license
