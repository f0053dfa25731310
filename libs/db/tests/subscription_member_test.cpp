// Member subscriptions in the store: the calendar arithmetic of periods, the
// sale with its payment and ledger row read back, repeated requests, wallet
// payment, renewals, period granting with rollover under a cap, grace and
// expiry, and reminders.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "store_fixtures.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using namespace vz_test;
namespace sm = veradazud_db::subscriptions::member;
namespace pl = veradazud_db::subscriptions::plans;
namespace sub = veradazud_types::types::subscriptions;

constexpr std::int64_t DAY = 86'400;

// Builds an expected timestamp from a calendar date without the code under test: days since 1970
// times 86,400, plus the seconds of the day. Dates before 1970 come out negative, so 31 December
// 1969 at second 10 is -86,390.
std::int64_t utc(int y, unsigned m, unsigned d, std::int64_t seconds = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * DAY + seconds;
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Adding months keeps the time of day and cuts the day back to the last one of the target month,
// as 31 January does in both a leap and a common year.
TEST(SubscriptionCalendar, AddMonths) {
  struct Case {
    std::int64_t from;
    std::uint32_t months;
    std::int64_t to;
  };
  // The 1969 row guards the split of a negative timestamp into day and time. -86,390 divided by
  // 86,400 with truncation gives day 0, one day too late; rounding down gives day -1 with 10
  // seconds left, and a month on is 31 January 1970 at second 10.
  for (auto const& k : std::vector<Case>{
           {utc(2025, 1, 31, 3600), 1, utc(2025, 2, 28, 3600)},
           {utc(2024, 1, 31), 1, utc(2024, 2, 29)},
           {utc(2024, 2, 29, 59), 12, utc(2025, 2, 28, 59)},
           {utc(2025, 3, 31), 1, utc(2025, 4, 30)},
           {utc(2025, 11, 15), 3, utc(2026, 2, 15)},
           {utc(1969, 12, 31, 10), 1, utc(1970, 1, 31, 10)},
       }) {
    auto r = sm::add_months(k.from, k.months);
    ASSERT_TRUE(r) << k.from;
    EXPECT_EQ(*r, k.to) << k.from << " + " << k.months;
  }
  // Beyond the calendar: 30-day months, until 64 bits no longer hold it.
  auto const far = std::int64_t{1} << 60;
  // 2^60 seconds lies far outside the calendar's years, so each month counts as 30 x 86,400 =
  // 2,592,000 seconds and two months add 5,184,000.
  EXPECT_EQ(*sm::add_months(far, 2), far + 2 * 2'592'000);
  // Only 10 seconds are left below the 64-bit limit, so adding 2,592,000 must be reported as an
  // error and not wrap around to a negative time.
  EXPECT_EQ(sm::add_months(std::numeric_limits<std::int64_t>::max() - 10, 1).error(), "dateOverflow");
}

// A store with one member, one cashier and one saved plan granting 600 minutes and 200 minor units
// per period. The constructor arguments vary just what the tests differ in: the number of months,
// rollover and its cap.
struct Shop {
  SettlementDb db;
  // Bound to the connection inside db, so db has to stay declared before it: members are
  // initialised in declaration order.
  Connection& c = db.c();
  std::string plan_id;

  explicit Shop(std::int32_t months = 3, bool rollover = false, std::optional<std::int64_t> cap = std::nullopt) {
    add_member_row(c, "m");
    add_cashier_row(c, "k");
    sub::SubscriptionPlan p;
    p.name = "Gold";
    p.billing_months = months;
    p.price_minor = 999;
    p.currency = "TRY";
    p.device_scope = "client";
    p.active = true;
    p.rollover_enabled = rollover;
    // Set even when rollover is off; saving the plan then stores 0 months, so such a plan carries
    // nothing over.
    p.rollover_months = 1;
    p.rollover_cap_minutes = cap;
    sub::SubscriptionPlanBenefit time;
    time.kind = sub::SubscriptionBenefitKind::Time;
    time.amount = 600;
    sub::SubscriptionPlanBenefit money;
    money.kind = sub::SubscriptionBenefitKind::Money;
    money.amount = 200;
    p.benefits = {time, money};
    plan_id = *pl::upsert_subscription_plan(c, p, std::nullopt);
  }

  // The member id is padded on purpose: the sale has to trim it before it finds member m. No start
  // is set, so a sale begins now, or at the end of a live subscription, unless the test fills
  // starts_at.
  sub::SubscriptionPurchaseRequest request(sub::SubscriptionPaymentMethod method = sub::SubscriptionPaymentMethod::Cash) {
    sub::SubscriptionPurchaseRequest r;
    r.member_id = " m ";
    r.plan_id = plan_id;
    r.method = method;
    return r;
  }
  // Row counts of the five tables a sale may write, in the order subscriptions, periods, payments,
  // ledger, wallet consumptions. Comparing the string before and after a call shows at once
  // whether a refused or repeated sale left anything behind.
  std::string written() {
    return text_of(c, "SELECT (SELECT COUNT(*) FROM member_subscriptions) || '/' || (SELECT COUNT(*) FROM "
                      "member_subscription_periods) || '/' || (SELECT COUNT(*) FROM subscription_payments) || '/' || "
                      "(SELECT COUNT(*) FROM transactions) || '/' || (SELECT COUNT(*) FROM member_wallet_consumptions)");
  }
};

// Follows one cash sale through everything it writes: ledger, payment, subscription, loyalty
// points, periods, the first period's lots, reminders and the log.
TEST(SubscriptionSale, CashSaleAtTheMethodDiscount) {
  Shop s;
  // The discount is in basis points, so 1250 is stored as a rate of 12.5. VAT at 0.2 is contained
  // in the price: 874 - 874 / 1.2 is 145.67, booked as 146.
  auto id = sm::purchase_subscription_discounted(s.c, s.request(), std::string("k"), 1250, 0.2);
  ASSERT_TRUE(id) << id.error();
  // 999 less 12.5 % (124.875, rounded half up to 125) is 874; the ledger
  // keeps the discount without its VAT (125 / 1.2).
  EXPECT_EQ(text_of(s.c, "SELECT transaction_type || ':' || gross_amount || ':' || vat_amount || ':' || "
                         "discount_amount || ':' || discount_rate || ':' || payment_method || ':' || member_id || ':' "
                         "|| cashier_id || ':' || currency FROM transactions"),
            "member_subscription_sale:874:146:105:12.5:cash:m:k:TRY");
  // The tables are joined without a condition, which works because each holds a single row here.
  // The last field checks that the payment points at the ledger row of the same sale.
  EXPECT_EQ(text_of(s.c, "SELECT p.amount_minor || ':' || p.status || ':' || p.method || ':' || (p.transaction_id = "
                         "t.id) FROM subscription_payments p, transactions t"),
            "874:paid:cash:1");
  // The snapshot keeps the list price of 999, while the payment holds the 874 that was charged.
  // Both are needed to tell a discounted sale from a cheaper plan.
  EXPECT_EQ(text_of(s.c, "SELECT status || ':' || price_minor_snapshot || ':' || billing_months_snapshot || ':' || "
                         "plan_name_snapshot FROM member_subscriptions"),
            "active:999:3:Gold");
  EXPECT_EQ(int_of(s.c, "SELECT points_delta FROM member_loyalty_events WHERE source_entity = "
                        "'member_subscriptions'"),
            8);
  // Three monthly periods, the first already handed over.
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(status, ',') FROM (SELECT status FROM member_subscription_periods "
                         "ORDER BY period_index)"),
            "granted,pending,pending");
  EXPECT_EQ(text_of(s.c, "SELECT total_minutes || ':' || device_scope || ':' || note FROM member_time_lots"),
            "600:client:subscription");
  // Money from a plan is marked as bonus, unlike money the member paid in, which the wallet test
  // inserts as paid.
  EXPECT_EQ(text_of(s.c, "SELECT total_minor || ':' || source_kind FROM member_wallet_lots"), "200:bonus");
  // One row per benefit line of the granted period; the two pending periods have none until they
  // are granted.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_benefits"), 2);
  // Default reminders: 7 and 1 days before the end, by e-mail and client.
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(kind || ':' || channel || ':' || ((s.ends_at - r.scheduled_at) / 86400), "
                         "',') FROM (SELECT * FROM subscription_reminders ORDER BY scheduled_at, channel) r, "
                         "member_subscriptions s"),
            "before_end:client:7,before_end:email:7,before_end:client:1,before_end:email:1");
  // The log line also gives the plan's list price, not the discounted amount.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM logs WHERE message = 'plan=Gold price_minor=999 method=cash'"), 1);
}

