// Due subscription periods are committed in groups: a period that fails
// takes back only its own writes, the periods before it stay granted, and a
// later run hands over the rest.

#include <gtest/gtest.h>

#include <chrono>

#include "store_fixtures.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using namespace vz_test;
namespace sm = veradazud_db::subscriptions::member;
namespace sub = veradazud_types::types::subscriptions;

// Seconds in a day, the unit of the stored timestamps, so day offsets can be added straight to
// now_s().
constexpr std::int64_t DAY = 86'400;

// Whole Unix seconds from the system clock, since sale starts and the grant cut-off are compared
// on that scale.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each of the five one-month sales has one period, and each period writes a time lot and a money
// lot. A trigger breaks the third money insert, so the run stops between the two writes of one
// period.
TEST(SubscriptionGrantGroups, AFailingPeriodTakesBackOnlyItself) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  sub::SubscriptionPlan p;
  p.name = "Gold";
  p.billing_months = 1;
  p.price_minor = 999;
  p.device_scope = "client";
  p.active = true;
  sub::SubscriptionPlanBenefit time;
  time.kind = sub::SubscriptionBenefitKind::Time;
  time.amount = 600;
  sub::SubscriptionPlanBenefit money;
  money.kind = sub::SubscriptionBenefitKind::Money;
  money.amount = 200;
  p.benefits = {time, money};
  auto const plan = veradazud_db::subscriptions::plans::upsert_subscription_plan(c, p, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  // Five sales awaiting an online payment, begun long ago one second apart.
  for (int i = 0; i < 5; ++i) {
    sub::SubscriptionPurchaseRequest r;
    r.member_id = "m";
    r.plan_id = *plan;
    r.method = sub::SubscriptionPaymentMethod::Stripe;
    // The extra second per sale gives every period its own start, which fixes which one comes
    // third. At 400 days back, each one-month period is long since due.
    r.starts_at = now_s() - 400 * DAY + i;
    ASSERT_TRUE(sm::purchase_subscription_discounted(c, r, std::nullopt, 0, 0.0));
  }
  // The sales granted nothing while their Stripe payments were pending. Flipping the status
  // directly makes all five periods due at once for the next run.
  must(c.exec("UPDATE subscription_payments SET status = 'paid'"));
  // The third period's money lot is refused, after its time lot was written.
  must(c.exec("CREATE TRIGGER refuse_third BEFORE INSERT ON member_wallet_lots WHEN (SELECT COUNT(*) FROM "
              "member_wallet_lots) >= 2 BEGIN SELECT RAISE(ABORT, 'disk said no'); END"));
  auto const failed = sm::grant_due_periods(c, now_s());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("disk said no"), std::string::npos) << failed.error();
  // The failed group must not leave its transaction open, or the later run on this same connection
  // would start inside it.
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(text_of(c, "SELECT group_concat(status, ',') FROM (SELECT p.status FROM member_subscription_periods p "
                       "ORDER BY p.starts_at)"),
            "granted,granted,pending,pending,pending");
  // Two granted periods give 2 time lots, 2 money lots and 4 benefit rows. A third time lot here
  // would mean the failing period's first write had survived.
  EXPECT_EQ(text_of(c, "SELECT (SELECT COUNT(*) FROM member_time_lots) || '/' || (SELECT COUNT(*) FROM "
                       "member_wallet_lots) || '/' || (SELECT COUNT(*) FROM member_subscription_benefits)"),
            "2/2/4");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_subscription_periods WHERE status = 'granted' AND granted_at IS "
                      "NOT NULL"),
            2);

  must(c.exec("DROP TRIGGER refuse_third"));
  // With the trigger gone, the same call picks up the three periods still pending and leaves the
  // two granted ones alone.
  auto const rest = sm::grant_due_periods(c, now_s());
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(*rest, 3);
  // Totals over both runs: 5 x 600 minutes, 5 x 200 minor units and 5 x 2 benefit rows. A period
  // granted twice would push these sums higher.
  EXPECT_EQ(text_of(c, "SELECT (SELECT SUM(total_minutes) FROM member_time_lots) || '/' || (SELECT SUM(total_minor) "
                       "FROM member_wallet_lots) || '/' || (SELECT COUNT(*) FROM member_subscription_benefits)"),
            "3000/1000/10");
}

TEST(SubscriptionGrantGroups, MaintenanceTellsItsLongestHoldOfTheConnection) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  sub::SubscriptionPlan p;
  p.name = "Gold";
  p.billing_months = 1;
  p.price_minor = 999;
  p.device_scope = "client";
  p.active = true;
  sub::SubscriptionPlanBenefit time;
  time.kind = sub::SubscriptionBenefitKind::Time;
  time.amount = 60;
  p.benefits = {time};
  auto const plan = veradazud_db::subscriptions::plans::upsert_subscription_plan(c, p, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  for (int i = 0; i < 3; ++i) {
    sub::SubscriptionPurchaseRequest r;
    r.member_id = "m";
    r.plan_id = *plan;
    r.method = sub::SubscriptionPaymentMethod::Stripe;
    r.starts_at = now_s() - 400 * DAY + i;
    ASSERT_TRUE(sm::purchase_subscription_discounted(c, r, std::nullopt, 0, 0.0));
  }
  must(c.exec("UPDATE subscription_payments SET status = 'paid'"));
  // Maintenance takes a DbConn rather than the fixture's Connection, so a second connection is
  // opened on the same database file, where the rows committed above are visible.
  auto conn = veradazud_db::DbConn::open(db.path().string());
  ASSERT_TRUE(conn) << conn.error();
  // Starts negative so that a run which never writes the value fails the check for more than zero.
  std::chrono::nanoseconds hold{-1};
  // The steady clock cannot jump back, so the measured whole is a true upper bound for any single
  // hold inside the call.
  auto const started = std::chrono::steady_clock::now();
  auto const handled = sm::run_subscription_maintenance(**conn, now_s(), &hold);
  auto const whole = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(handled) << handled.error();
  EXPECT_EQ(*handled, 3);
  EXPECT_GT(hold.count(), 0);
  EXPECT_LE(hold, whole);
}

}  // namespace
