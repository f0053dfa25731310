// "start_session" and "stop_session" end to end: the JSON command through the
// dispatcher, a simulated station over loopback, a real database file. A
// signed-in cashier starts a walk-in prepaid session paid in cash, the
// station receives the login, the row is booked; the cashier stops it and the
// archived session and its settlement row are in the database. What the
// server cannot do yet is refused by name, never answered as done.

#include "harness.hpp"

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/client_server/session.hpp"

using namespace e2e;
using VeradAzud::dispatch::Json;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace spr = veradazud_server::models::session_pricing;
using veradazud_types::json_codec::to_json;

namespace {

std::shared_ptr<spr::PricingSettingsView const> cafe_pricing() {
  auto s = std::make_shared<spr::PricingSettingsView>();
  s->pricing.currency_symbol = "$";
  s->pricing.fraction_digits = 2;
  s->pricing.base_price_per_hour = 3600;  // one minor unit a second
  veradazud_types::types::settings::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  s->pricing.groups.push_back(standard);
  return s;
}

struct Cafe {
  Harness h;
  vz_test::TestRuntimes runtimes;
  vz_test::FakeApp app;
  VeradAzud::dispatch::Dispatcher dispatcher{app, runtimes.a.executor(), VeradAzud::dispatch::all_commands()};

  Cafe() {
    h.server->lock_blocking()->pricing_settings = [] { return cafe_pricing(); };
    app.managed().manage(h.app);
  }

  Json call(std::string const& name, Json args, bool* ok = nullptr) {
    std::promise<std::pair<bool, Json>> p;
    VeradAzud::dispatch::UiCommandCall c;
    c.name = name;
    c.body = std::move(args);
    c.reply = VeradAzud::dispatch::Reply(name, [&p](bool success, std::string text) {
      p.set_value({success, Json::parse(text)});
    });
    EXPECT_TRUE(dispatcher.dispatch(c)) << name;
    auto const [success, value] = p.get_future().get();
    if (ok) *ok = success;
    return value;
  }

  std::string add_cashier(std::string const& username, gen::CashierRoleType role) {
    gen::Cashier c;
    c.username = username;
    c.password = "secret";
    c.role = role;
    auto conn = h.app->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashiers::queries::add_cashier(*conn, c));
    return (*veradazud_db::cashiers::queries::get_cashier_by_username(*conn, username))->id;
  }

  std::uint32_t add_role(std::string const& name, std::uint64_t bill_mask) {
    gen::CashierRole r;
    r.name = name;
    r.bill_mask = bill_mask;
    auto conn = h.app->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*conn, r));
    return (*veradazud_db::cashier_roles::queries::get_role_by_name(*conn, name))->id;
  }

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

  std::int64_t count(std::string const& sql, std::string const& arg) {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql, arg);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  std::int64_t count(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }

  std::shared_ptr<fake_station::FakeStation> reporting_station(std::string const& mac) {
    auto st = h.station(mac);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = h.run(st->ping_with(info));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return st;
  }
};

Json walk_in(cs::PaymentType type, std::uint32_t total_seconds, std::int64_t net_amount) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = type;
  l.total_seconds = total_seconds;
  l.hour_price = 3600;
  l.net_amount = net_amount;
  l.payment_method = "cash";
  l.currency = "$";
  return to_json(l);
}

Json draft(std::string const& method, std::int64_t charged) {
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = method;
  d.currency = "$";
  d.charged_amount = charged;
  return to_json(d);
}

std::optional<cs::LoginData> last_login(fake_station::FakeStation const& st) {
  std::optional<cs::LoginData> out;
  for (auto const& c : st.received())
    if (auto const* l = c.get_if<cs::command::Login>()) out = *l->value;
  return out;
}

std::size_t received(fake_station::FakeStation const& st, std::string const& label) {
  std::size_t n = 0;
  for (auto const& c : st.received()) n += srv::command_label(c) == label ? 1 : 0;
  return n;
}

}  // namespace

TEST(SessionCommands, CashierStartsAPrepaidWalkInAndStopsItWithItsSettlement) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const ana = cafe.add_cashier("ana", rt::Default{});
  cafe.sign_in(ana);

  Json const start = {{"mac", mac}, {"data", walk_in(cs::PaymentType::PrePaid, 600, 600)}, {"tx", draft("cash", 600)},
                      {"cashTendered", 1000}};
  bool ok = false;
  auto const started = cafe.call("start_session", start, &ok);
  ASSERT_TRUE(ok) << started;
  EXPECT_EQ(started["seat_opened"], true);
  EXPECT_EQ(started["fiscal_receipt_printing"], false);
  EXPECT_EQ(started["order_items"], Json::array());

  auto login = last_login(*st);
  ASSERT_TRUE(login && login->session_id);
  std::string const sid = *login->session_id;
  EXPECT_EQ(login->payment_type, cs::PaymentType::PrePaid);
  EXPECT_EQ(login->total_seconds, 600u);
  // The start's row is booked under the station's label and its journal entry resolved.
  auto const start_rows =
      "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND deleted = 0 AND mac = ?1";
  EXPECT_EQ(cafe.count(start_rows, mac), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE mac = ?1", mac), 600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // The stop settles the session: the station is logged out, the session archived.
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  auto const stopped =
      cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}, {"tx", draft("cash", 0)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(stopped, Json({{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(received(*st, "Logout"), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND settlement_stage = 'stop'",
                       sid),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", mac), 0);
  {
    auto rec = (*cafe.h.record(mac))->lock_blocking();
    EXPECT_FALSE(rec->session);
    EXPECT_EQ(rec->status, cs::ClientStatus::Idle);
  }
  // A second stop finds nothing to stop.
  EXPECT_EQ(cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}),
            "stop_session error: sessionMissing");
}

TEST(SessionCommands, PostpaidWalkInStartsWithoutARowAndStopsWithOne) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:02";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  bool ok = false;
  auto const started =
      cafe.call("start_session", {{"mac", mac}, {"data", walk_in(cs::PaymentType::PostPaid, 0, 0)}}, &ok);
  ASSERT_TRUE(ok) << started;
  auto login = last_login(*st);
  ASSERT_TRUE(login && login->session_id);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  // Let the session run a moment so there is something to pay.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  auto const stopped = cafe.call(
      "stop_session",
      {{"mac", mac}, {"logoutData", to_json(logout)}, {"tx", draft("cash", 0)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions t JOIN sessions s ON t.session_id = s.id "
                       "WHERE t.transaction_type = 'sessions' AND s.runtime_session_id = ?1",
                       *login->session_id),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0",
                       *login->session_id),
            1);
}

