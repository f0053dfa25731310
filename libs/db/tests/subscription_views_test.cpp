// Member subscriptions as the screens read them: a sold subscription's view
// with its live benefit balances, which subscription is current, benefit
// order and carried-over minutes, the history and live lists, the filtered
// list with its literal search, and the statistics and register report
// checked against the payments written.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/subscriptions/insights.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_db/subscriptions/views.hpp"

namespace {

using namespace vz_test;
namespace sm = veradazud_db::subscriptions::member;
namespace pl = veradazud_db::subscriptions::plans;
namespace views = veradazud_db::subscriptions::views;
namespace ins = veradazud_db::subscriptions::insights;
namespace sub = veradazud_types::types::subscriptions;

// Times in this file are plain Unix seconds, so a day here has a fixed 86400 of them, whatever the
// local calendar does.
constexpr std::int64_t DAY = 86'400;

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Tests fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field breaks the calls that name it together with its neighbours. The defaults describe
// a live subscription that began yesterday and has ten days left.
struct SubRow {
  std::string id;
  std::string status = "active";
  std::int64_t starts = -DAY;  // relative to the fixture's now
  std::int64_t ends = 10 * DAY;
  std::string member = "m";
  std::string plan = "Gold";
  std::optional<std::int64_t> created;  // absolute; none: now
  std::int64_t price = 1000;
  std::int64_t months = 1;
  std::optional<std::string> plan_id;
  std::optional<std::string> renewed_from;
  // Absolute like created, and stored unchanged by Rows::add; only starts and ends are offsets
  // from now.
  std::optional<std::int64_t> cancelled_at;
};

// Subscriptions, periods, lots and payments written straight into a schema
// copy, times relative to one `now` read at the start.
struct Rows {
  // Declared ahead of c because members are initialised in declaration order and c is a reference
  // obtained from db.
  SettlementDb db;
  Connection& c = db.c();
  // Read once per fixture, so rows written by different helpers line up exactly: a period starting
  // at now + 20 * DAY begins on the very second at which the one before it ends.
  std::int64_t const now = now_s();

  // Member m must exist before other rows are written: SubRow names it by default, and the period,
  // lot and benefit helpers have it fixed in their SQL.
  Rows() { member("m", "Mia", "mia"); }

  void member(std::string const& id, std::string const& name, std::optional<std::string> const& username) {
    must(c.exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?2, ?3)", id, username, name));
  }
  // Adds now to starts and ends but not to created or cancelled_at. With the defaults, ends_at
  // becomes now + 864000. To place a start or end at an absolute time, pass that time minus now.
  void add(SubRow const& s) {
    must(c.exec("INSERT INTO member_subscriptions (id, member_id, plan_id, created_at, starts_at, ends_at, status, "
                "plan_name_snapshot, price_minor_snapshot, billing_months_snapshot, renewed_from_id, cancelled_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                s.id, s.member, s.plan_id, s.created.value_or(now), now + s.starts, now + s.ends, s.status, s.plan,
                s.price, s.months, s.renewed_from, s.cancelled_at));
  }
  // The member is copied from the subscription row by the INSERT ... SELECT, so the subscription
  // has to be added first; an unknown sub_id selects nothing and inserts no payment. Refunds are
  // passed as negative amounts, and paid_at stays null unless given.
  void pay(std::string const& sub_id, std::int64_t amount, std::string const& status, std::int64_t at,
           std::string const& method = "cash", std::optional<std::int64_t> paid_at = std::nullopt) {
    // Shared by every fixture in the process, so payment ids keep counting from one test to the
    // next. Don't expect a particular pay-N in an assertion.
    static int n = 0;
    must(c.exec("INSERT INTO subscription_payments (id, subscription_id, member_id, created_at, amount_minor, method, "
                "status, paid_at) SELECT ?1, id, member_id, ?2, ?3, ?4, ?5, ?6 FROM member_subscriptions WHERE id = ?7",
                "pay-" + std::to_string(++n), at, amount, method, status, paid_at, sub_id));
  }
  // Each period lasts 30 days from its start. Only a granted one gets a granted_at; other statuses
  // leave it null.
  void period(std::string const& id, std::string const& sub_id, int index, std::int64_t starts,
              std::string const& status = "granted") {
    must(c.exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, "
                "ends_at, granted_at, status) VALUES (?1, ?2, 'm', ?3, ?4, ?5, ?6, ?7)",
                id, sub_id, index, now + starts, now + starts + 30 * DAY,
                status == "granted" ? std::optional<std::int64_t>(now) : std::nullopt, status));
  }
  // Total and remaining are independent, so a lot can be written as partly used without any
  // consumption rows. The period id is what ties the lot to a subscription; without it the lot is
  // the member's own.
  void time_lot(std::string const& id, std::optional<std::string> const& period_id, std::int64_t total,
                std::int64_t remaining, std::string const& status = "active", std::optional<std::int64_t> at = {}) {
    must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes, status, "
                "subscription_period_id, created_at) VALUES (?1, 'm', 'bonus', ?2, ?3, ?4, ?5, ?6)",
                id, total, remaining, status, period_id, at.value_or(now)));
  }
  // Parameter ?7 fills both total_qty and remaining_qty, so the row itself claims to be unused. A
  // view that shows less must have read the linked lot: b-time is written with 600 here, while its
  // lot cur holds 500 and the view has to say 500.
  void benefit(std::string const& id, std::string const& period_id, std::string const& sub_id,
               std::string const& kind, std::int64_t total, std::optional<std::int64_t> expires = {},
               std::optional<std::string> lot = {}, std::optional<std::int64_t> product = {}) {
    must(c.exec("INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, kind, "
                "product_id, discount_scope, total_qty, remaining_qty, expires_at, time_lot_id, status) VALUES (?1, "
                "?2, ?3, 'm', ?4, ?5, ?6, ?7, ?7, ?8, ?9, 'active')",
                id, period_id, sub_id, kind, product,
                kind == "discount" ? std::optional<std::string>("cafeteria") : std::nullopt, total, expires, lot));
  }
};

