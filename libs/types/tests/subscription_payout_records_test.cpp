// Subscription plans, member subscriptions and their figures; payouts.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/types/payments.hpp"
#include "veradazud_types/types/subscriptions.hpp"

namespace su = veradazud_types::types::subscriptions;
namespace pa = veradazud_types::types::payments;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

// Unix seconds, like the other times in these tests. The month tests count forward and back from
// here in whole days, which works because UTC days have a fixed length.
constexpr std::int64_t MAY_1_2024 = 1714521600;  // 2024-05-01T00:00:00Z
constexpr std::int64_t DAY = 86400;

// The snapshot leaves out the plan's id, name and billing months, and the benefits' ids and sort
// orders. Its keys stand in alphabetical order with no spaces, and unset optionals are written as
// null, so the comparison is made on the exact text.
TEST(Subscriptions, PlanSnapshotIsCompactAndSorted) {
  su::SubscriptionPlan plan;
  plan.id = "p1";
  plan.name = "Gold";
  plan.billing_months = 1;
  plan.device_scope = "both";
  plan.benefits.push_back({"b1", su::SubscriptionBenefitKind::Time, 600, std::nullopt, std::nullopt, 0});
  EXPECT_EQ(su::plan_snapshot_json(plan),
            R"({"benefits":[{"amount":600,"discount_scope":null,"kind":"time","product_id":null}],)"
            R"("device_scope":"both","rollover_cap_minutes":null,"rollover_enabled":false,"rollover_months":0,"v":1})");
  // The same plan is filled in further, so the second text also shows that benefits come out in
  // the order 0, 1, 2 and that a set cap replaces the null.
  plan.rollover_enabled = true;
  plan.rollover_months = 2;
  plan.rollover_cap_minutes = 300;
  plan.benefits.push_back({"b2", su::SubscriptionBenefitKind::Discount, 1500, std::nullopt,
                           su::SubscriptionDiscountScope::Cafeteria, 1});
  plan.benefits.push_back({"b3", su::SubscriptionBenefitKind::Product, 2, 44, std::nullopt, 2});
  EXPECT_EQ(su::plan_snapshot_json(plan),
            R"({"benefits":[{"amount":600,"discount_scope":null,"kind":"time","product_id":null},)"
            R"({"amount":1500,"discount_scope":"cafeteria","kind":"discount","product_id":null},)"
            R"({"amount":2,"discount_scope":null,"kind":"product","product_id":44}],)"
            R"("device_scope":"both","rollover_cap_minutes":300,"rollover_enabled":true,"rollover_months":2,"v":1})");
}