// Starts are counted from the sale's own start, not from the period before: 31 January, 28
// February, 31 March. Chaining them would lose the 31st for good after February. Each end is one
// month after its own period's start, so the second ends on 28 March.
TEST(SubscriptionSale, PeriodsCountFromTheStart) {
  Shop s;
  auto r = s.request();
  // A date well in the future and on the 31st, so that the month ends matter and no period is due
  // at the time of the sale.
  r.starts_at = utc(2035, 1, 31);
  ASSERT_TRUE(sm::purchase_subscription_discounted(s.c, r, std::nullopt, 0, 0.0));
  // The subscription ends three months after its start, cut back from the 31st to 30 April, the
  // same moment as the end of its last period.
  EXPECT_EQ(int_of(s.c, "SELECT ends_at FROM member_subscriptions"), utc(2035, 4, 30));
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(starts_at || '-' || ends_at, ',') FROM (SELECT * FROM "
                         "member_subscription_periods ORDER BY period_index)"),
            std::to_string(utc(2035, 1, 31)) + "-" + std::to_string(utc(2035, 2, 28)) + "," +
                std::to_string(utc(2035, 2, 28)) + "-" + std::to_string(utc(2035, 3, 28)) + "," +
                std::to_string(utc(2035, 3, 31)) + "-" + std::to_string(utc(2035, 4, 30)));
  // A sale starting later hands nothing over yet.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_time_lots"), 0);
}