// Keeps the order of the rows, so comparing the result with an expected list checks sorting as
// well as membership.
std::vector<std::string> ids(std::vector<sub::SubscriptionListRow> const& rows) {
  std::vector<std::string> out;
  for (auto const& r : rows) out.push_back(r.subscription_id);
  return out;
}

std::vector<std::string> ids(std::vector<sub::MemberSubscriptionBenefit> const& rows) {
  std::vector<std::string> out;
  for (auto const& r : rows) out.push_back(r.id);
  return out;
}

// Goes through the real plan and purchase calls instead of writing rows by hand, then changes the
// lots directly to see where the view takes its balances from.
TEST(SubscriptionView, SoldSubscriptionWithLiveBalances) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_member_row(c, "other");
  sub::SubscriptionPlan p;
  p.name = "Gold";
  p.billing_months = 3;
  p.price_minor = 999;
  p.currency = "TRY";
  p.device_scope = "client";
  p.active = true;
  p.benefits = {{"", sub::SubscriptionBenefitKind::Time, 600, std::nullopt, std::nullopt, 0},
                {"", sub::SubscriptionBenefitKind::Money, 200, std::nullopt, std::nullopt, 1}};
  auto const plan_id = *pl::upsert_subscription_plan(c, p, std::nullopt);
  sub::SubscriptionPurchaseRequest r;
  r.member_id = "m";
  r.plan_id = plan_id;
  r.note = "desk";
  // With the two zero arguments the payment comes out at the plan's full 999, which the payment
  // checks below rely on.
  auto sold = sm::purchase_subscription_discounted(c, r, std::nullopt, 0, 0.0);
  ASSERT_TRUE(sold) << sold.error();

  // A member without a subscription and an unknown id both give a successful result holding an
  // empty optional, not an error.
  EXPECT_FALSE(views::get_member_subscription(c, "other").value().has_value());
  EXPECT_FALSE(views::get_subscription_view(c, "no-such-id").value().has_value());

  auto view = views::get_member_subscription(c, "m");
  ASSERT_TRUE(view) << view.error();
  ASSERT_TRUE(view->has_value());
  // The first star unwraps the result and the second the optional, which is why both are asserted
  // beforehand.
  auto const& v = **view;
  EXPECT_EQ(v.id, *sold);
  EXPECT_EQ(v.plan_id, plan_id);
  EXPECT_EQ(v.plan_name, "Gold");
  EXPECT_EQ(v.price_minor, 999);
  EXPECT_EQ(v.billing_months, 3);
  EXPECT_EQ(v.grant_mode, sub::SubscriptionGrantMode::Monthly);
  EXPECT_EQ(v.status, sub::SubscriptionStatus::Active);
  EXPECT_EQ(v.note, "desk");
  // Computed from the returned ends_at with the shared helper, so the test need not know how many
  // days three billing months span.
  EXPECT_EQ(v.days_remaining, sub::days_remaining(v.ends_at, now_s()));
  // Three billing months granted monthly make three periods, indexed 0 to 2. The first is granted
  // with the sale and the last is still waiting.
  ASSERT_EQ(v.periods.size(), 3u);
  EXPECT_EQ(v.periods[0].status, "granted");
  EXPECT_EQ(v.periods[2].period_index, 2);
  EXPECT_EQ(v.periods[2].status, "pending");
  // The one payment of the sale, as the ledger of payments holds it.
  ASSERT_EQ(v.payments.size(), 1u);
  EXPECT_EQ(v.payments[0].amount_minor, int_of(c, "SELECT amount_minor FROM subscription_payments"));
  EXPECT_EQ(v.payments[0].amount_minor, 999);
  EXPECT_EQ(v.payments[0].status, sub::SubscriptionPaymentStatus::Paid);
  EXPECT_EQ(v.payments[0].currency, "TRY");
  // Time first, then money; both show what their lots still hold.
  ASSERT_EQ(v.benefits.size(), 2u);
  EXPECT_EQ(v.benefits[0].kind, sub::SubscriptionBenefitKind::Time);
  EXPECT_EQ(v.benefits[0].remaining_qty, 600);
  EXPECT_EQ(v.benefits[1].kind, sub::SubscriptionBenefitKind::Money);
  EXPECT_EQ(v.benefits[1].remaining_qty, 200);
  EXPECT_TRUE(v.rollover.empty());

  // Only the lots are changed, not the benefit rows, so reading back 450 and 80 shows that the
  // view takes the remainder from the lots.
  must(c.exec("UPDATE member_time_lots SET remaining_minutes = 450"));
  must(c.exec("UPDATE member_wallet_lots SET remaining_minor = 80"));
  auto spent = views::get_subscription_view(c, *sold);
  ASSERT_TRUE(spent && spent->has_value());
  EXPECT_EQ((*spent)->benefits[0].remaining_qty, 450);
  EXPECT_EQ((*spent)->benefits[1].remaining_qty, 80);
  // A lot that stopped being active holds nothing, whatever the benefit row says.
  must(c.exec("UPDATE member_time_lots SET status = 'expired'"));
  must(c.exec("UPDATE member_wallet_lots SET status = 'cancelled'"));
  // The lots still hold 450 and 80 at this point; their status alone has to bring the shown
  // balance down to 0.
  auto lapsed = views::get_subscription_view(c, *sold);
  EXPECT_EQ((*lapsed)->benefits[0].remaining_qty, 0);
  EXPECT_EQ((*lapsed)->benefits[1].remaining_qty, 0);
  // Confirms that the stored benefit quantities are still positive, so the zeros above were worked
  // out on reading and not written to the rows.
  EXPECT_GT(int_of(c, "SELECT MIN(remaining_qty) FROM member_subscription_benefits"), 0);
}

