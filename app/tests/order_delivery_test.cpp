// Orders settled at the hand-over, through the dispatcher on a real database
// file: a member's order paid from the wallet with the shortfall as debt, the
// plain hand-over where nothing is charged, and the products a cashier puts
// on a running session. Every case that moves money reads the ledger, the
// wallet and the debt back against the order.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace ms = veradazud_db::members::membership_service;

// The fixture registers no station under this address, so an order carrying it belongs to a
// station the server can't find. That is what the unknown-station and walk-in cases rely on.
constexpr char MAC[] = "AA:BB:CC:DD:EE:61";

// Fixture for one test: a MoneyApp with a signed-in admin, two members with empty wallets and one
// stocked product. It changes the process-wide settings while it lives, so two of these must not
// overlap, and the destructor has to run for the next test to start from the old settings.
struct Counter : MoneyApp {
  Counter() {
    // The server is given a copy of the state whose own server pointer is cleared. With the
    // pointer left in, the server would hold itself through the state it was handed.
    auto own = std::make_shared<veradazud_server::state::AppState>(*state);
    own->server.reset();
    state->server->lock_blocking()->app_state = std::move(own);
    // The edit is made on a copy, so saved keeps the earlier settings for the destructor to put
    // back.
    auto doc = saved;
    doc.pricing.currency_symbol = "$";
    doc.pricing.fraction_digits = 2;
    // Wallet pay is on for all cases by default; the on-account test switches it off again to show
    // that such an order does not depend on it.
    doc.sessions.enable_member_order_wallet_pay = true;
    doc.sessions.enable_prepaid_order_time_pay = true;
    vs::global_settings()->replace(doc);
    sign_in(add_cashier("boss", rt::Admin{}));
    // Both members start without the debt allowance. A station order still turns a shortfall into
    // debt for m1, while m2's on-account order is refused until the flag is set, so changing these
    // zeros changes what both tests prove.
    exec("INSERT INTO members (id, username, display_name, active, allow_debt) VALUES "
         "('m1', 'm1', 'One', 1, 0), ('m2', 'm2', 'Two', 1, 0)");
    exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
         "VALUES ('Toast', 'Food', 'pcs', 10, 250, 1)");
    // The id has to be read right after the product insert, since any later insert would replace
    // it.
    product = last_id();
  }
  ~Counter() { vs::global_settings()->replace(saved); }

  // ASSERT_TRUE returns from this helper alone, so a failing statement is reported with its SQL
  // but the calling test still runs on.
  void exec(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // SQLite keeps the last row id per connection. The value is right as long as get_conn hands back
  // the connection that ran the insert and nothing else was inserted on it since.
  std::int64_t last_id() {
    auto c = state->db->get_conn();
    return c->last_insert_rowid();
  }
  std::int64_t scalar(std::string const& sql) { return count(sql.c_str()); }

  // Goes straight to the membership service rather than through a command, so a test can fill a
  // wallet without a till step. The amount is in minor units: 750 is 7.50 with the two decimals
  // set above.
  void top_up(std::string const& member, std::int64_t amount) {
    ms::MoneyActionRequest r;
    r.member_id = member;
    r.amount_minor = amount;
    r.currency = "$";
    r.payment_method = "cash";
    auto c = state->db->get_conn();
    ASSERT_TRUE(ms::wallet_top_up_paid(*c, r));
  }
  std::int64_t wallet(std::string const& member) {
    auto c = state->db->get_conn();
    auto s = ms::get_membership_summary(*c, member);
    EXPECT_TRUE(s);
    // The balance is the sum of the paid, bonus and manual parts, so a test need not know which
    // part a payment drew on. A failed read gives -1, which can't pass for an empty wallet.
    return s ? s->wallet_paid_minor + s->wallet_bonus_minor + s->wallet_manual_minor : -1;
  }
  // An open order with one line of that amount (member and station as given).
  std::int64_t order(std::optional<std::string> member, std::optional<std::string> mac, std::int64_t amount,
                     bool on_account = false) {
    auto c = state->db->get_conn();
    // Written directly to the table, so no pricing, stock or settlement code runs before the
    // command under test. An empty optional is stored as NULL, which makes a walk-in order or one
    // without a station.
    EXPECT_TRUE(c->exec("INSERT INTO orders (member_id, mac, status, total_amount, on_account) VALUES (?1, ?2, "
                        "'open', ?3, ?4)",
                        member, mac, amount, on_account ? 1 : 0));
    // Taken before the next insert on this connection, which would otherwise make it the id of the
    // order line.
    auto const id = c->last_insert_rowid();
    // One piece at the full amount, so unit price, line total and order total agree. The line
    // names no product id, so it is not tied to the stocked Toast.
    EXPECT_TRUE(c->exec("INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) "
                        "VALUES (?1, 'cola', ?2, 1, ?2)",
                        id, amount));
    return id;
  }
  // What the ledger holds for the order: sales less refunds.
  std::int64_t ledger(std::int64_t id) {
    // Refund rows count negative and binned rows are left out: a sale of 1000 with a refund of
    // 1000 reads 0. COALESCE turns the NULL sum of an order without rows into 0.
    return scalar("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), 0) FROM "
                  "transactions WHERE deleted = 0 AND order_id = " +
                  std::to_string(id));
  }
  // Counts refunds and binned rows too, so it shows whether anything at all was written for the
  // order, where a net sum of 0 could hide a pair of rows.
  std::int64_t rows(std::int64_t id) {
    return scalar("SELECT COUNT(*) FROM transactions WHERE order_id = " + std::to_string(id));
  }
  std::int64_t consumed(std::int64_t id) {
    // Finds wallet spending through the text reference order:<id>, so it depends on the settlement
    // code keeping that exact form.
    return scalar("SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions WHERE context_ref = "
                  "'order:" + std::to_string(id) + "' AND context_type = 'wallet_spend'");
  }
  // Debits raise the debt and credits lower it: a debit of 250 followed by a credit of 250 reads
  // 0. Other entry types count as nothing.
  std::int64_t debt(std::string const& member) {
    return scalar("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor WHEN 'credit' THEN "
                  "-amount_minor ELSE 0 END), 0) FROM member_debt_ledger WHERE member_id = '" + member + "'");
  }

  // Member initialisers run before the constructor body, so this snapshot is taken before the
  // settings are changed there.
  vs::Settings saved = vs::global_settings()->snapshot();
  std::int64_t product = 0;
};

