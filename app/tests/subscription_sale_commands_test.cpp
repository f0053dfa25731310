// Selling subscription plans through the dispatcher on a real database file:
// the method discount the cashier may grant, the ledger row read back
// against the price, one sale per request id, the rights of the sale and of
// the maintenance run.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace sub = veradazud_types::types::subscriptions;

// Each test builds its own Counter: a signed-in admin, one member and one plan. The tests change
// state through call(), mostly with a request from sale(), and then read the tables back with
// text(), count() and written(), so a reply alone is never the only proof of a sale.
struct Counter : MoneyApp {
  Counter() {
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'Mia')"));
    sub::SubscriptionPlan p;
    p.name = "Gold";
    // Three months become three periods at sale. The price of 999 does not divide evenly, so a
    // percentage discount also shows the rounding.
    p.billing_months = 3;
    p.price_minor = 999;
    p.device_scope = "both";
    p.active = true;
    sub::SubscriptionPlanBenefit time;
    time.kind = sub::SubscriptionBenefitKind::Time;
    time.amount = 600;
    p.benefits = {time};
    plan = *veradazud_db::subscriptions::plans::upsert_subscription_plan(*c, p, std::nullopt);
  }
  // Keys in extra are laid over the defaults: an existing key is replaced, as {"method", "wallet"}
  // replaces cash, and a new one such as request_id is added.
  Json sale(Json extra = Json::object()) const {
    Json r{{"member_id", "m"}, {"plan_id", plan}, {"starts_at", nullptr}, {"method", "cash"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return Json{{"request", r}};
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    return r && *r ? **r : std::string("<none>");
  }
  // Row counts of the three tables joined as text, such as "1/1/1". Equal strings before and after
  // a call show that it left no additional row, but an update in place would not be noticed.
  std::string written() {
    return text("SELECT (SELECT COUNT(*) FROM member_subscriptions) || '/' || (SELECT COUNT(*) FROM transactions) "
                "|| '/' || (SELECT COUNT(*) FROM subscription_payments)");
  }

  std::string boss;
  std::string plan;
};

TEST(SubscriptionSaleCommand, SoldOnceAtTheGrantedDiscount) {
  Counter t;
  bool ok = false;
  auto sold = t.call("purchase_subscription",
                     t.sale({{"method_discount_bps_override", 1250}, {"request_id", "r-1"}, {"note", "desk"}}), &ok);
  ASSERT_TRUE(ok) << sold;
  EXPECT_EQ(sold["fiscal_receipt_printing"], false);
  auto const id = sold["subscription_id"].get<std::string>();
  // 999 less 12.5 % is 874, booked once by the signed-in cashier.
  EXPECT_EQ(t.text("SELECT group_concat(transaction_type || ':' || gross_amount || ':' || cashier_id, ',') FROM "
                   "transactions"),
            "member_subscription_sale:874:" + t.boss);
  EXPECT_EQ(t.text("SELECT amount_minor || ':' || status FROM subscription_payments"), "874:paid");
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM member_loyalty_events WHERE source_entity = 'member_subscriptions'"), 1);
  // The inner query sorts first because group_concat does not promise an order of its own.
  EXPECT_EQ(t.text("SELECT group_concat(status, ',') FROM (SELECT status FROM member_subscription_periods ORDER BY "
                   "period_index)"),
            "granted,pending,pending");
  // The sum is 600 and not 1800: only the granted period has given its minutes, the two pending
  // ones have not.
  EXPECT_EQ(t.count("SELECT SUM(remaining_minutes) FROM member_time_lots"), 600);
  EXPECT_GT(t.count("SELECT COUNT(*) FROM subscription_reminders"), 0);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM audit_log WHERE action = 'payment.method_discount_override'"), 1);

  auto const before = t.written();
  // The same id with the same content is answered with the first subscription instead of selling
  // again.
  auto again = t.call("purchase_subscription",
                      t.sale({{"method_discount_bps_override", 1250}, {"request_id", "r-1"}, {"note", "desk"}}), &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_EQ(again["subscription_id"], id);
  // Here the id is reused with another note and no override, so the content differs and the call
  // is refused rather than replayed.
  EXPECT_EQ(t.call("purchase_subscription", t.sale({{"request_id", "r-1"}, {"note", "other"}})),
            "idempotencyConflict");
  // 10000 basis points are the whole price, so 10001 is the first value out of range. No
  // request_id is sent, which keeps the replay check out of this case.
  EXPECT_EQ(t.call("purchase_subscription", t.sale({{"method_discount_bps_override", 10001}})), "invalidDiscount");
  // One comparison covers the replay, the conflict and the bad discount.
  EXPECT_EQ(t.written(), before);
}

TEST(SubscriptionSaleCommand, ANamedMethodMustBeOneTheCafeTakesMoneyBy) {
  Counter t;
  auto const before = t.written();
  // The request still carries the default method "cash", so the refusal comes from
  // payment_method_id and there is no fallback to cash.
  for (char const* method : {"member_wallet", "on_account", "prepaid_time", "bitcoin", "iban_transfer"}) {
    EXPECT_EQ(t.call("purchase_subscription", t.sale({{"payment_method_id", method}})), "invalidPaymentMethod")
        << method;
    EXPECT_EQ(t.written(), before) << method;
  }
  bool ok = false;
  // Padding and capitals are accepted, and the ledger row holds the normalised "cash".
  auto const sold = t.call("purchase_subscription", t.sale({{"payment_method_id", " CASH "}}), &ok);
  ASSERT_TRUE(ok) << sold;
  EXPECT_EQ(t.text("SELECT gross_amount || ':' || payment_method FROM transactions"), "999:cash");
}

TEST(SubscriptionSaleCommand, RightsOfSaleAndMaintenance) {
  Counter t;
  EXPECT_EQ(t.call("run_subscription_maintenance"), 0);
  // A seller without the discount right may still sell from the wallet: an
  // override on a wallet payment is neither checked nor applied.
  auto const seller = t.add_role("Seller", [](gen::CashierRole& r) { r.member_mask = 0x1 | 8; });
  t.sign_in(t.add_cashier("seller", rt::Role{seller}));
  {
    // The inner scope gives up this connection before the next command runs.
    auto c = t.state->db->get_conn();
    // The lot holds exactly the full price of 999.
    EXPECT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, "
                        "status) VALUES ('w', 'm', 'paid', 999, 999, 'active')"));
  }
  bool ok = false;
  auto wallet = t.call("purchase_subscription", t.sale({{"method", "wallet"}, {"method_discount_bps_override", 5000}}),
                       &ok);
  ASSERT_TRUE(ok) << wallet;
  // An applied override of 5000 would have halved the amount; 999 shows it was ignored.
  EXPECT_EQ(t.text("SELECT amount_minor || ':' || method FROM subscription_payments"), "999:wallet");
  // A wallet sale writes a payment row but no ledger row.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM transactions"), 0);
  // The same override on the default cash method does need the discount right.
  EXPECT_EQ(t.call("purchase_subscription", t.sale({{"method_discount_bps_override", 5000}})),
            "cashierPermissionDenied");

  auto const reader = t.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  t.sign_in(t.add_cashier("reader", rt::Role{reader}));
  // No override is sent, so it is the missing sale right that refuses this.
  EXPECT_EQ(t.call("purchase_subscription", t.sale()), "cashierPermissionDenied");
  EXPECT_EQ(t.call("run_subscription_maintenance"), "cashierPermissionDenied");
  // Only the wallet sale is there; the refused ones left no subscription.
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM member_subscriptions"), 1);
}

