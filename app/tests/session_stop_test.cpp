// "stop_session" and "get_session_stop_preview" end to end: the JSON command
// through the dispatcher, a simulated station over loopback, a real database
// file. The stop books the station's open orders in the orders row, charges
// a session to a guest tab with its open orders parked there, asks for the
// payment permissions a short collection or a changed method discount needs,
// and runs its checks in a fixed order.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cmath>

#include "commands/till/online_collection.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace settings = veradazud_types::types::settings;
using veradazud_types::json_codec::to_json;

namespace {

// Puts a payment method with a configured discount into the live settings
// for the life of the object.
class MethodWithDiscount {
 public:
  MethodWithDiscount(std::string id, std::int64_t discount_bps)
      : saved_(settings::global_settings()->snapshot().payment_methods) {
    settings::PaymentMethod m;
    m.id = std::move(id);
    m.name = m.id;
    m.method_type = "card";
    m.active = true;
    m.discount_bps = discount_bps;
    settings::global_settings()->lock()->payment_methods.methods.push_back(m);
  }
  ~MethodWithDiscount() { settings::global_settings()->lock()->payment_methods = saved_; }

 private:
  settings::PaymentMethods saved_;
};

struct Cafe : WindowCafe {
  std::string add_payment_cashier(std::string const& username, std::uint64_t payment_mask) {
    gen::CashierRole r;
    r.name = username + "-role";
    r.payment_mask = payment_mask;
    return add_cashier(username, rt::Role{add_role(r)});
  }

  std::string text(std::string const& sql, std::string const& arg) {
    auto c = h.app->db->get_conn();
    auto r = c->query_text(sql, arg);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<none>");
  }
  void exec(std::string const& sql, std::string const& arg) {
    auto c = h.app->db->get_conn();
    auto r = c->exec(sql, arg);
    ASSERT_TRUE(r) << sql << " " << r.error().message;
  }


  // Starts a walk-in session (post-paid, or prepaid for ten minutes paid in
  // cash) and answers its session id.
  std::string start(std::string const& mac, cs::PaymentType type, fake_station::FakeStation const& st) {
    cs::LoginData l;
    l.user_type = cs::UserType::Guest;
    l.payment_type = type;
    l.hour_price = 3600;
    l.payment_method = "cash";
    l.currency = "$";
    Json args = {{"mac", mac}};
    if (type == cs::PaymentType::PrePaid) {
      l.total_seconds = 600;
      l.net_amount = 600;
      args["tx"] = draft("sessions", "cash", 600);
    }
    args["data"] = to_json(l);
    bool ok = false;
    auto const started = call("start_session", args, &ok);
    EXPECT_TRUE(ok) << started;
    std::optional<std::string> sid;
    for (auto const& c : st.received())
      if (auto const* login = c.get_if<cs::command::Login>()) sid = login->value->session_id;
    EXPECT_TRUE(sid);
    return sid.value_or("");
  }


  static Json draft(std::string const& type, std::string const& method, std::int64_t charged) {
    gen::TransactionDraft d;
    d.transaction_type = type;
    d.payment_method = method;
    d.currency = "$";
    d.charged_amount = charged;
    return to_json(d);
  }
};

Json logout_json(std::optional<std::string> method = "cash") {
  cs::LogoutData l;
  l.currency = "$";
  l.payment_method = std::move(method);
  return to_json(l);
}

std::size_t logouts(fake_station::FakeStation const& st) {
  std::size_t n = 0;
  for (auto const& c : st.received()) n += c.get_if<cs::command::Logout>() ? 1 : 0;
  return n;
}

Json with(Json base, Json const& extra) {
  base.update(extra);
  return base;
}

constexpr char ORDER_ROWS[] =
    "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders' AND deleted = 0 AND device_label = ?1";

}  // namespace