// Several candidates for the same member differ in start, end and status, and each one that loses
// does so for its own reason.
TEST(SubscriptionView, CurrentIsTheStartedLiveOneThatEndsLast) {
  Rows t;
  // Active and ending last of all the rows, but it starts tomorrow, so the member has no current
  // subscription yet.
  t.add({.id = "future", .starts = DAY, .ends = 90 * DAY});
  EXPECT_FALSE(views::get_member_subscription(t.c, "m").value().has_value());
  t.add({.id = "short", .status = "grace", .ends = 2 * DAY});
  t.add({.id = "long", .ends = 20 * DAY});
  // This row and the next end later than long, at 60 and 70 days against 20. They would win if the
  // choice went by end date without looking at status.
  t.add({.id = "gone", .status = "expired", .ends = 60 * DAY});
  t.add({.id = "ended", .status = "cancelled", .ends = 70 * DAY});
  auto v = views::get_member_subscription(t.c, "m");
  ASSERT_TRUE(v && v->has_value());
  EXPECT_EQ((*v)->id, "long");
  // The view may be read a moment after now was taken, leaving slightly under 20 full days; the
  // count still says 20 because a started day counts whole.
  EXPECT_EQ((*v)->days_remaining, 20);
  // Nothing granted yet: no benefits, no rollover, no periods, no payments.
  EXPECT_TRUE((*v)->benefits.empty());
  EXPECT_TRUE((*v)->periods.empty());
  EXPECT_TRUE((*v)->payments.empty());
}