// A request id makes a sale repeatable: the same id with the same content returns the first
// subscription, while the same id with other content is a conflict.
TEST(SubscriptionSale, RepeatedRequestsAndRefusals) {
  Shop s;
  auto r = s.request();
  r.request_id = " req-1 ";
  r.note = "front desk";
  auto first = sm::purchase_subscription_discounted(s.c, r, std::string("k"), 0, 0.0);
  ASSERT_TRUE(first) << first.error();
  auto const after_first = s.written();
  // The id differs from the first only by its spaces, so the repeat is recognised only if ids are
  // trimmed before they are stored and compared.
  r.request_id = "req-1";
  auto again = sm::purchase_subscription_discounted(s.c, r, std::string("k"), 0, 0.0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // Equal counts show that the repeat was answered from the first sale, without a second payment
  // or ledger row.
  EXPECT_EQ(s.written(), after_first);

  struct Case {
    std::function<void(sub::SubscriptionPurchaseRequest&)> edit;
    std::string code;
  };
  // The first edit keeps the used id and changes only the note, which is enough for a conflict.
  // The last three drop the id, because otherwise the changed request would be stopped as a
  // conflict before the member or plan was looked at.
  for (auto const& k : std::vector<Case>{
           {[](auto& q) { q.note = "changed"; }, "idempotencyConflict"},
           {[](auto& q) { q.request_id = std::string(129, 'x'); }, "requestIdTooLong"},
           {[](auto& q) { q.request_id.reset(); q.member_id = "  "; }, "memberMissing"},
           {[](auto& q) { q.request_id.reset(); q.plan_id = ""; }, "planMissing"},
           {[](auto& q) { q.request_id.reset(); q.plan_id = "no-such-plan"; }, "planNotFound"},
       }) {
    // Every case edits a fresh copy of the accepted request, so one edit cannot leak into the
    // next.
    auto q = r;
    k.edit(q);
    auto refused = sm::purchase_subscription_discounted(s.c, q, std::string("k"), 0, 0.0);
    ASSERT_FALSE(refused) << k.code;
    EXPECT_EQ(refused.error(), k.code);
    EXPECT_EQ(s.written(), after_first) << k.code;
  }
  // 128 bytes is still a request id.
  r.request_id = std::string(128, 'y');
  // An unused id of the longest accepted length makes a new sale, even though the rest of the
  // request equals the first.
  EXPECT_TRUE(sm::purchase_subscription_discounted(s.c, r, std::string("k"), 0, 0.0));
}

// A wallet sale is all or nothing, and it ignores the discount and the ledger although both a
// discount and a VAT rate are passed in.
TEST(SubscriptionSale, WalletPaysTheWholePriceOrNothing) {
  Shop s;
  must(s.c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, status) "
                "VALUES ('w1', 'm', 'paid', 998, 998, 'active')"));
  // 998 would cover the discounted price of 874 but not the full 999. The refusal therefore also
  // proves that the discount does not apply to wallet payments.
  auto short_one = sm::purchase_subscription_discounted(s.c, s.request(sub::SubscriptionPaymentMethod::Wallet),
                                                        std::nullopt, 1250, 0.2);
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "insufficientWalletBalance");
  // The balance is found short without leaving a subscription, period or payment behind.
  EXPECT_EQ(s.written(), "0/0/0/0/0");
  // One minor unit more, exactly the price, is enough. No WHERE is needed, as w1 is the only lot
  // the test has inserted.
  must(s.c.exec("UPDATE member_wallet_lots SET total_minor = 999, remaining_minor = 999"));
  auto paid = sm::purchase_subscription_discounted(s.c, s.request(sub::SubscriptionPaymentMethod::Wallet),
                                                   std::nullopt, 1250, 0.2);
  ASSERT_TRUE(paid) << paid.error();
  // The money was booked when it went into the wallet: no ledger row, and no
  // method discount on a wallet payment.
  EXPECT_EQ(s.written(), "1/3/1/0/1");
  EXPECT_EQ(text_of(s.c, "SELECT amount_minor || ':' || method FROM subscription_payments"), "999:wallet");
  // Picked by id because the plan's money bonus is stored in the same table.
  EXPECT_EQ(int_of(s.c, "SELECT remaining_minor FROM member_wallet_lots WHERE id = 'w1'"), 0);
  // With no ledger row to hold it, the VAT rate given at the sale must still be readable from the
  // subscription, for later use on this sale.
  EXPECT_EQ(*sm::wallet_sale_vat_rate(s.c, *paid), 0.2);
}