TEST(SessionStop, PostpaidStopBooksTheOpenOrdersAndClosesThem) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
  auto const order = cafe.open_order(mac, 450);
  // The label is the directory name as stored, blanks included.
  std::string const label = " PC 1 ";
  cafe.directory_row(mac, label, "pc-01");

  bool ok = false;
  auto const stopped = cafe.call("stop_session", {{"mac", mac},
                                                  {"logoutData", logout_json()},
                                                  {"tx", Cafe::draft("sessions", "cash", 0)},
                                                  {"ordersTx", Cafe::draft("orders", "cash", 450)}},
                                 &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(stopped, Json({{"fiscal_receipt_printing", false}}));
  EXPECT_EQ(logouts(*st), 1u);
  // The orders row carries the orders' money under the station's label; the order is closed.
  EXPECT_EQ(cafe.count(ORDER_ROWS, label), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE transaction_type = 'orders'"), 450);
  EXPECT_EQ(cafe.text("SELECT status FROM orders WHERE id = ?1", std::to_string(order)), "closed");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 1);
  // The session row carries the session's bill as archived, once; the orders
  // row is the orders' alone.
  auto const bill = cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid);
  EXPECT_GE(bill, 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 1);
  EXPECT_EQ(cafe.count("SELECT t.gross_amount FROM transactions t JOIN sessions s ON t.session_id = s.id "
                       "WHERE t.transaction_type = 'sessions' AND s.runtime_session_id = ?1",
                       sid),
            bill);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"), 1);
}

// A session that ran 35 s (or 65 s) before the cashier stops it is archived
// with the minutes it ran, and its hourly price is worked out from that
// length: the running period is counted once.
TEST(SessionStop, AStoppedSessionIsArchivedWithTheLengthItRan) {
  struct Case {
    std::int64_t ran_secs;
    std::int64_t minutes;
  };
  for (auto const& c : {Case{35, 1}, Case{65, 2}}) {
    SCOPED_TRACE(c.ran_secs);
    Cafe cafe;
    std::string const mac = "02:5d:00:00:00:0" + std::to_string(c.minutes);
    auto st = cafe.reporting_station(mac);
    ASSERT_TRUE(st);
    cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
    auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
    {
      auto rec = (*cafe.h.record(mac))->lock_blocking();
      ASSERT_TRUE(rec->session);
      auto const began = static_cast<std::uint64_t>(veradazud_types::time::now_secs() - c.ran_secs);
      rec->session->start_time = began;
      rec->session->active_from = began;
      rec->session->used_seconds = 0;
      rec->session->status = cs::ClientStatus::Online;
    }
    bool ok = false;
    auto const stopped = cafe.call(
        "stop_session", {{"mac", mac}, {"logoutData", logout_json()}, {"tx", Cafe::draft("sessions", "cash", 60)}},
        &ok);
    ASSERT_TRUE(ok) << stopped;
    auto const minutes = cafe.count("SELECT duration_minutes FROM sessions WHERE runtime_session_id = ?1", sid);
    EXPECT_EQ(minutes, c.minutes);
    auto const amount = cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid);
    auto const hourly = cafe.count("SELECT hourly_price FROM sessions WHERE runtime_session_id = ?1", sid);
    ASSERT_GT(minutes, 0);
    EXPECT_EQ(hourly, static_cast<std::int64_t>(
                          std::llround(static_cast<double>(amount) * 60.0 / static_cast<double>(minutes))));
  }
}

