// "start_session" with products end to end: the JSON command through the
// dispatcher, a simulated station over loopback, a real database file. A
// cashier starts a walk-in prepaid session and sells a drink with it, paid in
// cash: the station logs in, the order is closed with its stock moved, the
// ledger holds the session's row and the products' row, the journal is empty
// and the station hears its open-orders total. A start whose seat does not
// open leaves the order cancelled, the stock back and nothing booked.

#include "harness.hpp"

#include "dispatch/dispatcher.hpp"
#include "test_support.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"

using namespace e2e;
using VeradAzud::dispatch::Json;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::json_codec::to_json;

namespace {

// One minor unit a second: ten minutes cost 600.
std::shared_ptr<veradazud_server::models::session_pricing::PricingSettingsView const> cafe_pricing() {
  auto s = std::make_shared<veradazud_server::models::session_pricing::PricingSettingsView>();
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

struct Shop {
  Harness h;
  vz_test::TestRuntimes runtimes;
  vz_test::FakeApp app;
  VeradAzud::dispatch::Dispatcher dispatcher{app, runtimes.a.executor(), VeradAzud::dispatch::all_commands()};
  std::int64_t cola = 0;

  Shop() {
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
    h.server->lock_blocking()->pricing_settings = [] { return cafe_pricing(); };
    app.managed().manage(h.app);
    auto c = h.app->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, vat_rate) "
                        "VALUES ('Cola', 'Drinks', 'pcs', 10, 250, 18)"));
    cola = c->last_insert_rowid();
    // A seller: may control sessions and create and pay orders.
    gen::CashierRole r;
    r.name = "Seller";
    r.bill_mask = 0x1000 | 0x1 | 0x2 | 0x8;
    EXPECT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*c, r));
    auto const role = (*veradazud_db::cashier_roles::queries::get_role_by_name(*c, "Seller"))->id;
    gen::Cashier cashier;
    cashier.username = "sam";
    cashier.password = "secret";
    cashier.role = rt::Role{role};
    EXPECT_TRUE(veradazud_db::cashiers::queries::add_cashier(*c, cashier));
    auto const id = (*veradazud_db::cashiers::queries::get_cashier_by_username(*c, "sam"))->id;
    auto const signed_in = veradazud_db::cashiers::queries::get_active_cashier_by_id(*c, id);
    EXPECT_TRUE(signed_in);
    h.server->lock_blocking()->replace_cashier(*signed_in);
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

  std::int64_t num(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r && *r ? **r : -1;
  }
  double stock() {
    auto c = h.app->db->get_conn();
    auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
    st->bind(1, cola);
    EXPECT_TRUE(*st->step());
    return st->real(0);
  }

  std::shared_ptr<fake_station::FakeStation> idle_station(std::string const& mac) {
    auto st = h.station(mac);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = h.run(st->ping_with(info));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return st;
  }

  Json start(std::string const& mac, double qty, std::optional<std::int64_t> expected) {
    cs::LoginData l;
    l.user_type = cs::UserType::Guest;
    l.payment_type = cs::PaymentType::PrePaid;
    l.total_seconds = 600;
    l.hour_price = 3600;
    l.net_amount = 600;
    l.computed_amount = 600;
    l.payment_method = "cash";
    l.currency = "$";
    gen::TransactionDraft d;
    d.transaction_type = "sessions";
    d.payment_method = "cash";
    d.currency = "$";
    d.charged_amount = 600;
    Json args = {{"mac", mac},
                 {"data", to_json(l)},
                 {"tx", to_json(d)},
                 {"orderLines", Json::array({{{"product_id", cola}, {"qty", qty}}})},
                 {"cashTendered", 2000}};
    if (expected) args["expectedProductsTotal"] = *expected;
    return args;
  }
};

std::size_t received(fake_station::FakeStation const& st, std::string const& label) {
  std::size_t n = 0;
  for (auto const& c : st.received()) n += srv::command_label(c) == label ? 1 : 0;
  return n;
}

}  // namespace

TEST(CombinedStart, WalkInPrepaidStartWithADrinkPaidInCash) {
  Shop shop;
  std::string const mac = "02:5d:00:00:00:01";
  auto st = shop.idle_station(mac);
  ASSERT_TRUE(st);

  bool ok = false;
  auto const out = shop.call("start_session", shop.start(mac, 2, 500), &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out["seat_opened"], true);
  EXPECT_EQ(out["fiscal_receipt_printing"], false);
  EXPECT_FALSE(out.contains("booking_warning")) << out;
  ASSERT_EQ(out["order_items"].size(), 1u);
  EXPECT_EQ(out["order_items"][0]["product_name"], "Cola");
  EXPECT_EQ(out["order_items"][0]["line_total"], 500);

  EXPECT_EQ(received(*st, "Login"), 1u);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND total_amount = 500"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 8.0);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale' AND qty_change = -2"), 1);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND gross_amount = 600 "
                     "AND order_id IS NULL AND deleted = 0"),
            1);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM transactions t JOIN orders o ON t.order_id = o.id WHERE "
                     "t.transaction_type = 'orders' AND t.gross_amount = 500 AND o.mac = '" + mac + "'"),
            1);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // The station's tile hears its open-orders total (nothing open any more).
  EXPECT_TRUE(eventually([&] { return received(*st, "OpenOrdersTotal") >= 1; }));

  // A second combined start on the running seat is refused before any order.
  auto const again = shop.call("start_session", shop.start(mac, 1, 250), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(again, "sessionAlreadyRunning");
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 8.0);
}

TEST(CombinedStart, ASeatThatDoesNotOpenLeavesTheOrderCancelledAndNothingBooked) {
  Shop shop;
  // No station answers for this MAC: the login cannot be delivered.
  bool ok = true;
  auto const out = shop.call("start_session", shop.start("02:5d:00:00:00:09", 2, 500), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "start_session_failed");
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM orders WHERE status = 'cancelled'"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 10.0);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return' AND qty_change = 2"), 1);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

TEST(CombinedStart, RefusalsComeBeforeAnyOrderExists) {
  Shop shop;
  std::string const mac = "02:5d:00:00:00:02";
  auto st = shop.idle_station(mac);
  ASSERT_TRUE(st);
  auto without_tx = shop.start(mac, 2, 500);
  without_tx.erase("tx");
  auto postpaid = shop.start(mac, 2, 500);
  postpaid["data"]["payment_type"] = to_json(cs::PaymentType::PostPaid);
  auto unknown = shop.start(mac, 2, 500);
  unknown["orderLines"][0]["product_id"] = 999;
  auto negative = shop.start(mac, 2, 500);
  negative["data"]["computed_amount"] = -1;
  struct Case {
    char const* name;
    Json args;
    std::string code;
  };
  std::vector<Case> const cases{
      {"no draft", without_tx, "paymentRequired"},
      {"postpaid", postpaid, "startOrderNotAllowed"},
      {"unknown product", unknown, "startOrderProductUnavailable"},
      {"no expected total", shop.start(mac, 2, std::nullopt), "startOrderExpectedTotalRequired"},
      {"the cashier saw another total", shop.start(mac, 2, 400), "orderTotalChanged:400:500"},
      {"zero quantity", shop.start(mac, 0, 0), "startOrderInvalidQuantity"},
      {"negative computed amount", negative, "invalidAmount"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    EXPECT_EQ(shop.call("start_session", c.args, &ok), c.code) << c.name;
    EXPECT_FALSE(ok) << c.name;
  }
  EXPECT_EQ(received(*st, "Login"), 0u);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM orders"), 0);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(shop.num("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_DOUBLE_EQ(shop.stock(), 10.0);
}