// A second sale without a start, made while the first is still running, is chained to it: it
// starts at the first one's end and names it in renewed_from_id.
TEST(SubscriptionSale, EarlyRenewalStartsWhenTheLiveOneEnds) {
  // One month means one period per sale, so the single time lot counted at the end can only come
  // from the first sale.
  Shop s(1);
  auto first = sm::purchase_subscription_discounted(s.c, s.request(), std::nullopt, 0, 0.0);
  ASSERT_TRUE(first);
  auto const first_end = int_of(s.c, "SELECT ends_at FROM member_subscriptions WHERE id = '" + *first + "'");
  auto second = sm::purchase_subscription_discounted(s.c, s.request(), std::nullopt, 0, 0.0);
  ASSERT_TRUE(second);
  EXPECT_EQ(text_of(s.c, "SELECT starts_at || ':' || renewed_from_id FROM member_subscriptions WHERE id = '" +
                             *second + "'"),
            std::to_string(first_end) + ":" + *first);
  // The renewal has not begun: nothing more is handed over.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_time_lots"), 1);
}

// The plan grants 600 minutes but lets a member hold at most 300. The cap is applied after every
// grant, the first included, and takes from the lot expiring soonest.
TEST(SubscriptionPeriods, RolloverKeepsTheCapAfterEachGrant) {
  Shop s(2, true, 300);
  auto r = s.request();
  // The start lies ahead so that the sale itself grants nothing. The test then moves time by
  // passing its own now to each grant call.
  auto const start = now_s() + 10 * DAY;
  r.starts_at = start;
  auto id = sm::purchase_subscription_discounted(s.c, r, std::nullopt, 0, 0.0);
  ASSERT_TRUE(id) << id.error();
  // Minutes left and number of lots, for active lots only; an emptied lot drops out of both
  // figures.
  auto const minutes = [&] {
    return text_of(s.c, "SELECT COALESCE(SUM(remaining_minutes), 0) || '/' || COUNT(*) FROM member_time_lots WHERE "
                        "status = 'active'");
  };
  // One period granted with 600 minutes, of which 300 are cut away at once.
  EXPECT_EQ(*sm::grant_due_periods(s.c, start + 60), 1);
  EXPECT_EQ(minutes(), "300/1");
  // Asking again at the same moment grants nothing, since the period is no longer pending.
  EXPECT_EQ(*sm::grant_due_periods(s.c, start + 60), 0);
  // The second period's start, worked out with the same month arithmetic the sale uses, so the
  // grant a minute later falls just inside it.
  auto const second = *sm::add_months(start, 1);
  // Before the cap there are 300 old and 600 new minutes, 900 in all and 600 too many. The old lot
  // gives its 300 and the new one the other 300.
  EXPECT_EQ(*sm::grant_due_periods(s.c, second + 60), 1);
  // The older lot (expiring first) was emptied; 300 are left of the new one.
  EXPECT_EQ(minutes(), "300/1");
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(remaining_minutes || ':' || status, ',') FROM (SELECT * FROM "
                         "member_time_lots ORDER BY expires_at)"),
            "0:expired,300:active");
  // Each benefit row is kept in step with the time lot it points to, in quantity and in status. A
  // change to how lots are trimmed has to update both tables.
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(remaining_qty || ':' || status, ',') FROM (SELECT b.* FROM "
                         "member_subscription_benefits b JOIN member_time_lots l ON l.id = b.time_lot_id ORDER BY "
                         "l.expires_at)"),
            "0:expired,300:active");
}

// The end of a subscription comes in two steps: it first moves to grace, then expires when the
// configured days are over, and only the second step takes the remaining benefits away.
TEST(SubscriptionPeriods, GraceThenExpiry) {
  Shop s(1);
  sub::SubscriptionConfig cfg;
  cfg.grace_days = 3;
  // Three days of grace, stored before the sale so that the whole run works under this setting.
  ASSERT_TRUE(pl::set_subscription_config(s.c, cfg));
  auto r = s.request();
  // A month is at most 31 days, so a start 40 days ago has its end in the past. The exact end is
  // read back from the row, and later times are given relative to it.
  auto const start = now_s() - 40 * DAY;
  r.starts_at = start;
  ASSERT_TRUE(sm::purchase_subscription_discounted(s.c, r, std::nullopt, 0, 0.0));
  auto const ends = int_of(s.c, "SELECT ends_at FROM member_subscriptions");
  auto const status = [&] { return text_of(s.c, "SELECT status FROM member_subscriptions"); };
  // One day after the end is inside the window. The return value counts expiries, so moving to
  // grace yields 0 even though the status changes.
  EXPECT_EQ(*sm::expire_due_subscriptions(s.c, ends + DAY), 0);
  EXPECT_EQ(status(), "grace");
  // In grace the money bonus stays usable until the window closes.
  EXPECT_EQ(int_of(s.c, "SELECT expires_at FROM member_wallet_lots"), ends + 3 * DAY);
  // Exactly three days after the end already counts as over: the window includes its start but not
  // its closing second.
  EXPECT_EQ(*sm::expire_due_subscriptions(s.c, ends + 3 * DAY), 1);
  EXPECT_EQ(status(), "expired");
  // Expiry empties the lots as well as marking them, so a sum over remaining amounts is right even
  // without a status filter.
  EXPECT_EQ(text_of(s.c, "SELECT remaining_minor || ':' || status FROM member_wallet_lots"), "0:expired");
  EXPECT_EQ(text_of(s.c, "SELECT remaining_minutes || ':' || status FROM member_time_lots"), "0:expired");
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_benefits WHERE status = 'active'"), 0);
}