TEST(Subscriptions, PlanPurchaseAndOptionsReaders) {
  // The closing brace is left off so that a case can add further keys before it. The grant mode is
  // given as an object with a null value, which must read the same as the plain string "upfront".
  std::string const plan_keys =
      R"("id":"p1","name":"Gold","description":"","billing_months":3,"price_minor":3000,"grant_mode":{"upfront":null},)"
      R"("device_scope":"both","rollover_enabled":false,"rollover_months":0,"sort_order":1,"active":true)";
  // The currency, colour, rollover cap and member count are absent here and must take their
  // defaults. Writing the plan back shows them as null, null, null and 0, and the grant mode as a
  // plain string.
  auto const plan = read<su::SubscriptionPlan>("{" + plan_keys + R"(,"benefits":[]})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->grant_mode, su::SubscriptionGrantMode::Upfront);
  EXPECT_EQ(plan->active_member_count, 0);
  EXPECT_EQ(written(*plan),
            R"({"id":"p1","name":"Gold","description":"","billing_months":3,"price_minor":3000,"currency":null,)"
            R"("grant_mode":"upfront","device_scope":"both","rollover_enabled":false,"rollover_months":0,)"
            R"("rollover_cap_minutes":null,"color":null,"sort_order":1,"active":true,"benefits":[],"active_member_count":0})");
  // A product benefit without a product id is still readable; the reader does not tie the kind to
  // the id.
  auto const product_benefit = read<su::SubscriptionPlanBenefit>(R"({"id":"b","kind":"product","amount":1,"sort_order":0})");
  ASSERT_TRUE(product_benefit);
  EXPECT_FALSE(product_benefit->product_id);

  struct Bad {
    std::string json;
    std::string error;
  };
  // The second case holds billing_months twice, and the expected error is about the later value,
  // one above the largest i32. The last two give the plan as an array, where fields go by
  // position: variant names must match in case, and 14 elements stop short of the required
  // benefits, while the message quotes the full 16.
  for (auto const& c : std::vector<Bad>{
           {"{" + plan_keys + "}", "missing field `benefits`"},
           {"{" + plan_keys + R"(,"benefits":[],"billing_months":2147483648})",
            "invalid value: integer `2147483648`, expected i32"},
           {R"(["p1","Gold","",3,3000,null,"Monthly","both",false,0,null,null,1,true,[]])",
            "unknown variant `Monthly`, expected `monthly` or `upfront`"},
           {R"(["p1","Gold","",3,3000,null,"monthly","both",false,0,null,null,1,true])",
            "invalid length 14, expected struct SubscriptionPlan with 16 elements"}})
    EXPECT_EQ(read_error<su::SubscriptionPlan>(c.json), c.error) << c.json;

  // In array form the trailing optional fields may be left off. Four elements reach the payment
  // method, which is required, so three are too few.
  auto const four = read<su::SubscriptionPurchaseRequest>(R"(["m1","p1",null,"card"])");
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->method, su::SubscriptionPaymentMethod::Card);
  EXPECT_EQ(read_error<su::SubscriptionPurchaseRequest>(R"(["m1","p1",null])"),
            "invalid length 3, expected struct SubscriptionPurchaseRequest with 9 elements");
  // A negative override passes the reader and is dropped only by effective_price_override(), so
  // callers need that method rather than the raw field.
  auto const negative = read<su::SubscriptionPurchaseRequest>(
      R"({"member_id":"m1","plan_id":"p1","method":"cash","price_minor_override":-1})");
  ASSERT_TRUE(negative);
  EXPECT_FALSE(negative->effective_price_override());
  // Zero is a real override, a free sale, and must stay distinct from having none.
  EXPECT_EQ(read<su::SubscriptionPurchaseRequest>(
                R"({"member_id":"m1","plan_id":"p1","method":"cash","price_minor_override":0})")
                ->effective_price_override(),
            0);

  EXPECT_EQ(written(su::SubscriptionConfig{}),
            R"({"auto_renew":false,"grace_days":0,"reminder_days_before":[7,1],"remind_on_end":false,)"
            R"("remind_overdue":false,"channel_email":true,"channel_sms":false,"channel_client":true,)"
            R"("online_payment_enabled":false})");
  // The defaults of a freshly built config do not apply when reading: leaving out one key is an
  // error, even though the struct has a value for it.
  EXPECT_EQ(read_error<su::SubscriptionConfig>(
                R"({"auto_renew":false,"grace_days":0,"reminder_days_before":[],"remind_on_end":false,)"
                R"("remind_overdue":false,"channel_email":true,"channel_sms":false,"channel_client":true})"),
            "missing field `online_payment_enabled`");
  EXPECT_TRUE(read<su::SubscriptionConfig>(R"([false,0,[],false,false,false,false,false,false])"));
}