TEST(SessionStop, PrepaidSessionRowTakesNoMethodDiscountButItsOrdersRowDoes) {
  Cafe cafe;
  MethodWithDiscount const card("card", 1000);
  std::string const mac = "02:5d:00:00:00:02";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  auto const first = cafe.start(mac, cs::PaymentType::PrePaid, *st);
  cafe.open_order(mac, 1000);
  bool ok = false;
  auto const stopped = cafe.call("stop_session", {{"mac", mac},
                                                  {"logoutData", logout_json("card")},
                                                  {"tx", Cafe::draft("sessions", "card", 0)},
                                                  {"ordersTx", Cafe::draft("orders", "card", 1000)}},
                                 &ok);
  ASSERT_TRUE(ok) << stopped;
  // 10 % off the orders row paid by card; no discount on the prepaid session.
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE transaction_type = 'orders'"), 900);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' "
                       "AND payment_method = 'card' AND discount_amount > 0"),
            0);
  // The 600 paid at the start is the session's only money: the stop's
  // session draft books nothing a second time, and the archive agrees.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 1);
  EXPECT_EQ(cafe.count("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'sessions'"), 600);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", first), 600);

  // With an amount the cashier set, no row gets the method's discount.
  cafe.sign_in(cafe.add_payment_cashier("collector", 0x100));
  cafe.start(mac, cs::PaymentType::PrePaid, *st);
  auto const order = cafe.open_order(mac, 1000);
  cs::LogoutData short_logout;
  short_logout.currency = "$";
  short_logout.payment_method = "card";
  short_logout.charged_amount_override = 0;
  auto const again = cafe.call("stop_session", {{"mac", mac},
                                                {"logoutData", to_json(short_logout)},
                                                {"tx", Cafe::draft("sessions", "card", 0)},
                                                {"ordersTx", Cafe::draft("orders", "card", 1000)}},
                               &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE transaction_type = 'orders' "
                       "ORDER BY id DESC LIMIT 1"),
            1000);
  EXPECT_EQ(cafe.text("SELECT status FROM orders WHERE id = ?1", std::to_string(order)), "closed");
  // An amount of 0 set by the cashier takes nothing back of the 600 paid at
  // the start: the session keeps its start row alone, the archive says 600.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 2);
  EXPECT_EQ(cafe.count("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'sessions'"), 1200);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions ORDER BY id DESC LIMIT 1"), 600);
}