// A payment still pending holds back all grants, however long the periods have been running.
TEST(SubscriptionPeriods, UnpaidOnlineSaleGrantsNothing) {
  Shop s;
  auto r = s.request(sub::SubscriptionPaymentMethod::Stripe);
  // With a start 70 days back, all three monthly periods have begun, so only the missing payment
  // can explain why none is granted.
  r.starts_at = now_s() - 70 * DAY;
  // A discount of 5000 basis points would halve the price, yet the pending payment stays at 999:
  // an online payment does not get the method discount.
  ASSERT_TRUE(sm::purchase_subscription_discounted(s.c, r, std::nullopt, 5000, 0.0));
  EXPECT_EQ(text_of(s.c, "SELECT status || ':' || amount_minor || ':' || COALESCE(paid_at, 'null') FROM "
                         "subscription_payments"),
            "pending:999:null");
  // The ledger gets no row while the money has not arrived; the cash sale, by contrast, is booked
  // at once.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(*sm::grant_due_periods(s.c, now_s()), 0);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_time_lots"), 0);
}

// Reminders whose moment has passed are not scheduled, and a channel switched off gets none.
// Overdue reminders are added only because this configuration asks for them.
TEST(SubscriptionReminders, OnlyMomentsStillAhead) {
  Shop s(1);
  sub::SubscriptionConfig cfg;
  cfg.remind_overdue = true;
  cfg.channel_email = false;
  ASSERT_TRUE(pl::set_subscription_config(s.c, cfg));
  auto r = s.request();
  // Ends in two to five days (a month from 26 days ago): the 7-day reminder
  // is already past.
  r.starts_at = now_s() - 26 * DAY;
  auto id = sm::purchase_subscription_discounted(s.c, r, std::nullopt, 0, 0.0);
  ASSERT_TRUE(id);
  auto const ends = int_of(s.c, "SELECT ends_at FROM member_subscriptions");
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(kind || ':' || channel || ':' || (scheduled_at - " +
                             std::to_string(ends) + "), ',') FROM (SELECT * FROM subscription_reminders ORDER BY "
                                                    "scheduled_at)"),
            "before_end:client:-86400,overdue:client:86400");
  // E-mail is already off, so switching off the client leaves no channel to schedule for.
  cfg.channel_client = false;
  ASSERT_TRUE(pl::set_subscription_config(s.c, cfg));
  // Nothing new is scheduled, and the count below shows that the two rows from the sale remain:
  // scheduling again does not remove earlier reminders.
  EXPECT_EQ(*veradazud_db::subscriptions::reminders::schedule_reminders(s.c, *id), 0u);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM subscription_reminders"), 2);
}

}  // namespace

namespace {

// A subscription paid 9000 in cash, three 30-day periods around now: the
// first granted and half over (600 minutes of which 450 are left), the other
// two pending; 100 loyalty points earned on the sale.
struct Running {
  SettlementDb db;
  Connection& c = db.c();
  // A minute ahead, so that the preview, read a moment later, still finds
  // 15 days (not 15 and a second) passed.
  std::int64_t const now = now_s() + 60;