TEST(SubscriptionSaleCommand, CancelWithARefundNeedsThePayOutRight) {
  Counter t;
  bool ok = false;
  auto sold = t.call("purchase_subscription", t.sale(), &ok);
  ASSERT_TRUE(ok) << sold;
  auto const id = sold["subscription_id"].get<std::string>();
  // This command takes its id at the top level in camel case, while the cancel command wants snake
  // case inside "request".
  auto preview = t.call("get_subscription_refund_preview", {{"subscriptionId", id}}, &ok);
  ASSERT_TRUE(ok) << preview;
  EXPECT_EQ(preview["refund_full_minor"], 999);

  auto const seller = t.add_role("Seller", [](gen::CashierRole& r) { r.member_mask = 0x1 | 8; });
  t.sign_in(t.add_cashier("seller", rt::Role{seller}));
  // The role that may sell may not pay money back, and the refusal must leave the subscription
  // active.
  EXPECT_EQ(t.call("cancel_subscription", {{"request", {{"subscription_id", id}, {"refund_mode", "full"}}}}),
            "cashierPermissionDenied");
  EXPECT_EQ(t.text("SELECT status FROM member_subscriptions"), "active");

  t.sign_in(t.boss);
  auto refunded = t.call("cancel_subscription", {{"request", {{"subscription_id", id}, {"refund_mode", "full"}}}}, &ok);
  ASSERT_TRUE(ok) << refunded;
  EXPECT_EQ(refunded, 999);
  // The refund row reverses the sale row, for the same amount.
  EXPECT_EQ(t.text("SELECT group_concat(transaction_type || ':' || gross_amount || ':' || is_refund, ',') FROM "
                   "(SELECT * FROM transactions ORDER BY id)"),
            "member_subscription_sale:999:0,member_subscription_refund:999:1");
  // A cancelled subscription cannot be cancelled again, even when no refund is asked for.
  EXPECT_EQ(t.call("cancel_subscription", {{"request", {{"subscription_id", id}}}}), "subscriptionNotCancellable");
}

}  // namespace