TEST(SessionStop, StopToAGuestTabParksTheOpenOrdersThere) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:03";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  std::string const hostname = "pc-03";
  cafe.directory_row(mac, "   ", hostname);

  struct Case {
    char const* name;
    Json tab;
    std::string expected_name;
  };
  std::vector<Case> const cases{
      {"a name of its own, trimmed", {{"new_tab_name", "  Table 4 "}}, "Table 4"},
      {"a blank name: the host name under a blank display name", {{"new_tab_name", "   "}}, hostname},
      {"no name", Json::object(), hostname},
  };
  std::size_t stops = 0;
  for (auto const& c : cases) {
    cafe.start(mac, cs::PaymentType::PostPaid, *st);
    auto const order = cafe.open_order(mac, 300);
    bool ok = false;
    auto const stopped =
        cafe.call("stop_session", {{"mac", mac}, {"logoutData", logout_json()}, {"chargeToTab", c.tab}}, &ok);
    ASSERT_TRUE(ok) << c.name << " " << stopped;
    EXPECT_EQ(stopped, Json({{"fiscal_receipt_printing", false}})) << c.name;
    EXPECT_EQ(logouts(*st), ++stops) << c.name;
    auto const tab = cafe.count("SELECT tab_id FROM orders WHERE id = ?1", std::to_string(order));
    EXPECT_EQ(cafe.text("SELECT name FROM guest_tabs WHERE id = ?1", std::to_string(tab)), c.expected_name) << c.name;
    // Parked, not paid: the order stays open on the tab and no money row is written.
    EXPECT_EQ(cafe.text("SELECT status FROM orders WHERE id = ?1", std::to_string(order)), "open") << c.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE is_refund = 0 AND gross_amount > 0"), 0);

  // An existing tab takes the next session.
  auto const tab = cafe.count("SELECT MIN(id) FROM guest_tabs");
  cafe.start(mac, cs::PaymentType::PostPaid, *st);
  auto const order = cafe.open_order(mac, 300);
  bool ok = false;
  auto const stopped =
      cafe.call("stop_session", {{"mac", mac}, {"logoutData", logout_json()}, {"chargeToTab", {{"tab_id", tab}}}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(cafe.count("SELECT tab_id FROM orders WHERE id = ?1", std::to_string(order)), tab);

  // Without a directory row the MAC names the tab.
  cafe.exec("DELETE FROM clients WHERE mac = ?1", mac);
  cafe.start(mac, cs::PaymentType::PostPaid, *st);
  auto const last = cafe.open_order(mac, 300);
  auto const again = cafe.call("stop_session", {{"mac", mac}, {"logoutData", logout_json()}, {"chargeToTab", Json::object()}}, &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_EQ(cafe.text("SELECT g.name FROM guest_tabs g JOIN orders o ON o.tab_id = g.id WHERE o.id = ?1",
                      std::to_string(last)),
            mac);
}

TEST(SessionStop, ShortCollectionNeedsThePaymentPermission) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:04";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  auto const plain = cafe.add_cashier("plain", rt::Default{});
  auto const wrong_bit = cafe.add_payment_cashier("discounter", 0x10);
  auto const collector = cafe.add_payment_cashier("collector", 0x100);
  cs::LogoutData short_logout;
  short_logout.currency = "$";
  short_logout.payment_method = "cash";
  short_logout.charged_amount_override = 0;  // a collection of 0 is still short

  struct Case {
    char const* name;
    std::string cashier;
    std::string code;
  };
  std::vector<Case> const cases{
      {"a cashier without payment rights", plain, "cashierPermissionDenied"},
      {"the discount bit is not the collection bit", wrong_bit, "cashierPermissionDenied"},
  };
  cafe.sign_in(plain);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
  Json const args = {{"mac", mac}, {"logoutData", to_json(short_logout)}, {"tx", Cafe::draft("sessions", "cash", 0)}};
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    bool ok = true;
    EXPECT_EQ(cafe.call("stop_session", args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(logouts(*st), 0u);
  cafe.sign_in(collector);
  bool ok = false;
  auto const stopped = cafe.call("stop_session", args, &ok);
  ASSERT_TRUE(ok) << stopped;
  EXPECT_EQ(logouts(*st), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 1);
}

TEST(SessionStop, MethodDiscountOverrideIsCheckedAgainstTheConfiguredDiscount) {
  Cafe cafe;
  MethodWithDiscount const card("card", 500);
  std::string const mac = "02:5d:00:00:00:05";  // no station: a passing check ends at the stop itself
  auto const plain = cafe.add_cashier("plain", rt::Default{});
  auto const discounter = cafe.add_payment_cashier("discounter", 0x10);
  std::string const no_session = "stop_session error: sessionMissing";

  struct Case {
    char const* name;
    std::string cashier;
    std::string method;
    Json bps;
    std::string code;
  };
  std::vector<Case> const cases{
      {"equal to the configured discount: no override, no permission", plain, "card", 500, no_session},
      {"above 10000", discounter, "card", 10001, "invalidDiscount"},
      {"negative", discounter, "card", -1, "invalidDiscount"},
      {"changed without the permission", plain, "card", 700, "cashierPermissionDenied"},
      {"changed with the permission", discounter, "card", 700, no_session},
      {"10000 with the permission", discounter, "card", 10000, no_session},
      {"an internal method ignores the override", plain, "on_account", 700, no_session},
      {"a blank method ignores the override", plain, "  ", 700, no_session},
  };
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    Json const args = {{"mac", mac},
                       {"logoutData", logout_json(c.method)},
                       {"tx", Cafe::draft("sessions", c.method, 100)},
                       {"methodDiscountBpsOverride", c.bps}};
    EXPECT_EQ(cafe.call("stop_session", args), c.code) << c.name;
  }
}

TEST(SessionStop, RequestChecksRunInTheirOrder) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:06";  // no station held
  auto const plain = cafe.add_cashier("plain", rt::Default{});
  Json const base = {{"mac", mac}, {"logoutData", logout_json()}};
  Json adjusted = Cafe::draft("sessions", "cash", 100);
  adjusted["adjustment_amount"] = 5;
  cs::LogoutData just_logout;
  just_logout.just_logout = true;
  cs::LogoutData short_logout;
  short_logout.charged_amount_override = 10;
  std::string const no_session = "stop_session error: sessionMissing";

  struct Case {
    char const* name;
    std::optional<std::string> cashier;
    Json args;
    std::string code;
  };
  std::vector<Case> const cases{
      {"an adjusted draft before the rights", std::nullopt, with(base, {{"tx", adjusted}}), "billDiscountUnsupported"},
      {"orders draft type compared exactly", std::nullopt, with(base, {{"ordersTx", Cafe::draft("Orders", "cash", 1)}}),
       "transactionRequired"},
      {"no cashier", std::nullopt, base, "cashierRequired"},
      {"short collection before the amounts", plain,
       with(base, {{"logoutData", to_json(short_logout)}, {"ordersCoveredMinor", -1}}), "cashierPermissionDenied"},
      {"orders covered at the limit", plain, with(base, {{"ordersCoveredMinor", 10000000000}}), no_session},
      {"orders covered beyond the limit", plain, with(base, {{"ordersCoveredMinor", 10000000001}}), "invalidAmount"},
      {"negative surplus", plain, with(base, {{"overpaySurplusMinor", -1}}), "invalidAmount"},
      {"tab with a draft and a plain logout: the draft first", plain,
       with(base, {{"logoutData", to_json(just_logout)},
                   {"tx", Cafe::draft("sessions", "cash", 0)},
                   {"chargeToTab", Json::object()}}),
       "billChargeWithPayment"},
      {"tab with a plain logout", plain, with(base, {{"logoutData", to_json(just_logout)}, {"chargeToTab", Json::object()}}),
       "billChargeRequiresStop"},
      {"tab for a station not held", plain, with(base, {{"chargeToTab", Json::object()}}), no_session},
      {"no drafts and no session: straight to the commit", plain, base, no_session},
  };
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    bool ok = true;
    EXPECT_EQ(cafe.call("stop_session", c.args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
}

TEST(SessionStop, PreviewShowsTheBillAndThePartPayments) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:07";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("plain", rt::Default{}));
  EXPECT_EQ(cafe.call("get_session_stop_preview", {{"mac", mac}}), "cashierPermissionDenied");
  gen::CashierRole viewer;
  viewer.name = "viewer";
  viewer.auth_mask = 0x1;
  {
    auto conn = cafe.h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*conn, viewer));
    viewer.id = (*veradazud_db::cashier_roles::queries::get_role_by_name(*conn, "viewer"))->id;
  }
  cafe.sign_in(cafe.add_cashier("ana", rt::Role{viewer.id}));
  EXPECT_EQ(cafe.call("get_session_stop_preview", {{"mac", "02:5d:00:00:00:99"}}), "clientNotFound");
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  bool ok = false;
  auto const before = cafe.call("get_session_stop_preview", {{"mac", mac}}, &ok);
  ASSERT_TRUE(ok) << before;
  EXPECT_GT(before["bill_minor"].get<std::int64_t>(), 0) << before;
  EXPECT_EQ(before["partial_paid_minor"], 0);
  EXPECT_EQ(before["overpaid_minor"], 0);
  EXPECT_EQ(before["method_discount_applies"], true);
  auto const bill = before["bill_minor"].get<std::int64_t>();

  // A part payment far above the bill: the bill is covered, the rest is overpaid.
  cafe.pay_on_account(mac, sid, 100000);
  auto const after = cafe.call("get_session_stop_preview", {{"mac", mac}}, &ok);
  ASSERT_TRUE(ok) << after;
  EXPECT_EQ(after["partial_paid_minor"], 100000) << after;
  auto const overpaid = after["overpaid_minor"].get<std::int64_t>();
  EXPECT_GT(overpaid, 0);
  EXPECT_EQ(after["bill_minor"].get<std::int64_t>(), 100000 - overpaid);
  EXPECT_GE(after["bill_minor"].get<std::int64_t>(), bill);

  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.call("get_session_stop_preview", {{"mac", mac}}), "cashierRequired");
}