  // Rows are inserted directly instead of through a sale, so that amounts, usage and elapsed time
  // are round numbers the refund tests can be worked out from by hand.
  Running() {
    add_member_row(c, "m");
    must(c.exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, status, plan_name_snapshot) "
                "VALUES ('s', 'm', ?1, ?2, 'active', 'Gold')",
                now - 15 * DAY, now + 75 * DAY));
    // Period i runs from now - 15 + 30i to now + 15 + 30i days. Together they cover the
    // subscription's 90 days without a gap.
    for (int i = 0; i < 3; ++i) {
      must(c.exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, "
                  "ends_at, status) VALUES (?1, 's', 'm', ?2, ?3, ?4, ?5)",
                  "p" + std::to_string(i), std::int64_t{i}, now - 15 * DAY + i * 30 * DAY,
                  now + 15 * DAY + i * 30 * DAY, std::string(i == 0 ? "granted" : "pending")));
    }
    // The lot is tied to period p0, which is how its used minutes can be set against that period's
    // share of the price.
    must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, device_scope, total_minutes, "
                "remaining_minutes, status, subscription_period_id) VALUES ('t', 'm', 'paid', 'both', 600, 450, "
                "'active', 'p0')"));
    // Mirrors the time lot t with the same total and remainder; the two rows describe the same
    // minutes and have to be changed together.
    must(c.exec("INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, kind, "
                "total_qty, remaining_qty, time_lot_id) VALUES ('b', 'p0', 's', 'm', 'time', 600, 450, 't')"));
    // 7500 plus 20 % VAT is the 9000 paid. The refund test expects its own row to carry this rate
    // and this row's id.
    must(c.exec("INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, "
                "amount, vat_rate, currency, payment_method, member_id) VALUES ('member_subscription_sale', 7500, "
                "1500, 9000, 9000, 9000, 0.2, 'TRY', 'cash', 'm')"));
    // Must directly follow the ledger insert, because last_insert_rowid() returns the id of the
    // latest insert on the connection. An insert in between would link the payment to the wrong
    // row.
    must(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, currency, method, "
                "status, paid_at, transaction_id) VALUES ('pay', 's', 'm', 9000, 'TRY', 'cash', 'paid', ?1, ?2)",
                now - 15 * DAY, std::to_string(c.last_insert_rowid())));
    // Linked to the subscription by entity name and id, so that a refund can find the points this
    // sale earned.
    must(c.exec("INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta, amount_minor, "
                "source_entity, source_entity_id) VALUES ('e', 'm', 'spend', 100, 9000, 'member_subscriptions', "
                "'s')"));
  }
  // The padded id checks that cancelling trims it. No refund method is set, so a refund goes back
  // the way the sale was paid unless a test chooses otherwise.
  sub::SubscriptionCancelRequest cancel(sub::SubscriptionRefundMode mode) const {
    sub::SubscriptionCancelRequest r;
    r.subscription_id = " s ";
    r.refund_mode = mode;
    r.reason = "moving away";
    return r;
  }
};

// The price is spread evenly over the periods, 3000 each. A running period is charged for the
// larger of its two shares, time passed or minutes used, and a pending one is refunded in full.
TEST(SubscriptionCancel, PreviewProratesWhatIsNotUsed) {
  Running s;
  auto p = sm::get_subscription_refund_preview(s.c, "s");
  ASSERT_TRUE(p) << p.error();
  // Half the first period's time has passed (a quarter of its minutes used):
  // 1500 of its 3000, and the two pending periods whole.
  EXPECT_EQ(p->refund_remaining_minor, 7500);
  // The full refund ignores use and equals what was paid, not a list price.
  EXPECT_EQ(p->refund_full_minor, 9000);
  EXPECT_EQ(p->paid_minor, 9000);
  EXPECT_TRUE(p->is_used);
  EXPECT_EQ(p->total_days, 90);
  // Exact only because now was set a minute ahead in the fixture; the days are whole ones.
  EXPECT_EQ(p->used_days, 15);
  // Minutes used beyond the time passed count instead.
  must(s.c.exec("UPDATE member_time_lots SET remaining_minutes = 60"));
  // 540 of 600 minutes used is 90 %, more than the 50 % of time passed. The first period gives
  // back 300, and with the two pending ones that makes 300 + 6000 = 6300.
  EXPECT_EQ(sm::get_subscription_refund_preview(s.c, "s")->refund_remaining_minor, 6300);
  // Unlike cancelling, the preview takes the id as it is, so the spaces make it unknown.
  EXPECT_EQ(sm::get_subscription_refund_preview(s.c, " s ").error(), "subscriptionNotFound");
}

// Follows a custom refund through the ledger, payments, loyalty points, benefits, periods and log,
// and then tries to cancel a second time.
TEST(SubscriptionCancel, CashRefundLinkedToTheSaleWithItsPointsTakenBack) {
  Running s;
  auto r = s.cancel(sub::SubscriptionRefundMode::Custom);
  // An amount of its own, below the 7500 the preview would offer, so the result cannot come from
  // the prorating.
  r.refund_amount_minor = 3000;
  auto refunded = sm::cancel_subscription(s.c, r, std::nullopt);
  ASSERT_TRUE(refunded) << refunded.error();
  EXPECT_EQ(*refunded, 3000);
  EXPECT_EQ(text_of(s.c, "SELECT transaction_type || ':' || gross_amount || ':' || is_refund || ':' || vat_rate || "
                         "':' || reverses_transaction_id || ':' || payment_method FROM transactions WHERE is_refund = "
                         "1"),
            "member_subscription_refund:3000:1:0.2:1:cash");
  // The refund is a payment row of its own with a negative amount. The original stays as it was,
  // and the sum over both gives what the shop kept.
  EXPECT_EQ(text_of(s.c, "SELECT amount_minor || ':' || status || ':' || method FROM subscription_payments WHERE id "
                         "<> 'pay'"),
            "-3000:refunded:cash");
  // 100 points of 9000, 3000 refunded: 33 points back at 100 each.
  EXPECT_EQ(text_of(s.c, "SELECT points_delta || ':' || amount_minor || ':' || note FROM member_loyalty_events WHERE "
                         "event_type = 'adjustment'"),
            "-33:-3300:loyaltyReversalRefund");
  EXPECT_EQ(text_of(s.c, "SELECT status || ':' || cancel_reason FROM member_subscriptions"), "cancelled:moving away");
  // The 450 minutes still left are taken away at once, though the period they belong to would run
  // another 15 days.
  EXPECT_EQ(text_of(s.c, "SELECT remaining_minutes || ':' || status FROM member_time_lots"), "0:cancelled");
  // The granted period keeps its status as a record of what was handed over; only the pending ones
  // are marked as skipped, so no later run grants them.
  EXPECT_EQ(text_of(s.c, "SELECT group_concat(status, ',') FROM (SELECT status FROM member_subscription_periods ORDER "
                         "BY period_index)"),
            "granted,skipped,skipped");
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM logs WHERE message = 'plan=Gold refund_minor=3000 method=cash "
                        "reason=moving away'"),
            1);

  auto const rows = int_of(s.c, "SELECT COUNT(*) FROM transactions");
  // A full refund on a subscription already cancelled must be refused before any money is written.
  // The row counts below would reveal a second refund.
  auto again = sm::cancel_subscription(s.c, s.cancel(sub::SubscriptionRefundMode::Full), std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "subscriptionNotCancellable");
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM transactions"), rows);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM subscription_payments"), 2);
}