TEST(Subscriptions, ViewFiguresCancelAndFilter) {
  std::int64_t const now = 1'800'000'000;
  struct Days {
    std::int64_t ends_at;
    std::int64_t expected;
  };
  // Part days round up: 30 seconds left is 1 day, and a day and a second is 2. The same rounding
  // after the end moves towards zero, so 12 hours late is still 0 and 36 hours late is -1.
  for (auto const& c : std::vector<Days>{{now + 30, 1}, {now + DAY, 1}, {now + DAY + 1, 2}, {now, 0},
                                         {now - 12 * 3600, 0}, {now - 36 * 3600, -1}, {now - 2 * DAY, -2}})
    EXPECT_EQ(su::days_remaining(c.ends_at, now), c.expected) << c.ends_at - now;
  // A started day counts as a whole one, in the total as well as in the used days. The used days
  // are also held between 0 and the total: 90 days into a 30-day term gives 30, and a time before
  // the start gives 0.
  EXPECT_EQ(su::total_days(now, now + 30 * DAY + 1), 31);
  EXPECT_EQ(su::used_days(now, now + 30 * DAY, now + 1), 1);
  EXPECT_EQ(su::used_days(now, now + 30 * DAY, now + 90 * DAY), 30);
  EXPECT_EQ(su::used_days(now, now + 30 * DAY, now - DAY), 0);

  su::SubscriptionRefundPreview preview{"s1", 3000, 0, 3000, 3000, 0, 90, false};
  struct Refund {
    su::SubscriptionRefundMode mode;
    std::optional<std::int64_t> custom;
    std::int64_t expected;
  };
  // The remaining refund gets a figure of its own, so that mixing it up with the full 3000 would
  // show in the cases below.
  preview.refund_remaining_minor = 2000;
  // None ignores a custom amount that is passed along. Custom is held between 0 and the full 3000,
  // not the remaining 2000, and counts as 0 when no amount is given.
  for (auto const& c : std::vector<Refund>{{su::SubscriptionRefundMode::None, 500, 0},
                                           {su::SubscriptionRefundMode::Full, std::nullopt, 3000},
                                           {su::SubscriptionRefundMode::Remaining, std::nullopt, 2000},
                                           {su::SubscriptionRefundMode::Custom, 5000, 3000},
                                           {su::SubscriptionRefundMode::Custom, -5, 0},
                                           {su::SubscriptionRefundMode::Custom, std::nullopt, 0},
                                           {su::SubscriptionRefundMode::Custom, 1200, 1200}})
    EXPECT_EQ(su::cancel_refund_minor(c.mode, preview, c.custom), c.expected);

  // Only the subscription id is required. Without a mode the cancellation refunds nothing, so a
  // refund has to be asked for.
  auto const cancel = read<su::SubscriptionCancelRequest>(R"({"subscription_id":"s1"})");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->refund_mode, su::SubscriptionRefundMode::None);
  EXPECT_FALSE(cancel->refund_method);
  EXPECT_TRUE(read<su::SubscriptionCancelRequest>(R"(["s1"])"));
  EXPECT_EQ(read_error<su::SubscriptionCancelRequest>(R"({"subscription_id":"s1","refund_mode":"FULL"})"),
            "unknown variant `FULL`, expected one of `none`, `full`, `remaining`, `custom`");
  EXPECT_EQ(read_error<su::SubscriptionCancelRequest>("{}"), "missing field `subscription_id`");
  EXPECT_EQ(read_error<su::SubscriptionCancelRequest>("[]"),
            "invalid length 0, expected struct SubscriptionCancelRequest with 7 elements");

  auto const filter = read<su::SubscriptionListFilter>("{}");
  ASSERT_TRUE(filter);
  // An empty object must equal a default filter, and an empty array is accepted too, as no field
  // is required.
  EXPECT_EQ(*filter, su::SubscriptionListFilter{});
  EXPECT_TRUE(read<su::SubscriptionListFilter>("[]"));
  auto const statuses = read<su::SubscriptionListFilter>(R"({"statuses":["active","grace"],"limit":5})");
  ASSERT_TRUE(statuses);
  EXPECT_EQ(statuses->statuses, (std::vector{su::SubscriptionStatus::Active, su::SubscriptionStatus::Grace}));
  // Leaving the statuses out is allowed, but an explicit null is not.
  EXPECT_EQ(read_error<su::SubscriptionListFilter>(R"({"statuses":null})"), "invalid type: null, expected a sequence");

  su::MemberSubscriptionView view;
  view.id = "s1";
  view.member_id = "m1";
  view.plan_name = "Gold";
  // A refund is listed among the payments as a negative amount with the status refunded.
  view.payments.push_back({"pay-2", 20, -500, "MXN", su::SubscriptionPaymentMethod::Cash,
                           su::SubscriptionPaymentStatus::Refunded, 20, std::nullopt, std::nullopt});
  EXPECT_EQ(written(view),
            R"({"id":"s1","member_id":"m1","plan_id":null,"plan_name":"Gold","price_minor":0,"billing_months":0,)"
            R"("grant_mode":"monthly","status":"active","starts_at":0,"ends_at":0,"grace_until":null,"days_remaining":0,)"
            R"("benefits":[],"rollover":[],"periods":[],"payments":[{"id":"pay-2","created_at":20,"amount_minor":-500,)"
            R"("currency":"MXN","method":"cash","status":"refunded","paid_at":20,"external_id":null,"note":null}],"note":null})");
}