TEST(OrderDelivery, AMembersStationOrderIsPaidFromTheWalletWithTheRestAsDebt) {
  Counter t;
  // The wallet is 250 short of the bill of 1000, so one settlement has to use both sources: 750
  // consumed and 250 as debt.
  t.top_up("m1", 750);
  auto const id = t.order("m1", MAC, 1000);

  bool ok = false;
  auto const settled = t.call("mark_order_delivered", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << settled;
  EXPECT_EQ(settled["status"], "closed");
  // A paid order is closed and stamped as handed over by the same call.
  EXPECT_TRUE(settled["delivered_at"].is_number());
  EXPECT_EQ(t.consumed(id), 750);
  EXPECT_EQ(t.wallet("m1"), 0);
  EXPECT_EQ(t.debt("m1"), 250);
  // One sale of the full bill on the member's account.
  EXPECT_EQ(t.rows(id), 1);
  EXPECT_EQ(t.ledger(id), 1000);
  // The sale is booked on account for the full 1000, and not split into a wallet part and a debt
  // part; that split shows in the consumptions and the debt ledger. The note text is pinned too.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE payment_method = 'on_account' AND member_id = 'm1' "
                     "AND note = 'order:" + std::to_string(id) + " member wallet'"),
            1);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderPaidFromWallet'"), 1);

  // Again: nothing is added.
  auto const again = t.call("mark_order_delivered", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << again;
  // The whole answer is compared, so the first delivery stamp must survive as well as the amounts.
  EXPECT_EQ(again, settled);
  EXPECT_EQ(t.rows(id), 1);
  EXPECT_EQ(t.consumed(id), 750);
  EXPECT_EQ(t.debt("m1"), 250);

  // Cancelled: the wallet and the debt come back and the ledger nets to 0.
  auto const cancelled = t.call("cancel_order", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << cancelled;
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(t.ledger(id), 0);
  // The refund goes back to where the money came from: 750 to the wallet and 250 off the debt, not
  // 1000 to the wallet.
  EXPECT_EQ(t.wallet("m1"), 750);
  EXPECT_EQ(t.debt("m1"), 0);
}

TEST(OrderDelivery, ACounterOrderOnAccountNeedsTheDebtAllowanceForAShortWallet) {
  Counter t;
  t.top_up("m2", 100);
  // No station and the on-account flag set: this route asks for the debt allowance, unlike the
  // station order in the test before. The wallet covers 100 of 400.
  auto const id = t.order("m2", std::nullopt, 400, true);
  // A refused call yields its error text, so it can be compared directly without the ok flag.
  EXPECT_EQ(t.call("mark_order_delivered", {{"id", id}}), "insufficientWalletBalance");
  // Nothing written: the wallet, the debt, the order and the ledger as before.
  EXPECT_EQ(t.wallet("m2"), 100);
  EXPECT_EQ(t.consumed(id), 0);
  EXPECT_EQ(t.debt("m2"), 0);
  EXPECT_EQ(t.rows(id), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open' AND delivered_at IS NULL AND id = " +
                     std::to_string(id)),
            1);

  // With the allowance the shortfall becomes debt. Wallet pay off: an order
  // on account is still paid this way.
  t.exec("UPDATE members SET allow_debt = 1 WHERE id = 'm2'");
  {
    // Settings are replaced as a whole, so the current ones are copied first and a single field is
    // changed. The fixture's destructor undoes this too.
    auto doc = vs::global_settings()->snapshot();
    doc.sessions.enable_member_order_wallet_pay = false;
    vs::global_settings()->replace(doc);
  }
  bool ok = false;
  auto const settled = t.call("mark_order_delivered", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << settled;
  EXPECT_EQ(settled["status"], "closed");
  // The same order is used again after the refusal: 100 from the wallet and 300 as debt make up
  // the 400.
  EXPECT_EQ(t.consumed(id), 100);
  EXPECT_EQ(t.debt("m2"), 300);
  EXPECT_EQ(t.ledger(id), 400);
}

TEST(OrderDelivery, WhereNothingIsChargedTheOrderIsOnlyHandedOver) {
  Counter t;
  // The wallet could pay for all of the orders below, so a balance still at 5000 shows that none
  // was charged, not that there was nothing to take.
  t.top_up("m1", 5000);
  bool ok = false;

  // An order on a guest tab is settled with its tab, never here.
  t.exec("INSERT INTO guest_tabs (name, status) VALUES ('Party', 'open')");
  auto const tab = t.last_id();
  auto const on_tab = t.order("m1", MAC, 300);
  // The helper has no tab argument, so the order is linked to the tab afterwards.
  t.exec("UPDATE orders SET tab_id = " + std::to_string(tab) + " WHERE id = " + std::to_string(on_tab));
  // A member's order of nothing; a walk-in order at a station the server
  // does not know (no prepaid session).
  auto const nothing = t.order("m1", MAC, 0);
  auto const walk_in = t.order(std::nullopt, MAC, 300);
  for (auto const id : {on_tab, nothing, walk_in}) {
    SCOPED_TRACE(id);
    auto const handed = t.call("mark_order_delivered", {{"id", id}}, &ok);
    ASSERT_TRUE(ok) << handed;
    // With no payment the order stays open and gets just the delivery stamp, where a settled one
    // would be closed.
    EXPECT_EQ(handed["status"], "open");
    EXPECT_TRUE(handed["delivered_at"].is_number());
    EXPECT_EQ(t.rows(id), 0);
    EXPECT_EQ(t.consumed(id), 0);
    // Marking again keeps the first stamp.
    EXPECT_EQ(t.call("mark_order_delivered", {{"id", id}})["delivered_at"], handed["delivered_at"]);
  }
  EXPECT_EQ(t.wallet("m1"), 5000);
  // Three orders marked twice each give six entries: the repeated call is logged as well, although
  // it keeps the first stamp.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'orderDelivered'"), 6);

  // A closed order without a member is not open; one with a member is
  // returned as it is.
  auto const closed = t.order(std::nullopt, MAC, 300);
  t.exec("UPDATE orders SET status = 'closed' WHERE id = " + std::to_string(closed));
  // The error carries the order's status after the colon.
  EXPECT_EQ(t.call("mark_order_delivered", {{"id", closed}}), "orderNotOpen:closed");
  auto const member_closed = t.order("m1", MAC, 300);
  t.exec("UPDATE orders SET status = 'closed' WHERE id = " + std::to_string(member_closed));
  auto const same = t.call("mark_order_delivered", {{"id", member_closed}}, &ok);
  ASSERT_TRUE(ok) << same;
  // The closed member order is answered without being stamped, so a repeated delivery can't alter
  // an order that was settled some other way.
  EXPECT_TRUE(same["delivered_at"].is_null());
  EXPECT_EQ(t.call("mark_order_delivered", {{"id", 999}}), "orderNotFound");
}

// The mac argument names the target in one of three forms: a station address, tab:<id> or
// console:<id>. The refusals come first and must leave no order behind, then an open tab and a
// member's console show the two outcomes.
TEST(OrderDelivery, ProductsPutOnARunningSessionFromTheWindow) {
  Counter t;
  // The price sent defaults to 1 while the catalogue says 250, so a total shows which of the two
  // was used.
  auto items = [&](std::size_t n, double qty = 1, std::int64_t price = 1) {
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({{"product_id", t.product}, {"product_name", "x"}, {"unit_price", price}, {"qty", qty},
                     {"vat_rate", 0}});
    return out;
  };
  // In the new database these rows get the ids 1 and 2, which the tab:1 and tab:2 cases below rely
  // on.
  t.exec("INSERT INTO guest_tabs (name, status) VALUES ('Open', 'open'), ('Shut', 'closed')");
  struct Case {
    char const* name;
    Json mac;
    Json items;
    char const* error;
  };
  // Each row has one thing wrong. The item cases aim at the open tab, and the target cases send
  // one good item, so the expected error can't come from another check.
  Case const cases[] = {
      {"no items", "tab:1", items(0), "add_products.empty_order"},
      {"101 items", "tab:1", items(101), "add_products.too_many_items"},
      {"zero quantity", "tab:1", items(1, 0), "add_products.invalid_quantity"},
      {"negative price", "tab:1", items(1, 1, -1), "add_products.invalid_price"},
      {"unknown station", MAC, items(1), "add_products.client_not_found"},
      {"unknown tab", "tab:99", items(1), "add_products.client_not_found"},
      {"upper-case prefix is no tab", "TAB:1", items(1), "add_products.client_not_found"},
      {"digits with a letter are no tab", "tab:4x2", items(1), "add_products.client_not_found"},
      {"closed tab", "tab:2", items(1), "add_products.no_active_session"},
      {"malformed console", "console:x", items(1), "add_products.client_not_found"},
      {"unknown console", "console:7", items(1), "add_products.client_not_found"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(t.call("add_products_to_client_session", {{"mac", k.mac}, {"items", k.items}}), k.error);
  }
  auto unknown = items(1);
  // The tab is open and the rest of the line is sound, so the product id alone causes the refusal.
  unknown[0]["product_id"] = 999;
  EXPECT_EQ(t.call("add_products_to_client_session", {{"mac", "tab:1"}, {"items", unknown}}),
            "add_products.product_not_found");
  // Checked after all the refusals together: an order row left by any one of them would show here.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);

  // 100 items pass; on an open tab the order is only handed over, priced
  // from the catalogue (250 each, whatever was sent) with its stock out.
  auto hundred = items(100, 0.1, 1);
  bool ok = false;
  auto const order = t.call("add_products_to_client_session",
                            {{"mac", "tab:1"}, {"items", hundred}, {"note", std::string(600, 'n')}}, &ok);
  ASSERT_TRUE(ok) << order;
  EXPECT_EQ(order["status"], "open");
  EXPECT_EQ(order["tab_id"], 1);
  EXPECT_EQ(order["total_amount"], 2500);
  EXPECT_TRUE(order["delivered_at"].is_number());
  // The note was sent with 600 characters and is cut to 500 rather than refused.
  EXPECT_EQ(order["note"].get<std::string>().size(), 500u);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items WHERE unit_price = 250"), 100);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE order_id IS NOT NULL"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM logs WHERE action = 'cashierAddedProducts'"), 1);

  // A console with a running session of a member: paid from the wallet.
  t.top_up("m1", 1000);
  t.exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS', 'ps5', 'hourly', 100)");
  auto const console = t.last_id();
  // The member is set on the console's session and not in the call, so the order's member_id must
  // come from there.
  t.exec("INSERT INTO console_sessions (device_id, member_id) VALUES (" + std::to_string(console) + ", 'm1')");
  auto const paid = t.call("add_products_to_client_session",
                           {{"mac", "console:" + std::to_string(console)}, {"items", items(2)}}, &ok);
  ASSERT_TRUE(ok) << paid;
  EXPECT_EQ(paid["status"], "closed");
  EXPECT_EQ(paid["member_id"], "m1");
  // Two items at the catalogue price of 250 make 500, which leaves 500 of the 1000 topped up.
  EXPECT_EQ(t.ledger(paid["id"].get<std::int64_t>()), 500);
  EXPECT_EQ(t.wallet("m1"), 500);
}

TEST(OrderDelivery, SalesStatisticsWithTheMedianOrder) {
  Counter t;
  // Sets the status and time directly and books no transaction, so the figures checked below come
  // from the orders themselves.
  auto closed = [&](std::int64_t at, std::int64_t amount) {
    auto const id = t.order(std::nullopt, std::nullopt, amount);
    t.exec("UPDATE orders SET status = 'closed', created_at = " + std::to_string(at) + " WHERE id = " +
           std::to_string(id));
  };
  closed(1000, 100);
  closed(1100, 300);
  closed(1200, 200);
  closed(5000, 100);
  closed(5100, 201);
  auto stats = [&](std::int64_t from, std::int64_t to) {
    bool ok = false;
    auto r = t.call("get_sales_stats", {{"filter", {{"from", from}, {"to", to}}}, {"weekDay", 0}}, &ok);
    EXPECT_TRUE(ok) << r;
    return r;
  };
  // The range takes the first three orders. They were stored as 100, 300, 200, so the median of
  // 200 needs sorting by amount; the middle one by time would be 300.
  auto odd = stats(0, 2000);
  EXPECT_EQ(odd["total_sales"], 600);
  EXPECT_EQ(odd["total_orders"], 3);
  EXPECT_EQ(odd["basket_median_minor"], 200);
  // Eight buckets up to 300 with two decimals: one main unit (100) wide.
  EXPECT_EQ(odd["basket_histogram"],
            Json::parse(R"([{"from_minor":100,"to_minor":200,"order_count":1,"amount_minor":100},
                            {"from_minor":200,"to_minor":300,"order_count":1,"amount_minor":200},
                            {"from_minor":300,"to_minor":400,"order_count":1,"amount_minor":300}])"));
  // 100 and 201 average 150.5, which is rounded up to 151.
  EXPECT_EQ(stats(4000, 6000)["basket_median_minor"], 151);
  // A range without orders gives a median of 0, not an error.
  EXPECT_EQ(stats(7000, 8000)["basket_median_minor"], 0);
  // 100, 200, 300 and 10 000: the two middle orders give 250, and the
  // buckets are 2 000 wide, three orders in the first, one in the sixth.
  for (std::int64_t const amount : {100, 200, 300, 10'000}) closed(9000 + amount / 100, amount);
  auto wide = stats(9000, 9500);
  EXPECT_EQ(wide["total_sales"], t.scalar("SELECT SUM(total_amount) FROM orders WHERE status = 'closed' AND "
                                        "created_at BETWEEN 9000 AND 9500"));
  EXPECT_EQ(wide["total_sales"], 10'600);
  EXPECT_EQ(wide["basket_median_minor"], 250);
  // Buckets without orders are left out of the answer. The sixth starts at 5 times 2000, and an
  // order exactly on a lower edge, such as 10000 here, belongs to the bucket that starts there.
  EXPECT_EQ(wide["basket_histogram"],
            Json::parse(R"([{"from_minor":0,"to_minor":2000,"order_count":3,"amount_minor":600},
                            {"from_minor":10000,"to_minor":12000,"order_count":1,"amount_minor":10000}])"));
  EXPECT_EQ(t.call("get_sales_stats", {{"filter", {{"to", 10}}}, {"weekDay", 0}}), "Missing 'from' timestamp");
}

TEST(OrderDelivery, GuestTabAmountsOutOfRange) {
  Counter t;
  t.exec("INSERT INTO guest_tabs (name, status) VALUES ('Party', 'open')");
  auto const id = t.order(std::nullopt, std::nullopt, 1000);
  t.exec("UPDATE orders SET tab_id = 1 WHERE id = " + std::to_string(id));
  // The charged amount matches the tab's bill of 1000, so the tip is the one field that can be
  // refused at first.
  Json tx = {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"currency", "$"},
             {"charged_amount", 1000},       {"tip_amount", 10000000001LL}, {"discount_amount", 0},
             {"discount_rate", 0},           {"adjustment_amount", 0},   {"duration_minutes", 0}};
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", 1}, {"tx", tx}}), "invalidAmount");
  // The tip is set back to 0 so that the second refusal must come from the charged amount.
  tx["tip_amount"] = 0;
  tx["charged_amount"] = 10000000001LL;
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", 1}, {"tx", tx}}), "invalidAmount");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
}

}  // namespace