TEST(SubscriptionView, BenefitOrderRolloverAndFuturePeriods) {
  Rows t;
  t.add({.id = "s", .starts = -40 * DAY, .ends = 50 * DAY});
  auto const cola = add_product(t.c, "Cola", 10);
  // With 30 days each, the periods run from day -40 to -10, -10 to 20 and 20 to 50. That makes p0
  // past, p1 current and p2 still to come.
  t.period("p0", "s", 0, -40 * DAY);
  t.period("p1", "s", 1, -10 * DAY);
  t.period("p2", "s", 2, 20 * DAY, "pending");
  t.time_lot("old", "p0", 600, 120);
  t.time_lot("old-empty", "p0", 600, 0);
  t.time_lot("cur", "p1", 600, 500);
  t.benefit("b-old", "p0", "s", "time", 600, std::nullopt, std::string("old"));
  t.benefit("b-old-empty", "p0", "s", "time", 600, std::nullopt, std::string("old-empty"));
  // Current period, written out of order.
  t.benefit("b-disc", "p1", "s", "discount", 1500);
  t.benefit("b-prod-late", "p1", "s", "product", 2, t.now + 9 * DAY, std::nullopt, cola);
  // No product row has this id. The benefit must still be listed, with its product id kept and its
  // name empty, and sorted by its expiry of five days.
  t.benefit("b-prod-gone", "p1", "s", "product", 1, t.now + 5 * DAY, std::nullopt, 999'999);
  t.benefit("b-prod-never", "p1", "s", "product", 3, std::nullopt, std::nullopt, cola);
  t.benefit("b-time", "p1", "s", "time", 600, t.now + DAY, std::string("cur"));
  t.pay("s", 1000, "paid", t.now - 40 * DAY);
  t.pay("s", -300, "refunded", t.now - DAY, "card");

  auto v = views::get_subscription_view(t.c, "s");
  ASSERT_TRUE(v && v->has_value()) << (v ? "" : v.error());
  // Time comes first, then products, then the discount. Among the products the one without an
  // expiry leads, followed by five days and nine days. Benefits of p0 stay out of this list.
  EXPECT_EQ(ids((*v)->benefits),
            (std::vector<std::string>{"b-time", "b-prod-never", "b-prod-gone", "b-prod-late", "b-disc"}));
  auto const& b = (*v)->benefits;
  EXPECT_EQ(b[0].remaining_qty, 500);
  EXPECT_EQ(b[0].time_lot_id, "cur");
  EXPECT_EQ(b[1].product_name, "Cola");
  EXPECT_EQ(b[2].product_id, 999'999);
  EXPECT_EQ(b[2].product_name, std::nullopt);
  EXPECT_EQ(b[4].discount_scope, sub::SubscriptionDiscountScope::Cafeteria);
  // A discount has no lot behind it, so the quantity in its own row stands.
  EXPECT_EQ(b[4].remaining_qty, 1500);
  // Only the earlier period's lot that still holds minutes is carried over.
  EXPECT_EQ(ids((*v)->rollover), std::vector<std::string>{"b-old"});
  EXPECT_EQ((*v)->rollover[0].remaining_qty, 120);
  ASSERT_EQ((*v)->payments.size(), 2u);
  // Payments run newest first: yesterday's refund precedes the sale of 40 days ago.
  EXPECT_EQ((*v)->payments[0].amount_minor, -300);
  EXPECT_EQ((*v)->payments[0].status, sub::SubscriptionPaymentStatus::Refunded);
  EXPECT_EQ((*v)->payments[0].method, sub::SubscriptionPaymentMethod::Card);
  EXPECT_EQ((*v)->payments[1].amount_minor, 1000);

  // The row b-old still says 600, but with its lot empty it drops out of the rollover.
  must(t.c.exec("UPDATE member_time_lots SET remaining_minutes = 0 WHERE id = 'old'"));
  EXPECT_TRUE(views::get_subscription_view(t.c, "s").value()->rollover.empty());

  // A subscription whose only granted period lies ahead has no current one.
  t.add({.id = "ahead", .starts = -DAY, .ends = 40 * DAY});
  // The helper marks a period granted by default, so the start date alone keeps a0 from being
  // current. It still appears in the list of periods.
  t.period("a0", "ahead", 0, DAY);
  t.benefit("b-ahead", "a0", "ahead", "time", 60);
  auto ahead = views::get_subscription_view(t.c, "ahead");
  ASSERT_TRUE(ahead && ahead->has_value());
  EXPECT_TRUE((*ahead)->benefits.empty());
  EXPECT_TRUE((*ahead)->rollover.empty());
  ASSERT_EQ((*ahead)->periods.size(), 1u);
  EXPECT_EQ((*ahead)->periods[0].id, "a0");
}

TEST(SubscriptionLists, RowsHistoryAndLiveHorizon) {
  Rows t;
  // These two members test the fallback for the shown name: display name, then username, then an
  // empty string.
  t.member("nameless", "", std::nullopt);
  t.member("useronly", "", "uo");
  // The 100 seconds keep the end off a whole day. Just under three days left is shown as 3, and
  // for the row over, a little more than a day past the end is shown as -1, so both round upwards.
  t.add({.id = "live", .ends = 3 * DAY - 100});
  t.add({.id = "soon", .status = "grace", .ends = 2 * DAY});
  t.add({.id = "over", .ends = -DAY - 100});
  t.add({.id = "later", .starts = 5 * DAY, .ends = 40 * DAY});
  t.add({.id = "old", .status = "expired", .ends = -30 * DAY});
  t.add({.id = "anon", .ends = 100 * DAY, .member = "nameless"});
  t.add({.id = "uo", .status = "cancelled", .ends = -5 * DAY, .member = "useronly"});
  t.period("l0", "live", 0, -DAY);
  t.period("l1", "live", 1, 20 * DAY, "pending");
  t.time_lot("t0", "l0", 600, 250);
  t.time_lot("t1", "l1", 600, 40);
  t.time_lot("t2", "l0", 600, 600, "expired");
  t.pay("live", 1000, "paid", t.now);
  t.pay("live", 1000, "failed", t.now);
  t.pay("soon", 1000, "paid", t.now);
  t.pay("soon", -1000, "refunded", t.now);

  auto history = views::list_member_subscription_history(t.c, "m");
  ASSERT_TRUE(history) << history.error();
  // Sorted by latest end first: 40, 3, 2, -1 and -30 days from now. Status plays no part, and the
  // other members' rows stay out.
  EXPECT_EQ(ids(*history), (std::vector<std::string>{"later", "live", "soon", "over", "old"}));
  auto const& live = (*history)[1];
  EXPECT_EQ(live.member_name, "Mia");
  EXPECT_EQ(live.plan_name, "Gold");
  EXPECT_EQ(live.days_remaining, 3);
  // 250 from t0 plus 40 from t1. The lot of a pending period counts too, while the expired t2 adds
  // nothing despite its 600.
  EXPECT_EQ(live.remaining_minutes, 290);
  // One failed payment is enough to make the row due, even beside a paid one. The row soon has
  // only a paid and a refunded payment, so it owes nothing.
  EXPECT_TRUE(live.payment_due);
  EXPECT_FALSE((*history)[2].payment_due);
  EXPECT_EQ((*history)[2].status, sub::SubscriptionStatus::Grace);
  EXPECT_EQ((*history)[3].days_remaining, -1);
  EXPECT_EQ((*history)[4].status, sub::SubscriptionStatus::Expired);
  EXPECT_EQ(views::list_member_subscription_history(t.c, "nameless").value().at(0).member_name, "");
  EXPECT_EQ(views::list_member_subscription_history(t.c, "useronly").value().at(0).member_name, "uo");
  EXPECT_TRUE(views::list_member_subscription_history(t.c, "nobody").value().empty());

  struct Case {
    std::optional<std::int64_t> days;
    std::vector<std::string> expected;
  };
  // The list takes active and grace rows by soonest end, including over, whose end has passed, and
  // later, which has not started. With 2 days, soon at exactly two days is in and live at almost
  // three is out. A horizon of -3 acts as 0: taken literally it would drop over, which ended only
  // about a day ago.
  for (auto const& k : std::vector<Case>{
           {std::nullopt, {"over", "soon", "live", "later", "anon"}},
           {0, {"over"}},
           {-3, {"over"}},
           {2, {"over", "soon"}},
           {7, {"over", "soon", "live"}},
       }) {
    auto rows = views::list_active_subscriptions(t.c, k.days);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(ids(*rows), k.expected) << (k.days ? std::to_string(*k.days) : "none");
  }
}

// Extends Rows with two real plans and a set of members whose names tell a literal search from a
// pattern search.
struct Listed : Rows {
  std::string gold_id;
  std::string silver_id;
  Listed() {
    sub::SubscriptionPlan p;
    p.name = "Gold";
    p.billing_months = 1;
    p.device_scope = "both";
    p.active = true;
    gold_id = *pl::upsert_subscription_plan(c, p, std::nullopt);
    p.name = "Silver";
    silver_id = *pl::upsert_subscription_plan(c, p, std::nullopt);
    // If the underscore in a search for a_b worked as a SQL wildcard, this member would match as
    // well.
    member("axb", "axb", "u-axb");
    member("a_b", "Team a_b", "u-a_b");
    member("fifty", "50% Club", "half");
    // Here to catch a percent sign used as a wildcard: 50% as a pattern would also find Room 500.
    member("five", "Room 500", "five");
    add({.id = "s-axb", .ends = 3 * DAY, .member = "axb", .created = now - 10 * DAY, .plan_id = gold_id});
    add({.id = "s-a_b", .status = "grace", .ends = DAY, .member = "a_b", .created = now - 5 * DAY,
         .plan_id = gold_id});
    add({.id = "s-fifty", .ends = 30 * DAY, .member = "fifty", .plan = "Silver", .created = now - 2 * DAY,
         .plan_id = silver_id});
    add({.id = "s-five", .status = "expired", .ends = -2 * DAY, .member = "five", .created = now - 40 * DAY});
    add({.id = "s-old", .status = "expired", .ends = -20 * DAY, .created = now - 50 * DAY});
    add({.id = "s-cut", .status = "cancelled", .ends = 20 * DAY, .plan = "Silver", .created = now - DAY,
         .plan_id = silver_id});
    // The only payment in this fixture, which makes s-fifty the single row that owes money.
    pay("s-fifty", 1000, "pending", now);
  }
};

TEST(SubscriptionLists, FilterSearchAndOrder) {
  Listed t;
  using F = sub::SubscriptionListFilter;
  using S = sub::SubscriptionStatus;
  struct Case {
    char const* what;
    F filter;
    std::vector<std::string> expected;
  };
  auto search = [](std::string text) {
    F f;
    f.search = std::move(text);
    return f;
  };
  // Worked from the fixture: within 2 days keeps s-a_b at 1 day, s-five at -2 and s-old at -20,
  // but not s-axb at 3. The sold window includes its start, where s-axb lies, and excludes its
  // end, where s-fifty lies.
  std::vector<Case> const cases{
      {"every row: live by soonest end, then the rest by latest end", F{},
       {"s-a_b", "s-axb", "s-fifty", "s-cut", "s-five", "s-old"}},
      {"underscore is no wildcard", search("a_b"), {"s-a_b"}},
      {"percent is no wildcard", search("50%"), {"s-fifty"}},
      {"backslash is literal", search("a\\b"), {}},
      {"ASCII case and trimming", search("  TEAM A_B "), {"s-a_b"}},
      {"username and plan name are searched", search("silver"), {"s-fifty", "s-cut"}},
      {"only spaces: no search", search("   "), {"s-a_b", "s-axb", "s-fifty", "s-cut", "s-five", "s-old"}},
      {"statuses", F{.statuses = {S::Expired, S::Cancelled}}, {"s-cut", "s-five", "s-old"}},
      {"expired ending within 7 days includes the long past",
       F{.statuses = {S::Expired}, .ending_within_days = 7},
       {"s-five", "s-old"}},
      {"ending within 2 days, any status", F{.ending_within_days = 2}, {"s-a_b", "s-five", "s-old"}},
      {"negative days count as 0", F{.ending_within_days = -5}, {"s-five", "s-old"}},
      {"plan id exact", F{.plan_id = std::string("")}, {"s-a_b", "s-axb", "s-fifty", "s-cut", "s-five", "s-old"}},
      {"payment due only", F{.payment_due_only = true}, {"s-fifty"}},
      {"sold window half-open", F{.sold_from = t.now - 10 * DAY, .sold_to = t.now - 2 * DAY}, {"s-a_b", "s-axb"}},
      {"limit", F{.limit = 2}, {"s-a_b", "s-axb"}},
      {"limit 0 is no limit", F{.limit = 0}, {"s-a_b", "s-axb", "s-fifty", "s-cut", "s-five", "s-old"}},
      {"negative limit is no limit", F{.limit = -1}, {"s-a_b", "s-axb", "s-fifty", "s-cut", "s-five", "s-old"}},
  };
  for (auto const& k : cases) {
    auto rows = ins::list_subscriptions(t.c, k.filter);
    ASSERT_TRUE(rows) << k.what << ": " << rows.error();
    EXPECT_EQ(ids(*rows), k.expected) << k.what;
  }
  // Conditions combine: Silver alone would match s-fifty and s-cut, and the status removes the
  // cancelled s-cut.
  F by_plan;
  by_plan.plan_id = t.silver_id;
  by_plan.statuses = {S::Active};
  EXPECT_EQ(ids(*ins::list_subscriptions(t.c, by_plan)), std::vector<std::string>{"s-fifty"});
  // The rows carry what the views' lists carry.
  auto fifty = ins::list_subscriptions(t.c, search("50%")).value().at(0);
  EXPECT_EQ(fifty.member_name, "50% Club");
  EXPECT_EQ(fifty.plan_name, "Silver");
  EXPECT_TRUE(fifty.payment_due);
  EXPECT_EQ(fifty.days_remaining, 30);
}


TEST(SubscriptionInsights, StatisticsAgainstThePayments) {
  // POSIX zone strings give the offset to add to local time to reach UTC, hence the minus sign for
  // a zone ahead of it. The guard comes before the fixture and the queries so that local days are
  // worked out in this zone.
  ZoneGuard zone("UTC-3");  // three hours ahead of UTC
  Rows t;
  // The window: the 24 hours around a fixed local day in the past.
  std::int64_t const day_utc = 1'709'596'800;  // 2024-03-05 00:00 UTC
  // In local time the window runs from 22:00 on 4 March to 22:00 on 5 March.
  std::int64_t const from = day_utc - 5 * 3600;
  std::int64_t const to = day_utc + 19 * 3600;
  // Both sold on 5 March local time; the first at 01:30 local, 22:30 UTC on the 4th.
  t.add({.id = "year", .ends = 200 * DAY, .created = day_utc - 5400, .price = 12000, .months = 12});
  t.add({.id = "month", .status = "grace", .ends = 3 * DAY, .plan = "Silver", .created = day_utc + 3600,
         .price = 1000, .months = 1});
  // Live, ending soon, owing money, sold outside the window.
  t.add({.id = "quarter", .ends = 5 * DAY, .plan = "Bronze", .created = day_utc - 40 * DAY, .price = 100,
         .months = 3});
  t.add({.id = "quarter2", .ends = 60 * DAY, .plan = "Bronze", .created = day_utc - 40 * DAY, .price = 300,
         .months = 3});
  // Ended in the window: three, one of them renewed.
  t.add({.id = "e1", .status = "expired", .starts = from - t.now - 30 * DAY, .ends = from + 10 - t.now,
         .plan = "Old", .created = from - 30 * DAY});
  t.add({.id = "e2", .status = "expired", .starts = from - t.now - 30 * DAY, .ends = from + 20 - t.now,
         .plan = "Old", .created = from - 30 * DAY});
  t.add({.id = "e3", .status = "grace", .starts = from - t.now - 30 * DAY, .ends = from + 30 - t.now, .plan = "Old",
         .created = from - 30 * DAY});
  // Points back at e1, which makes this sale a renewal and not a new one, and makes e1 the one
  // ended subscription that was renewed. It is also cancelled inside the window.
  t.add({.id = "renewal", .status = "cancelled", .ends = 20 * DAY, .plan = "Old", .created = day_utc + 7200,
         .renewed_from = std::string("e1"), .cancelled_at = day_utc + 9000});
  t.pay("year", 2000, "paid", day_utc - 5000);
  t.pay("month", 2600, "paid", day_utc + 3600, "card");
  // Written long before the window but with a paid_at inside it, so it tests that money is dated
  // by paid_at when there is one.
  t.pay("month", -500, "refunded", day_utc - 40 * DAY, "card", day_utc + 4000);
  t.pay("quarter", 100, "pending", day_utc - 40 * DAY);
  t.pay("quarter", 70, "failed", day_utc + 100);
  t.pay("renewal", 400, "paid", to + 10);  // paid after the window

  auto s = ins::subscription_stats(t.c, from, to);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->from, from);
  EXPECT_EQ(s->active_count, 3);
  EXPECT_EQ(s->grace_count, 2);  // month and e3, both started
  EXPECT_EQ(s->ending_soon_count, 3);  // month, quarter and e3
  EXPECT_EQ(s->payment_due_count, 1);
  // 12000/12 + 1000/1 + 100/3 + 300/3 + 1000/1 (e3, still in grace) = 3133.33
  EXPECT_EQ(s->mrr_minor, 3133);
  EXPECT_EQ(s->new_count, 2);
  EXPECT_EQ(s->renewed_count, 1);
  EXPECT_EQ(s->cancelled_count, 1);
  EXPECT_EQ(s->lapsed_count, 1);  // e2: expired and not renewed; e3 is in grace
  // 2000 plus 2600; the renewal's 400 arrived ten seconds after the window.
  EXPECT_EQ(s->collected_minor, 4600);
  EXPECT_EQ(s->refunded_minor, 500);
  // Pending 100 plus failed 70. The 100 was written 40 days before the window, so this figure is
  // not limited to it.
  EXPECT_EQ(s->pending_minor, 170);
  // Net 4100 over three sales, the renewal included, which integer division makes 1366.
  EXPECT_EQ(s->avg_sale_minor, (4600 - 500) / 3);
  // In basis points: one of the three that ended was renewed, 10000 / 3 cut to 3333.
  EXPECT_EQ(s->renewal_rate_bps, 3333);
  // Grouping by UTC date would split off the sale made at 22:30 UTC on the 4th and give two days.
  // The day is stored as midnight UTC of the local date, not as the moment of local midnight.
  ASSERT_EQ(s->daily.size(), 1u);
  EXPECT_EQ(s->daily[0].day, day_utc);
  EXPECT_EQ(s->daily[0].sold_count, 3);
  // Paid, positive amounts of the day's sales, whenever paid.
  EXPECT_EQ(s->daily[0].revenue_minor, 2000 + 2600 + 400);
  // Per plan: revenue in the window with refunds netted; the plan of the
  // ended ones has a renewal sold and cancelled in the window.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> plans;
  for (auto const& p : s->plans)
    plans.emplace_back(p.plan_name, p.active_count, p.sold_count, p.cancelled_count, p.revenue_minor);
  // Silver is 2600 less the 500 refund. Old counts one live row, e3 in grace, and no revenue,
  // because its 400 came after the window. Comparing whole tuples also checks the order, highest
  // revenue first.
  EXPECT_EQ(plans, (decltype(plans){{"Silver", 1, 1, 0, 2100},
                                    {"Gold", 1, 1, 0, 2000},
                                    {"Bronze", 2, 0, 0, 0},
                                    {"Old", 1, 1, 1, 0}}));

  // An empty window: only the figures without a window remain.
  auto empty = ins::subscription_stats(t.c, to, from);
  ASSERT_TRUE(empty) << empty.error();
  // The value -1 says that nothing ended, which a rate of 0 would confuse with nothing being
  // renewed.
  EXPECT_EQ(empty->renewal_rate_bps, -1);
  EXPECT_EQ(empty->collected_minor + empty->refunded_minor + empty->new_count + empty->lapsed_count, 0);
  EXPECT_EQ(empty->avg_sale_minor, 0);
  EXPECT_TRUE(empty->daily.empty());
  EXPECT_EQ(empty->active_count, 3);
  EXPECT_EQ(empty->mrr_minor, 3133);
  EXPECT_EQ(empty->pending_minor, 170);
  EXPECT_EQ(empty->plans.size(), 4u);
  for (auto const& p : empty->plans) EXPECT_EQ(p.sold_count + p.cancelled_count + p.revenue_minor, 0) << p.plan_name;
}

TEST(SubscriptionInsights, MinutesGoodsAndTheRegisterReport) {
  Rows t;
  std::int64_t const from = t.now - 10 * DAY;
  std::int64_t const to = t.now + DAY;
  t.add({.id = "s", .created = t.now - DAY});
  t.add({.id = "gone", .status = "expired", .ends = -DAY, .plan = "Old", .created = t.now - 90 * DAY});
  t.period("p0", "s", 0, -DAY);
  t.time_lot("sub-lot", "p0", 600, 400);
  // Created one second before the window, so its 300 minutes are not counted as granted. The next
  // lot is inside the window but belongs to no subscription period.
  t.time_lot("early-lot", "p0", 300, 300, "active", from - 1);
  t.time_lot("plain-lot", std::nullopt, 900, 900);
  // Only u1 counts as used minutes. u2 is an expiry adjustment, u3 draws on a lot outside any
  // subscription, and u4 lies five seconds before the window.
  must(t.c.exec("INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, consumed_at, "
                "context_type) VALUES ('u1', 'm', 'sub-lot', 150, ?1, 'session_time'), ('u2', 'm', 'sub-lot', 50, "
                "?1, 'expiry_adjustment'), ('u3', 'm', 'plain-lot', 70, ?1, 'session_time'), ('u4', 'm', "
                "'sub-lot', 30, ?2, 'session_time')",
                t.now, from - 5));
  auto const cola = add_product(t.c, "Cola", 10);
  auto const chips = add_product(t.c, "Chips", 10);
  t.benefit("b-cola", "p0", "s", "product", 5, std::nullopt, std::nullopt, cola);
  t.benefit("b-chips", "p0", "s", "product", 5, std::nullopt, std::nullopt, chips);
  // Goods are valued at quantity times the forgone unit price: 2 * 150 for c1 and 400 for c2,
  // together 700. c3 falls before the window.
  must(t.c.exec("INSERT INTO member_subscription_consumptions (id, benefit_id, member_id, qty, consumed_at, "
                "context_type, forgone_unit_minor) VALUES ('c1', 'b-cola', 'm', 2, ?1, 'order', 150), ('c2', "
                "'b-chips', 'm', 1, ?1, 'order', 400), ('c3', 'b-cola', 'm', 3, ?2, 'order', 150)",
                t.now, from - 100));
  t.pay("s", 3000, "paid", t.now - DAY, "card");
  t.pay("s", 1000, "paid", t.now - DAY, "cash");
  t.pay("s", -700, "refunded", t.now - DAY / 2, "card");
  t.pay("s", 500, "pending", t.now - DAY);
  t.pay("gone", 250, "failed", from - DAY);  // before the window
  t.pay("gone", 900, "paid", from - DAY, "other", t.now - 2 * DAY);  // paid late, inside

  auto s = ins::subscription_stats(t.c, from, to);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->minutes_granted, 600);
  EXPECT_EQ(s->minutes_used, 150);
  EXPECT_EQ(s->forgone_goods_minor, 2 * 150 + 400);

  // Unlike the statistics, the report limits pending money to the window, so the 250 that failed a
  // day before it is left out.
  auto r = ins::subscription_report(t.c, from, to);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sold_count, 1);
  EXPECT_EQ(r->collected_minor, 3000 + 1000 + 900);
  EXPECT_EQ(r->refunded_minor, 700);
  EXPECT_EQ(r->net_minor, 3000 + 1000 + 900 - 700);
  EXPECT_EQ(r->pending_minor, 500);  // the failed one was written before the window
  EXPECT_EQ(r->minutes_granted, 600);
  EXPECT_EQ(r->forgone_goods_minor, 700);
  // The methods add up to the net of the window.
  std::vector<std::tuple<sub::SubscriptionPaymentMethod, std::int64_t, std::int64_t>> methods;
  std::int64_t method_sum = 0;
  for (auto const& m : r->methods) {
    methods.emplace_back(m.method, m.count, m.amount_minor);
    method_sum += m.amount_minor;
  }
  // Card shows 3000 less the 700 refund, yet a count of 1: the refund lowers the amount without
  // counting as a payment. The pending 500 appears under no method.
  EXPECT_EQ(methods, (decltype(methods){{sub::SubscriptionPaymentMethod::Card, 1, 2300},
                                        {sub::SubscriptionPaymentMethod::Cash, 1, 1000},
                                        {sub::SubscriptionPaymentMethod::Other, 1, 900}}));
  EXPECT_EQ(method_sum, r->net_minor);
  ASSERT_EQ(r->goods.size(), 2u);
  // Goods are sorted by value given away, not by units: one Chips at 400 comes before two Cola at
  // 300.
  EXPECT_EQ(r->goods[0].product_name, "Chips");
  EXPECT_EQ(r->goods[0].forgone_minor, 400);
  EXPECT_EQ(r->goods[1].product_id, cola);
  EXPECT_EQ(r->goods[1].units, 2);
  std::int64_t plan_revenue = 0;
  for (auto const& p : r->plans) plan_revenue += p.revenue_minor;
  // Revenue per plan must add up to the same net of 4200: 3300 from Gold and the late-paid 900
  // from Old, whose subscription was sold well before the window.
  EXPECT_EQ(plan_revenue, r->net_minor);
}

}  // namespace