TEST(Subscriptions, RefundOfWhatIsLeftUnused) {
  std::int64_t const t0 = 1'800'000'000;
  // A period that has not been granted yet keeps its full share, whatever its dates say.
  su::RefundPeriodUse const pending{false, t0, t0 + 30 * DAY, {}};
  // All 600 minutes are left, so only the passing of time lowers this share; the half comes from
  // the time used in the case below.
  su::RefundPeriodUse half_time{true, t0, t0 + 30 * DAY, {{600, 600}}};
  // 150 of 600 minutes are left. The second pair grants nothing and must not affect the share or
  // lead to a division by zero.
  su::RefundPeriodUse quarter_minutes_left{true, t0, t0 + 30 * DAY, {{600, 150}, {0, 0}}};
  struct Case {
    char const* name;
    std::int64_t paid, full;
    std::vector<su::RefundPeriodUse> periods;
    std::int64_t now;
    std::int64_t expected;
  };
  // The price is split evenly over the periods, and a granted one gives back the smaller of its
  // time left and its minutes left. With 3000 over three, half the time gone gives 500 + 1000 +
  // 1000 = 2500; a quarter of the minutes left gives 250 + 2000 = 2250, although 29 of 30 days
  // remain. 1000 over three is 333 each, so 999, and the odd unit is not refunded.
  for (auto const& c : std::vector<Case>{
           {"three periods, nothing granted", 3000, 3000, {pending, pending, pending}, t0, 3000},
           {"half the first period's time passed", 3000, 3000, {half_time, pending, pending}, t0 + 15 * DAY, 2500},
           {"three quarters of its minutes used", 3000, 3000, {quarter_minutes_left, pending, pending}, t0 + DAY, 2250},
           {"the period is over", 3000, 3000, {half_time, pending, pending}, t0 + 40 * DAY, 2000},
           {"limited to what can still be refunded", 3000, 1000, {pending, pending, pending}, t0, 1000},
           {"an odd share is divided down", 1000, 1000, {pending, pending, pending}, t0, 999},
           {"no periods", 3000, 3000, {}, t0, 0}})
    EXPECT_EQ(su::refund_remaining_minor(c.paid, c.full, c.periods, c.now), c.expected) << c.name;
}

TEST(Subscriptions, OverviewFigures) {
  // -1 means there was nothing to renew, which keeps it apart from a true rate of 0. Other rates
  // are cut down to whole basis points: 1 of 3 is 3333.
  EXPECT_EQ(su::renewal_rate_bps(0, 0), -1);
  EXPECT_EQ(su::renewal_rate_bps(1, 3), 3333);
  EXPECT_EQ(su::avg_sale_minor(1000, 0, 0), 0);
  // Refunds come off before the division: (1000 - 100) / 2 is 450. A negative result is held at 0,
  // and so is an average over no sales.
  EXPECT_EQ(su::avg_sale_minor(1000, 1500, 2), 0);
  EXPECT_EQ(su::avg_sale_minor(1000, 100, 2), 450);
  EXPECT_EQ(su::mrr_minor({{1000, 3}}), 333);
  // Rounding happens once, on the sum: two plans of 333.33 a month make 666.67, so 667, where
  // rounding each first would give 666. Zero billing months count as one.
  EXPECT_EQ(su::mrr_minor({{1000, 3}, {1000, 3}}), 667);
  EXPECT_EQ(su::mrr_minor({{1000, 0}}), 1000);
  su::SubscriptionStats stats;
  stats.from = 10;
  stats.to = 20;
  EXPECT_EQ(written(stats),
            R"({"from":10,"to":20,"active_count":0,"grace_count":0,"ending_soon_count":0,"payment_due_count":0,)"
            R"("new_count":0,"renewed_count":0,"cancelled_count":0,"lapsed_count":0,"mrr_minor":0,"collected_minor":0,)"
            R"("pending_minor":0,"refunded_minor":0,"avg_sale_minor":0,"renewal_rate_bps":-1,"minutes_granted":0,)"
            R"("minutes_used":0,"forgone_goods_minor":0,"plans":[],"daily":[]})");
  su::SubscriptionReport report;
  report.methods.push_back({su::SubscriptionPaymentMethod::Stripe, 2, 1800});
  report.plans.push_back({std::nullopt, "Gold", 1, 1, 0, 900});
  // The totals stay 0 although plans and methods hold amounts: writing a report does not add
  // anything up.
  EXPECT_EQ(written(report),
            R"({"from":0,"to":0,"sold_count":0,"collected_minor":0,"pending_minor":0,"refunded_minor":0,"net_minor":0,)"
            R"("forgone_goods_minor":0,"minutes_granted":0,"plans":[{"plan_id":null,"plan_name":"Gold","active_count":1,)"
            R"("sold_count":1,"cancelled_count":0,"revenue_minor":900}],"methods":[{"method":"stripe","count":2,)"
            R"("amount_minor":1800}],"goods":[]})");
}

