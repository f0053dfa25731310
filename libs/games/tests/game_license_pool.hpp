#pragma once
// A real database file with the whole schema and a small game-account pool:
// providers, accounts sealed with a test key, stations and members.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/schema.hpp"

namespace vz_test {

using veradazud_db::Connection;

inline void must(veradazud_types::Result<void, veradazud_db::DbError> const& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

struct ProviderRow {
  std::string key;
  std::string display_name;
  bool enabled = true;
  std::int64_t suspension_timeout = 300;
  std::int64_t heartbeat_timeout = 60;
  bool rotates_passwords = false;
  std::string process_name;
  std::string no_license_message;
  bool customer_can_open_directly = true;
  bool allow_in_timed_sessions = true;
};

class PoolDb {
 public:
  PoolDb() {
    char tmpl[] = "/tmp/vz-game-pool-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto opened = Connection::open((dir_ / "veradazud.db").string());
    if (!opened) throw std::runtime_error(opened.error().message);
    conn_ = std::move(*opened);
    must(veradazud_db::schema::create_tables(*conn_));
    // The pool's own providers only: the seeded Steam row is not part of these tests.
    must(conn_->exec("DELETE FROM game_license_providers"));
  }
  ~PoolDb() {
    conn_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Connection& c() { return *conn_; }
  std::filesystem::path const& dir() const { return dir_; }

  std::int64_t provider(ProviderRow const& p) {
    must(c().exec(
        "INSERT INTO game_license_providers (provider_key, display_name, enabled, suspension_timeout_seconds, "
        "heartbeat_timeout_seconds, password_rotation_enabled, process_name, no_license_message, "
        "customer_can_open_directly, allow_in_timed_sessions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        p.key, p.display_name.empty() ? p.key : p.display_name, p.enabled ? 1 : 0, p.suspension_timeout,
        p.heartbeat_timeout, p.rotates_passwords ? 1 : 0, p.process_name, p.no_license_message,
        p.customer_can_open_directly ? 1 : 0, p.allow_in_timed_sessions ? 1 : 0));
    return c().last_insert_rowid();
  }
  std::int64_t account(std::int64_t provider_id, std::string const& username,
                       std::vector<std::uint8_t> const& ciphertext = {1, 2, 3},
                       std::vector<std::uint8_t> const& nonce = std::vector<std::uint8_t>(12, 9)) {
    auto s = c().prepare(
        "INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce) VALUES (?1, ?2, ?3, ?4)");
    if (!s) throw std::runtime_error(s.error().message);
    s->bind(1, provider_id).bind(2, username).bind_blob(3, ciphertext).bind_blob(4, nonce);
    must(s->run());
    return c().last_insert_rowid();
  }
  void station(std::string const& mac) {
    must(c().exec("INSERT OR IGNORE INTO clients (mac, display_name, last_seen, add_time) VALUES (?1, ?1, 0, 0)", mac));
  }
  void member(std::string const& id) {
    must(c().exec("INSERT OR IGNORE INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id));
  }
  void running_session(std::string const& mac) {
    must(c().exec("INSERT INTO client_runtime_sessions (mac_address, status, session_info_json) "
                  "VALUES (?1, 'active', '{}')",
                  mac));
  }
  void pending(std::int64_t provider_id, std::string const& member, std::int64_t queued_at,
               std::optional<std::int64_t> expires_at = std::nullopt) {
    this->member(member);
    must(c().exec("INSERT INTO game_license_pending_reservations (provider_id, member_id, queued_at, expires_at) "
                  "VALUES (?1, ?2, ?3, ?4)",
                  provider_id, member, queued_at, expires_at));
  }
  std::string text(std::string const& sql) {
    auto r = c().query_text(sql);
    if (!r) throw std::runtime_error(r.error().message);
    return r->value_or("<null>");
  }
  std::int64_t count(std::string const& sql) {
    auto r = c().query_int64(sql);
    if (!r) throw std::runtime_error(r.error().message);
    return r->value_or(-1);
  }
  std::string status(std::int64_t id) {
    return text("SELECT status || '|' || COALESCE(assigned_client_mac, '-') FROM game_licenses WHERE id = " +
                std::to_string(id));
  }
  // The account's events in order, as "type:reason" (reason empty when none).
  std::vector<std::string> events(std::int64_t id) {
    auto s = c().prepare(
        "SELECT event_type || ':' || COALESCE(json_extract(metadata, '$.reason'), '') FROM game_license_events "
        "WHERE license_id = ?1 ORDER BY id");
    if (!s) throw std::runtime_error(s.error().message);
    s->bind(1, id);
    std::vector<std::string> out;
    for (;;) {
      auto step = s->step();
      if (!step) throw std::runtime_error(step.error().message);
      if (!*step) break;
      out.push_back(s->text(0));
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace vz_test
