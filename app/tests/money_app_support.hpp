#pragma once
// A dispatcher over the real command tables with a shared state on a fresh
// database file (the schema run of a start), and helpers to call commands
// and to put cashiers and roles in place.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "commands/staff/cashier_login.hpp"
#include "dispatch_call.hpp"
#include "test_support.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace money_app_test {

using Json = nlohmann::json;  // replies read back sorted, compared by content
namespace gen = veradazud_types::types::general;

// The action log over the `logs` table of whatever connection it is handed.
inline void install_sql_log_store() {
  namespace ll = veradazud_server::models::live_log;
  ll::Store s;
  s.add_log = [](veradazud_db::Connection& c, ll::LogRow const& r) -> veradazud_types::Result<std::int64_t> {
    auto w = c.exec(
        "INSERT INTO logs (source, level, category, action, cashier_id, pc, ip, member_id, message) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        static_cast<std::int64_t>(r.source), static_cast<std::int64_t>(r.level), r.category, r.action, r.cashier_id,
        r.pc, r.ip, r.member_id, r.message);
    if (!w) return {veradazud_types::in_error, w.error().message};
    return c.changes();
  };
  s.resolve_mac_by_identifier = [](veradazud_db::Connection&, std::string const&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.station_display_name = [](veradazud_db::Connection&, std::string const&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.member_display_name = [](veradazud_db::Connection&, std::string const&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.newest_logs = [](veradazud_db::Connection&, std::size_t) -> veradazud_types::Result<std::vector<ll::StoredLog>> {
    return std::vector<ll::StoredLog>{};
  };
  ll::install_store(std::move(s));
}

class MoneyApp {
 public:
  MoneyApp() {
    VeradAzud::commands::reset_cashier_login_attempts();
    install_sql_log_store();
    auto db = veradazud_db::DbConn::open((home.root() / "veradazud.db").string());
    if (!db) std::abort();
    state->db = *db;
    state->server = veradazud_server::models::server::Server::new_shared();
    {
      auto c = state->db->get_conn();
      if (!veradazud_db::schema::create_tables(*c)) std::abort();
    }
    app.managed().manage(state);
  }

  // Calls a command and waits for its answer; `ok` tells success.
  Json call(std::string const& name, Json args = Json::object(), bool* ok = nullptr) {
    auto answer = vz_test::dispatch_and_wait(dispatcher, name, std::move(args));
    EXPECT_TRUE(answer) << name;
    if (ok) *ok = answer && answer->ok;
    return answer ? answer->value : Json();
  }

  // An account stored through the cashier store; its id.
  std::string add_cashier(std::string username, gen::CashierRoleType role, std::string password = "secret") {
    gen::Cashier c;
    c.username = username;
    c.password = std::move(password);
    c.role = role;
    auto conn = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashiers::queries::add_cashier(*conn, c));
    return (*veradazud_db::cashiers::queries::get_cashier_by_username(*conn, username))->id;
  }

  // A role with the given masks; its id.
  std::uint32_t add_role(std::string name, void (*masks)(gen::CashierRole&)) {
    gen::CashierRole r;
    r.name = name;
    masks(r);
    auto conn = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*conn, r));
    return (*veradazud_db::cashier_roles::queries::get_role_by_name(*conn, name))->id;
  }

  // Signs the account in directly at the station server object.
  void sign_in(std::string const& id) {
    auto conn = state->db->get_conn();
    auto c = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, id);
    ASSERT_TRUE(c);
    state->server->lock_blocking()->replace_cashier(*c);
  }

  std::int64_t count(char const* sql) {
    auto c = state->db->get_conn();
    return c->query_int64(sql)->value_or(-1);
  }

  vz_test::TempHome home;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  std::shared_ptr<veradazud_server::state::AppState> state = std::make_shared<veradazud_server::state::AppState>();
  VeradAzud::dispatch::Dispatcher dispatcher{app, rt.a.executor(), VeradAzud::dispatch::all_commands()};
};

}  // namespace money_app_test