// Money returned to the wallet has not left the shop, so the refund shows up as a wallet lot and
// not in the ledger.
TEST(SubscriptionCancel, RefundIntoTheWalletBooksNoLedgerRow) {
  Running s;
  auto r = s.cancel(sub::SubscriptionRefundMode::Remaining);
  r.refund_method = sub::SubscriptionPaymentMethod::Wallet;
  // Remaining uses the prorated amount, the same 7500 the preview test arrives at for this
  // fixture.
  auto refunded = sm::cancel_subscription(s.c, r, std::nullopt);
  ASSERT_TRUE(refunded) << refunded.error();
  EXPECT_EQ(*refunded, 7500);
  // The lot counts as paid money, not as bonus, and its note names the subscription it came from.
  EXPECT_EQ(text_of(s.c, "SELECT total_minor || ':' || remaining_minor || ':' || source_kind || ':' || note FROM "
                         "member_wallet_lots"),
            "7500:7500:paid:subscription_refund:s");
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM transactions WHERE is_refund = 1"), 0);
}

// Mode None ends the subscription without touching money: no refund payment is added and no
// loyalty points are taken back, so both tables keep their one row.
TEST(SubscriptionCancel, NothingRefundedStillCancels) {
  Running s;
  auto none = sm::cancel_subscription(s.c, s.cancel(sub::SubscriptionRefundMode::None), std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0);
  EXPECT_EQ(text_of(s.c, "SELECT (SELECT COUNT(*) FROM subscription_payments) || '/' || (SELECT COUNT(*) FROM "
                         "member_loyalty_events) || '/' || (SELECT status FROM member_subscriptions)"),
            "1/1/cancelled");
  // Matched by prefix because the message goes on with the reason for cancelling.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM logs WHERE message LIKE 'plan=Gold refund_minor=0 method=cash%'"), 1);
}

}  // namespace