TEST(SessionStop, OnlineAndFiscalPartsThatCannotBeTakenRefuseTheStop) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:08";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
  Json const base = {{"mac", mac}, {"logoutData", logout_json("online_qr")}};

  // A QR card payment needs the cloud checkout.
  EXPECT_EQ(cafe.call("stop_session", with(base, {{"ordersTx", Cafe::draft("orders", "online_qr", 200)}})),
            "onlinePayDisabled");
  {
    settings::PaymentMethods const saved = settings::global_settings()->snapshot().payment_methods;
    settings::PaymentMethod qr;
    qr.id = "online_qr";
    qr.name = "QR";
    qr.active = true;
    settings::global_settings()->lock()->payment_methods.methods.push_back(qr);
    EXPECT_EQ(cafe.call("stop_session", with(base, {{"ordersTx", Cafe::draft("orders", "online_qr", 200)}})),
              "onlinePayUnavailable");
    settings::global_settings()->lock()->payment_methods = saved;
  }

  // A stored fiscal device makes sales need a document this server cannot issue.
  namespace fiscal = veradazud_server::models::fiscal;
  cafe.exec("INSERT INTO integration_devices (id, name, brand, active) VALUES (?1, 'till', 'odeal', 1)", "dev-1");
  fiscal::invalidate_provider_cache();
  {
    settings::PaymentMethods const saved = settings::global_settings()->snapshot().payment_methods;
    settings::PaymentMethod cash;
    cash.id = "cash";
    cash.name = "Cash";
    cash.method_type = "cash";
    cash.active = true;
    cash.pos_route = "cash";  // the provider's till takes cash sales
    settings::global_settings()->lock()->payment_methods.methods = {cash};
    EXPECT_EQ(cafe.call("stop_session", with(base, {{"ordersTx", Cafe::draft("orders", "cash", 200)}})),
              "fiscalProviderUnsupported:odeal");
    settings::global_settings()->lock()->payment_methods = saved;
  }
  cafe.exec("DELETE FROM integration_devices WHERE id = ?1", "dev-1");
  fiscal::invalidate_provider_cache();

  // Nothing was booked and the session still runs.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(logouts(*st), 0u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 0);
}