TEST(SessionCommands, RefusalsComeBeforeAnythingIsSentOrBooked) {
  Cafe cafe;
  std::string const mac = "02:5c:00:00:00:03";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const plain = cafe.add_cashier("plain", rt::Default{});
  auto const biller = cafe.add_cashier("biller", rt::Role{cafe.add_role("Biller", 0x1000 | 0x1 | 0x2 | 0x8)});
  Json const prepaid = walk_in(cs::PaymentType::PrePaid, 600, 600);
  Json const lines = Json::array({{{"product_id", 1}, {"qty", 1.0}}});
  cs::LogoutData logout;
  Json const stop_base = {{"mac", mac}, {"logoutData", to_json(logout)}};
  auto with = [](Json base, Json extra) {
    base.update(extra);
    return base;
  };

  struct Case {
    char const* name;
    std::optional<std::string> cashier;
    std::string command;
    Json args;
    std::string code;
  };
  Json discounted = draft("cash", 600);
  discounted["discount_amount"] = 50;
  Json member_login = prepaid;
  member_login["user_type"] = to_json(cs::UserType::Member);
  std::vector<Case> const cases{
      {"no cashier, start", std::nullopt, "start_session", {{"mac", mac}, {"data", prepaid}}, "cashierRequired"},
      {"no cashier, stop", std::nullopt, "stop_session", stop_base, "cashierRequired"},
      {"products without the order rights", plain, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"orderLines", lines}}, "cashierPermissionDenied"},
      {"products with the order rights", biller, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"orderLines", lines}}, "paymentRequired"},
      {"bill discount before access", std::nullopt, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"tx", discounted}}, "billDiscountUnsupported"},
      {"member login without id", plain, "start_session", {{"mac", mac}, {"data", member_login}, {"memberId", "  "}},
       "memberLoginRequiresMemberId"},
      {"member", plain, "start_session", {{"mac", mac}, {"data", prepaid}, {"memberId", "m-1"}},
       "memberLoginUnsupported"},
      {"prepaid input mode", plain, "start_session", {{"mac", mac}, {"data", prepaid}, {"prepaidInputMode", "Amount"}},
       "invalidPrepaidInputMode"},
      {"discount override without the right", plain, "start_session",
       {{"mac", mac}, {"data", prepaid}, {"tx", draft("cash", 600)}, {"methodDiscountBpsOverride", 100}},
       "cashierPermissionDenied"},
      {"orders draft of another type", plain, "stop_session", with(stop_base, {{"ordersTx", draft("cash", 1)}}),
       "transactionRequired"},
      {"surplus too large", plain, "stop_session", with(stop_base, {{"overpaySurplusMinor", 10000000001}}),
       "invalidAmount"},
      {"guest tab with a payment", plain, "stop_session",
       with(stop_base, {{"chargeToTab", {{"tab_id", 3}}}, {"tx", draft("cash", 0)}}), "billChargeWithPayment"},
      {"no session to stop", plain, "stop_session", stop_base, "stop_session error: sessionMissing"},
  };
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    bool ok = true;
    EXPECT_EQ(cafe.call(c.command, c.args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(received(*st, "Login"), 0u);
  EXPECT_EQ(received(*st, "Logout"), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);

  // Post-paid sessions at client PCs switched off in the live settings.
  {
    auto const& live = veradazud_types::types::settings::global_settings();
    auto const saved = live->snapshot();
    live->lock()->sessions.enable_pc_postpaid = false;
    cafe.sign_in(plain);
    EXPECT_EQ(cafe.call("start_session", {{"mac", mac}, {"data", walk_in(cs::PaymentType::PostPaid, 0, 0)}}),
              "postpaidDisabled");
    live->lock()->sessions.enable_pc_postpaid = saved.sessions.enable_pc_postpaid;
    EXPECT_EQ(received(*st, "Login"), 0u);
  }

  // A malformed argument fails in decoding, before any check.
  cafe.sign_in(std::nullopt);
  bool ok = true;
  auto const bad = cafe.call("stop_session", with(stop_base, {{"overpayResolution", "keep"}}), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(bad.get<std::string>().find("overpayResolution"), std::string::npos) << bad;
}
