// "start_session" with products end to end: the JSON command through the
// dispatcher, a simulated station over loopback, a real database file. A
// cashier starts a walk-in prepaid session and sells a drink with it, paid in
// cash: the station logs in, the order is closed with its stock moved, the
// ledger holds the session's row and the products' row, the journal is empty
// and the station hears its open-orders total. A start whose seat does not
// open leaves the order cancelled, the stock back and nothing booked.

#include "veradazud_server/models/live_log.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::json_codec::to_json;

namespace {

struct Shop : WindowCafe {
  std::int64_t cola = 0;

  Shop() {
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
    {
      auto c = h.app->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO products (name, category, unit, in_stock, sale_price, vat_rate) "
                          "VALUES ('Cola', 'Drinks', 'pcs', 10, 250, 18)"));
      cola = c->last_insert_rowid();
    }
    // A seller: may control sessions and create and pay orders.
    gen::CashierRole r;
    r.name = "Seller";
    r.bill_mask = 0x1000 | 0x1 | 0x2 | 0x8;
    sign_in(add_cashier("sam", rt::Role{add_role(r)}));
  }

  double stock() {
    auto c = h.app->db->get_conn();
    auto st = c->prepare("SELECT in_stock FROM products WHERE id = ?1");
    st->bind(1, cola);
    EXPECT_TRUE(*st->step());
    return st->real(0);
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

}  // namespace

TEST(CombinedStart, WalkInPrepaidStartWithADrinkPaidInCash) {
  Shop shop;
  std::string const mac = "02:5d:00:00:00:01";
  auto st = shop.reporting_station(mac);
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
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND total_amount = 500"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 8.0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'sale' AND qty_change = -2"), 1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions' AND gross_amount = 600 "
                     "AND order_id IS NULL AND deleted = 0"),
            1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM transactions t JOIN orders o ON t.order_id = o.id WHERE "
                     "t.transaction_type = 'orders' AND t.gross_amount = 500 AND o.mac = '" + mac + "'"),
            1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // The station's tile hears its open-orders total (nothing open any more).
  EXPECT_TRUE(eventually([&] { return received(*st, "OpenOrdersTotal") >= 1; }));

  // A second combined start on the running seat is refused before any order.
  auto const again = shop.call("start_session", shop.start(mac, 1, 250), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(again, "sessionAlreadyRunning");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 8.0);
}

TEST(CombinedStart, ASeatThatDoesNotOpenLeavesTheOrderCancelledAndNothingBooked) {
  Shop shop;
  // No station answers for this MAC: the login cannot be delivered.
  bool ok = true;
  auto const out = shop.call("start_session", shop.start("02:5d:00:00:00:09", 2, 500), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "start_session_failed");
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM orders WHERE status = 'cancelled'"), 1);
  EXPECT_DOUBLE_EQ(shop.stock(), 10.0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM product_stock_log WHERE reason = 'return' AND qty_change = 2"), 1);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

TEST(CombinedStart, RefusalsComeBeforeAnyOrderExists) {
  Shop shop;
  std::string const mac = "02:5d:00:00:00:02";
  auto st = shop.reporting_station(mac);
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
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM orders"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(shop.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_DOUBLE_EQ(shop.stock(), 10.0);
}