// Builds a payment of 1000 gross with 50 commission and 950 net; a payout date of 0 stands for
// none set.
pa::PaymentRecord payment(std::string id, std::int64_t at, pa::PayoutStatus status, std::int64_t payout_date = 0) {
  return {std::move(id), std::nullopt, 1000, 50, 950, "EUR", at, payout_date, status};
}

TEST(Payouts, ScheduleAndSummary) {
  using S = pa::PayoutStatus;
  // April has 30 days and May 31, so these are the first seconds of April and June. Payment d, at
  // june - 1, falls in the last second of May, and g in the first of June.
  std::int64_t const april = MAY_1_2024 - 30 * DAY;
  std::int64_t const june = MAY_1_2024 + 31 * DAY;
  std::vector<pa::PaymentRecord> const payments{
      payment("a", april + 5, S::Disputed, 0),           payment("b", april + 6, S::Refunded, 0),
      payment("c", MAY_1_2024, S::Pending, 0),           payment("d", june - 1, S::Paid, june + 9 * DAY),
      payment("e", MAY_1_2024 + 3, S::Paid, june + 5 * DAY), payment("f", MAY_1_2024 + 4, S::Refunded),
      payment("g", june, S::Paid, june + 45 * DAY)};
  // Months come out newest first although the payments go in oldest first. The gross counts
  // refunded and disputed payments too, so May has 4000. Its payout date is the earliest one set,
  // e's rather than d's, with the zeros passed over; April has none set and stays 0. May shows as
  // Pending although it also holds paid payments.
  auto const schedule = pa::payout_schedule(payments);
  EXPECT_EQ(written(schedule),
            R"([{"period_label":"2024-06","gross_minor":1000,"payout_date":)" + std::to_string(june + 45 * DAY) +
                R"(,"status":"Paid"},)"
                R"({"period_label":"2024-05","gross_minor":4000,"payout_date":)" +
                std::to_string(june + 5 * DAY) + R"(,"status":"Pending"},)"
                R"({"period_label":"2024-04","gross_minor":2000,"payout_date":0,"status":"Disputed"}])");

  // In May: c (Pending), d and e (Paid) count; f is refunded. April's
  // payments are not of this month, and June's neither.
  auto const summary = pa::payout_summary(payments, MAY_1_2024 + 14 * DAY);
  // The pending 950 is c's net amount, not its gross. The three counted payments give 3000 gross,
  // 150 commission and 2850 net.
  EXPECT_EQ(summary, (pa::PayoutSummary{950, 3000, 150, 2850, 500, 45}));
  // The rate and the payout terms are still given when there are no payments, so they are not
  // worked out from them.
  EXPECT_EQ(written(pa::payout_summary({}, MAY_1_2024)),
            R"({"pending_minor":0,"month_gross_minor":0,"commission_minor":0,"net_minor":0,"commission_rate_bps":500,)"
            R"("net_terms_days":45})");
  EXPECT_TRUE(pa::payout_schedule({}).empty());
  // A December payment belongs to December, not to the next year's January.
  std::int64_t const dec_31_2023_last = MAY_1_2024 - 121 * DAY - 1;
  // January to April 2024 have 31 + 29 + 31 + 30 = 121 days, so the time is one second before the
  // new year in UTC.
  EXPECT_EQ(pa::payout_schedule(std::vector{payment("z", dec_31_2023_last, S::Paid)})[0].period_label, "2023-12");
  EXPECT_EQ(pa::payout_status_from_db("Disputed"), S::Disputed);
  // Stored statuses must match in case. An unknown one falls back to Pending instead of failing,
  // unlike the variant names in the JSON readers above.
  EXPECT_EQ(pa::payout_status_from_db("paid"), S::Pending);
  EXPECT_EQ(written(payment("a", 1, S::Paid)),
            R"({"id":"a","member_name":null,"gross_minor":1000,"commission_minor":50,"net_minor":950,"currency":"EUR",)"
            R"("created_at":1,"payout_date":0,"status":"Paid"})");
}

}  // namespace
