#pragma once
// A schema copy in memory for the ticket and Wi-Fi plan store tests, the
// fixed installation key they seal the ticket password key with, and rows
// written straight into the tables.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "session_store_support.hpp"
#include "veradazud_db/tickets/credentials.hpp"

namespace vz_test::tickets {

namespace tk = veradazud_db::tickets::queries;
using veradazud_types::crypto::InstallationKey;

inline InstallationKey test_installation_key(std::uint8_t seed = 1) {
  InstallationKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

inline void ok(veradazud_types::Result<void, veradazud_db::DbError> const& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

template <class T>
T value(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

inline void add_cashier(Connection& c, std::string const& id) {
  ok(c.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES (?1, ?1, 'x', 1)", id));
}

inline void add_member(Connection& c, std::string const& id, std::string const& username,
                       std::optional<std::string> password_hash = {}, bool active = true) {
  ok(c.exec("INSERT INTO members (id, username, display_name, password_hash, active) VALUES (?1, ?2, ?1, ?3, ?4)",
            id, username, password_hash, active));
}

// The database clock, as the store reads it.
inline std::int64_t db_now(Connection& c) { return int_of(c, "SELECT CAST(strftime('%s','now') AS INTEGER)"); }

struct TicketRow {
  std::string id = "t-1";
  std::string kind = "minutes";
  std::string status = "active";
  std::int64_t minutes = 60;
  std::int64_t price = 0;
  bool single_use = true;
  std::optional<std::string> username;
  std::optional<std::int64_t> sold_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> expires_in_hours;
  std::optional<std::int64_t> used_at;
  std::int64_t use_count = 0;
  std::optional<std::string> session;
  std::optional<std::string> package_id;
  std::int64_t created_at = 1000;
};

inline void add_ticket(Connection& c, TicketRow const& t) {
  ok(c.exec("INSERT INTO tickets (id, ticket_kind, status, duration_minutes, price_minor, single_use, username, "
            "sold_at, expires_at, expires_in_hours, used_at, use_count, active_session_id, package_id, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
            t.id, t.kind, t.status, t.minutes, t.price, t.single_use, t.username.value_or("user-" + t.id), t.sold_at,
            t.expires_at, t.expires_in_hours, t.used_at, t.use_count, t.session, t.package_id, t.created_at));
}

inline void add_wifi_limits(Connection& c, std::string const& ticket_id, std::optional<std::string> member = {},
                            std::optional<std::string> plan = {}) {
  ok(c.exec("INSERT INTO ticket_wifi_limits (ticket_id, wifi_plan_id, data_mb, max_devices, down_kbps, up_kbps, "
            "member_id, member_sale) VALUES (?1, ?2, 500, 2, 4096, NULL, ?3, ?4)",
            ticket_id, plan, member, member.has_value()));
}

inline std::string status_of(Connection& c, std::string const& id) {
  auto r = c.query_text("SELECT status FROM tickets WHERE id = ?1", id);
  if (!r) throw std::runtime_error(r.error().message);
  return r->value_or("<none>");
}

// A prepared secret without the Argon2 hash (the state a failed hash
// leaves), for tests where the login check is not the point: hashing costs
// ~19 MiB and two passes per ticket.
inline tk::PreparedTicketSecret unhashed_secret(std::string const& key_material) {
  tk::PreparedTicketSecret s;
  s.password = tk::random_password();
  auto ct = veradazud_types::crypto::encrypt_with_key(s.password, key_material);
  if (!ct) throw std::runtime_error(ct.error());
  s.password_ciphertext = *ct;
  return s;
}

}  // namespace vz_test::tickets
