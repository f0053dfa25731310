#pragma once
// A café as the window's session commands see it: the station server over
// loopback with a real database file, the dispatcher of every UI command, and
// helpers for the cashiers, the simulated stations and reading the database.
// Shared by the end-to-end tests of the session commands.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dispatch_call.hpp"
#include "harness.hpp"
#include "session_ledger.hpp"
#include "test_support.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace window_cafe {

using Json = nlohmann::json;  // replies read back sorted, compared by content
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace spr = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
using e2e::eventually;
using namespace std::chrono_literals;
using PricingSource = std::function<std::shared_ptr<spr::PricingSettingsView const>()>;

// One minor unit a second: ten minutes cost 600, in "$" with two digits.
inline std::shared_ptr<spr::PricingSettingsView const> cafe_pricing() {
  auto s = std::make_shared<spr::PricingSettingsView>();
  s->pricing.currency_symbol = "$";
  s->pricing.fraction_digits = 2;
  s->pricing.base_price_per_hour = 3600;
  veradazud_types::types::settings::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  s->pricing.groups.push_back(standard);
  return s;
}

struct WindowCafe {
  e2e::Harness h;
  vz_test::TestRuntimes runtimes;
  vz_test::FakeApp app;
  VeradAzud::dispatch::Dispatcher dispatcher{app, runtimes.a.executor(), VeradAzud::dispatch::all_commands()};

  explicit WindowCafe(PricingSource pricing = cafe_pricing) {
    h.server->lock_blocking()->pricing_settings = std::move(pricing);
    app.managed().manage(h.app);
  }
  WindowCafe(WindowCafe const&) = delete;
  WindowCafe& operator=(WindowCafe const&) = delete;

  // Every test of the café ends by reading the money back: each session's
  // ledger rows agree with its bill, and none is booked for no session.
  ~WindowCafe() { expect_ledger_agrees(); }

  void expect_ledger_agrees() {
    auto c = h.app->db->get_conn();
    session_ledger::expect_every_session_agrees_with_its_bill(*c);
  }

  // One UI command through the dispatcher: its answer, and whether it succeeded.
  Json call(std::string const& name, Json args, bool* ok = nullptr) {
    auto answer = vz_test::dispatch_and_wait(dispatcher, name, std::move(args));
    EXPECT_TRUE(answer) << name;
    if (ok) *ok = answer && answer->ok;
    return answer ? answer->value : Json();
  }

  // A new cashier of that role; its id.
  std::string add_cashier(std::string const& username, gen::CashierRoleType role) {
    gen::Cashier c;
    c.username = username;
    c.password = "secret";
    c.role = role;
    auto conn = h.app->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashiers::queries::add_cashier(*conn, c));
    return (*veradazud_db::cashiers::queries::get_cashier_by_username(*conn, username))->id;
  }

  // A new role; its id.
  std::uint32_t add_role(gen::CashierRole const& r) {
    auto conn = h.app->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*conn, r));
    return (*veradazud_db::cashier_roles::queries::get_role_by_name(*conn, r.name))->id;
  }

  // Signs that cashier in at the station server, or signs out with none.
  void sign_in(std::optional<std::string> const& id) {
    std::optional<gen::Cashier> c;
    if (id) {
      auto conn = h.app->db->get_conn();
      auto found = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, *id);
      ASSERT_TRUE(found);
      c = *found;
    }
    h.server->lock_blocking()->replace_cashier(c);
  }

  // The integer of a one-value query, with an optional text parameter; -1
  // when the query fails or finds nothing.
  std::int64_t count(std::string const& sql, std::string const& arg = {}) {
    auto c = h.app->db->get_conn();
    auto r = arg.empty() ? c->query_int64(sql) : c->query_int64(sql, arg);
    EXPECT_TRUE(r) << sql << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }

  // The station's row in the café's directory: registered, whether or not
  // it is connected (a station that has reported has its row already; it
  // takes the given names).
  void directory_row(std::string const& mac, std::string const& display_name, std::string const& hostname) {
    auto c = h.app->db->get_conn();
    auto r = c->exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time) VALUES (?1, ?2, ?3, 0, 0) "
                     "ON CONFLICT(mac) DO UPDATE SET display_name = excluded.display_name, hostname = excluded.hostname",
                     mac, display_name, hostname);
    ASSERT_TRUE(r) << r.error().message;
  }

  // An open order of the station with one line of that amount; its id.
  std::int64_t open_order(std::string const& mac, std::int64_t amount) {
    auto c = h.app->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO orders (mac, status, total_amount) VALUES (?1, 'open', ?2)", mac, amount));
    auto const id = c->last_insert_rowid();
    EXPECT_TRUE(c->exec("INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) "
                        "VALUES (?1, 'cola', ?2, 1, ?2)",
                        id, amount));
    return id;
  }

  // A payment on account of a running session, as a part payment books it:
  // a "sessions" row noted with the session's id.
  void pay_on_account(std::string const& mac, std::string const& sid, std::int64_t amount) {
    auto const view = spr::pricing_settings_of(veradazud_types::types::settings::global_settings()->snapshot());
    gen::TransactionDraft d;
    d.transaction_type = "sessions";
    d.payment_method = "cash";
    d.currency = "$";
    d.mac = mac;
    d.note = "partial_payment:" + sid;
    d.charged_amount = amount;
    auto const ctx = spr::build_compute_context_ad_hoc(view, amount, d.payment_method, std::nullopt);
    auto const row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(d, ctx);
    auto conn = h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::transactions::queries::add_transaction(*conn, row));
  }

  // A station connected over loopback that has reported itself idle.
  std::shared_ptr<fake_station::FakeStation> reporting_station(std::string const& mac) {
    return h.reporting_station(mac);
  }
};

// The window's login data of a walk-in guest paying cash.
inline Json walk_in(cs::PaymentType type, std::uint32_t total_seconds, std::int64_t net_amount) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = type;
  l.total_seconds = total_seconds;
  l.hour_price = 3600;
  l.net_amount = net_amount;
  l.payment_method = "cash";
  l.currency = "$";
  return veradazud_types::json_codec::to_json(l);
}

// The window's ledger draft of a session row.
inline Json draft(std::string const& method, std::int64_t charged) {
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = method;
  d.currency = "$";
  d.charged_amount = charged;
  return veradazud_types::json_codec::to_json(d);
}

// The last login the station received.
inline std::optional<cs::LoginData> last_login(fake_station::FakeStation const& st) {
  std::optional<cs::LoginData> out;
  for (auto const& c : st.received())
    if (auto const* l = c.get_if<cs::command::Login>()) out = *l->value;
  return out;
}

// How many commands of that label the station received.
inline std::size_t received(fake_station::FakeStation const& st, std::string const& label) {
  std::size_t n = 0;
  for (auto const& c : st.received()) n += veradazud_server::models::server::command_label(c) == label ? 1 : 0;
  return n;
}

}  // namespace window_cafe