namespace {

namespace cs = veradazud_db::subscriptions::consumption;

// Covers the life of product units: drawn from the benefit expiring first, reported, and given
// back by the reference they were drawn under. Discount benefits are checked at the end.
TEST(SubscriptionConsumption, SoonestExpiringFirstAndGivenBackByReference) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto const now = now_s();
  must(c.exec("INSERT INTO products (id, name, category, unit, in_stock, sale_price) VALUES (7, 'Tea', 'Drinks', "
              "'pcs', 10, 250)"));
  must(c.exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, status, plan_name_snapshot) "
              "VALUES ('s', 'm', 0, ?1, 'active', 'Gold')",
              now + 90 * DAY));
  // The period lasts one second in 1970, yet its benefits can still be used: what counts is each
  // benefit's own expiry.
  must(c.exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, "
              "ends_at, status) VALUES ('p', 's', 'm', 0, 0, 1, 'granted')"));
  // Inserts one untouched benefit: ?5 fills both total and remaining. The product id is set only
  // for the product kind, and a missing expiry means the benefit does not run out.
  auto const benefit = [&](std::string id, std::string kind, std::int64_t qty, std::optional<std::int64_t> expires,
                           std::optional<std::string> scope) {
    must(c.exec("INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, kind, "
                "product_id, discount_scope, total_qty, remaining_qty, expires_at) VALUES (?1, 'p', 's', 'm', ?2, "
                "?3, ?4, ?5, ?5, ?6)",
                id, kind, kind == "product" ? std::optional<std::int64_t>(7) : std::nullopt, scope, qty, expires));
  };
  // A has 2 units and ends tomorrow, B has 5 and no end. Something that expires has to be used
  // before something that does not.
  benefit("A", "product", 2, now + DAY, std::nullopt);
  benefit("B", "product", 5, std::nullopt, std::nullopt);
  benefit("D1", "discount", 500, std::nullopt, "all");
  benefit("D2", "discount", 1500, std::nullopt, "cafeteria");

  // The _in_tx call leaves the transaction to its caller, so both draws are committed together
  // here.
  ASSERT_TRUE(c.execute("BEGIN"));
  // Four units take both of A and two of B, leaving B with 3. This writes two consumption rows
  // under one reference, one for each benefit drawn from.
  EXPECT_EQ(*cs::consume_product_units_in_tx(c, "m", 7, 4, "order", "order:5:item:9", -100, std::nullopt), 4);
  // The single unit comes from B, which ends at 2. The reference order:55 begins with the same
  // text as order:5, which matters for the restore below.
  EXPECT_EQ(*cs::consume_product_units_in_tx(c, "m", 7, 1, "order", "order:55", 250, std::nullopt), 1);
  ASSERT_TRUE(c.execute("COMMIT"));
  EXPECT_EQ(text_of(c, "SELECT group_concat(id || ':' || remaining_qty || ':' || status, ',') FROM (SELECT * FROM "
                       "member_subscription_benefits WHERE kind = 'product' ORDER BY id)"),
            "A:0:consumed,B:2:active");
  // A negative list price is kept as nothing given away.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_subscription_consumptions WHERE forgone_unit_minor = 0"), 2);
  // The window of a day either side of now includes the draws just made.
  auto goods = cs::subscription_goods_report(c, now - DAY, now + DAY);
  ASSERT_TRUE(goods && goods->size() == 1u);
  // Five units were given away but only the one priced at 250 adds value: 4 x 0 + 1 x 250.
  EXPECT_EQ((*goods)[0], (sub::SubscriptionGoodsRow{7, "Tea", 5, 250}));

  // The order's reference gives back its lines, not another order's.
  EXPECT_EQ(*cs::restore_product_units(c, "order:5"), 4);
  // Of the 7 units, only the one for order:55 is still out. A got its 2 back and is usable again
  // although it had been marked as consumed.
  EXPECT_EQ(*cs::available_product_units(c, "m", 7), 6);
  // A reference is matched as text, never as a pattern.
  EXPECT_EQ(*cs::restore_product_units(c, "order:_5"), 0);
  // As a pattern, order:% would match every order and order:_5 would match order:55; either would
  // give back a unit that is still in use.
  EXPECT_EQ(*cs::restore_product_units(c, "order:%"), 0);
  // Restoring removes the consumption rows it undoes, so only that of order:55 is left and the
  // same reference cannot be given back twice.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_subscription_consumptions"), 1);

  namespace ms = veradazud_db::members::membership_service;
  // The cafeteria matches both discounts, 500 for all and 1500 of its own. The higher one wins;
  // they are not added up to 2000.
  EXPECT_EQ(*ms::subscription_discount_bps(c, "m", "cafeteria"), 1500);
  // No discount is scoped to sessions, so the one for all applies.
  EXPECT_EQ(*ms::subscription_discount_bps(c, "m", "session"), 500);
}

}  // namespace

namespace {

// A backlog larger than one batch must be finished by a single maintenance call, which therefore
// has to go on until nothing is due.
TEST(SubscriptionPeriods, MaintenanceHandsOverABacklogInBatches) {
  // One month gives one period per sale, so the number of sales, periods and subscriptions is the
  // same figure throughout.
  Shop s(1);
  // More due periods than one batch: a month each, begun long ago.
  auto const count = veradazud_db::subscriptions::member::MAINTENANCE_BATCH + 6;
  for (std::int64_t i = 0; i < count; ++i) {
    auto r = s.request();
    r.starts_at = now_s() - 400 * DAY + i;
    // Paying by Stripe keeps the payment pending, so the sales grant nothing themselves and the
    // backlog can build up.
    r.method = sub::SubscriptionPaymentMethod::Stripe;
    ASSERT_TRUE(sm::purchase_subscription_discounted(s.c, r, std::nullopt, 0, 0.0));
  }
  // Paid later: now they are due.
  must(s.c.exec("UPDATE subscription_payments SET status = 'paid'"));
  auto db = veradazud_db::DbConn::open(s.db.path().string());
  ASSERT_TRUE(db) << db.error();
  // The pointer for the longest hold is left out here; it is optional.
  auto handled = sm::run_subscription_maintenance(**db, now_s());
  ASSERT_TRUE(handled) << handled.error();
  // Every period was granted and every subscription expired, yet the result is count and not twice
  // that: expiries are not added to it.
  EXPECT_EQ(*handled, count);
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscription_periods WHERE status = 'granted'"), count);
  // Ended long ago without grace: expired after the grants, their minutes
  // gone with their periods.
  EXPECT_EQ(int_of(s.c, "SELECT COUNT(*) FROM member_subscriptions WHERE status = 'expired'"), count);
  EXPECT_EQ(int_of(s.c, "SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots"), 0);
}

}  // namespace