TEST(SessionStop, ExpiryStopParksOpenOrdersOnATabOfTheirOwn) {
  Cafe cafe;
  std::string const mac = "02:5d:00:00:00:09";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.add_cashier("ana", rt::Default{}));
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid, *st);
  auto const order = cafe.open_order(mac, 250);

  auto claim = srv::ReduceTimeGuard::acquire(mac);
  ASSERT_TRUE(claim);
  cs::LogoutData logout;
  logout.currency = "$";
  auto const stopped = cafe.h.run(srv::stop_expired_session(cafe.h.server, mac, logout, std::move(*claim), sid));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped->tab_id, cafe.count("SELECT tab_id FROM orders WHERE id = ?1", std::to_string(order)));
  // Parked, not sold: the order stays open on a tab named after the station's host name.
  EXPECT_EQ(cafe.text("SELECT status FROM orders WHERE id = ?1", std::to_string(order)), "open");
  EXPECT_EQ(cafe.text("SELECT g.name FROM guest_tabs g JOIN orders o ON o.tab_id = g.id WHERE o.id = ?1",
                      std::to_string(order)),
            "fake-pc");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"), 0);
}

TEST(OnlineCollection, OnlyQrRowsAreCollected) {
  namespace op = VeradAzud::online_pay;
  auto row = [](std::string method, std::int64_t gross, bool refund = false) {
    gen::Transaction t;
    t.payment_method = std::move(method);
    t.gross_amount = gross;
    t.is_refund = refund;
    return t;
  };
  {
    auto cash = row("cash", 500);
    auto refund = row("online_qr", 500, true);
    auto r = op::collect_rows({&cash, &refund}, op::CheckoutKind::Session);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << "no QR sale row: nothing collected";
    EXPECT_FALSE(cash.payment_provider);
    EXPECT_FALSE(refund.payment_provider);
  }
  {
    // A QR row that asks for nothing is stamped without a cloud request.
    auto zero = row("online_qr", 0);
    auto cash = row("cash", 500);
    auto r = op::collect_rows({&zero, &cash}, op::CheckoutKind::Session);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(zero.payment_provider, "online:cloud");
    EXPECT_EQ(zero.payment_txn_ref, (*r)->reference);
    EXPECT_EQ((*r)->reference.rfind("mco-", 0), 0u);
    EXPECT_EQ((*r)->reference.size(), 24u);
    EXPECT_FALSE(cash.payment_provider);
  }
  {
    auto due = row("online_qr", 1);
    auto r = op::collect_rows({&due}, op::CheckoutKind::Session);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "onlinePayDisabled");
    EXPECT_FALSE(due.payment_provider);
  }
}
