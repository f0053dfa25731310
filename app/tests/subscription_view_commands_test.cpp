// The subscription screens' read commands through the dispatcher on a real
// database file: a sold subscription seen from the member and by its id,
// null where there is nothing, the lists with their arguments, and the view
// right every read needs.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace sub = veradazud_types::types::subscriptions;

// Each test builds its own Desk: an admin, three members and one plan. sell() creates
// subscriptions through the real purchase command, the read commands are then called on them, and
// ids() reduces list replies to something that can be compared in order.
struct Desk : MoneyApp {
  Desk() {
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
    auto c = state->db->get_conn();
    // The display name 'axb' is there for the search cases: it would match "a_b" if the underscore
    // acted as a wildcard. Nora is never sold a plan.
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'mia', 'Mia'), ('x', 'xavi', "
                        "'axb'), ('n', 'nora', 'Nora')"));
    sub::SubscriptionPlan p;
    p.name = "Gold";
    p.billing_months = 3;
    p.price_minor = 999;
    p.device_scope = "both";
    p.active = true;
    // The braces fill the fields by position, so a change in their order in the struct must be
    // followed here.
    p.benefits = {{"", sub::SubscriptionBenefitKind::Time, 600, std::nullopt, std::nullopt, 0}};
    plan = *veradazud_db::subscriptions::plans::upsert_subscription_plan(*c, p, std::nullopt);
  }
  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a
  // failed sale the caller gets an empty id and the test goes on.
  std::string sell(std::string const& member) {
    bool ok = false;
    auto sold = call("purchase_subscription",
                     {{"request", {{"member_id", member}, {"plan_id", plan}, {"method", "cash"}}}}, &ok);
    EXPECT_TRUE(ok) << sold;
    return ok ? sold["subscription_id"].get<std::string>() : std::string();
  }
  // Keeps the order of the rows, so comparing the result also checks the sorting. List rows name
  // the id "subscription_id", while the single view calls it "id".
  static std::vector<std::string> ids(Json const& rows) {
    std::vector<std::string> out;
    for (auto const& r : rows) out.push_back(r["subscription_id"].get<std::string>());
    return out;
  }

  std::string boss;
  std::string plan;
};

TEST(SubscriptionViewCommand, SoldSubscriptionSeenFromMemberAndId) {
  Desk t;
  auto const id = t.sell("m");
  bool ok = false;
  auto view = t.call("get_member_subscription", {{"memberId", "m"}}, &ok);
  ASSERT_TRUE(ok) << view;
  EXPECT_EQ(view["id"], id);
  EXPECT_EQ(view["plan_name"], "Gold");
  EXPECT_EQ(view["status"], "active");
  EXPECT_EQ(view["grant_mode"], "monthly");
  EXPECT_EQ(view["periods"].size(), 3u);
  // The payment shown is the one the sale wrote, at the plan's price.
  ASSERT_EQ(view["payments"].size(), 1u);
  // Compared with the stored row first and then with the fixed price, so the view and the table
  // cannot be wrong together.
  EXPECT_EQ(view["payments"][0]["amount_minor"], t.count("SELECT amount_minor FROM subscription_payments"));
  EXPECT_EQ(view["payments"][0]["amount_minor"], 999);
  ASSERT_EQ(view["benefits"].size(), 1u);
  EXPECT_EQ(view["benefits"][0]["kind"], "time");
  // Three periods exist, but only the first has granted its 600 minutes.
  EXPECT_EQ(view["benefits"][0]["remaining_qty"], 600);

  // Both ways in must give the same JSON as a whole, not just the same id.
  EXPECT_EQ(t.call("get_subscription_detail", {{"subscriptionId", id}}), view);
  // Null, not an error, where there is nothing; ids go to the store as sent.
  struct Case {
    char const* command;
    Json args;
  };
  // Nora exists without a subscription, "nope" is unknown, and the padded ids show that nothing is
  // trimmed before the lookup.
  for (auto const& k : std::vector<Case>{
           {"get_member_subscription", {{"memberId", "n"}}},
           {"get_member_subscription", {{"memberId", " m "}}},
           {"get_subscription_detail", {{"subscriptionId", "nope"}}},
           {"get_subscription_detail", {{"subscriptionId", " " + id}}},
       }) {
    auto r = t.call(k.command, k.args, &ok);
    EXPECT_TRUE(ok) << k.command << " " << k.args;
    EXPECT_TRUE(r.is_null()) << k.command << " " << k.args << " -> " << r;
  }
  // A missing argument is an error, unlike an id that finds nothing. The comma operator makes the
  // call run first and then hands over the ok it has set.
  EXPECT_FALSE((t.call("get_member_subscription", Json::object(), &ok), ok));
}

TEST(SubscriptionViewCommand, ListsWithTheirArguments) {
  Desk t;
  auto const mia = t.sell("m");
  auto const axb = t.sell("x");
  {
    auto c = t.state->db->get_conn();
    // One that ended yesterday and is still in grace, with an unpaid charge.
    EXPECT_TRUE(c->exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, status, "
                        "plan_name_snapshot) VALUES ('late', 'n', strftime('%s','now') - 2000000, "
                        "strftime('%s','now') - 86000, 'grace', 'Team a_b')"));
    // The failed charge is what makes this row the only one with a payment due.
    EXPECT_TRUE(c->exec("INSERT INTO subscription_payments (id, subscription_id, member_id, amount_minor, status) "
                        "VALUES ('p', 'late', 'n', 500, 'failed')"));
  }
  bool ok = false;
  auto history = t.call("list_member_subscription_history", {{"memberId", "m"}}, &ok);
  ASSERT_TRUE(ok) << history;
  ASSERT_EQ(Desk::ids(history), std::vector<std::string>{mia});
  EXPECT_EQ(history[0]["member_name"], "Mia");
  EXPECT_EQ(history[0]["remaining_minutes"], 600);
  // The cash sale was paid at once, so nothing is owed.
  EXPECT_EQ(history[0]["payment_due"], false);

  struct Case {
    char const* command;
    Json args;
    std::vector<std::string> expected;
  };
  // A null withinDays means no limit, as if it were left out, while 0 keeps only the row that has
  // already ended. Searching "a_b" finds the plan name but not "axb", so the underscore is taken
  // literally; "AXB" shows that case is ignored, and the unknown filter key does no harm. With
  // limit 1 the earliest end wins.
  for (auto const& k : std::vector<Case>{
           {"list_active_subscriptions", Json::object(), {"late", mia, axb}},
           {"list_active_subscriptions", {{"withinDays", nullptr}}, {"late", mia, axb}},
           {"list_active_subscriptions", {{"withinDays", 0}}, {"late"}},
           {"list_subscriptions", {{"filter", Json::object()}}, {"late", mia, axb}},
           {"list_subscriptions", {{"filter", {{"search", "a_b"}}}}, {"late"}},
           {"list_subscriptions", {{"filter", {{"search", "AXB"}, {"unknown", 1}}}}, {axb}},
           {"list_subscriptions", {{"filter", {{"payment_due_only", true}}}}, {"late"}},
           {"list_subscriptions", {{"filter", {{"statuses", {"active", "grace"}}, {"limit", 1}}}}, {"late"}},
       }) {
    auto rows = t.call(k.command, k.args, &ok);
    ASSERT_TRUE(ok) << k.command << " " << k.args << " -> " << rows;
    auto got = Desk::ids(rows);
    // The two sales end at the same second; their order is the database's.
    if (got.size() == 3 && got[1] == axb) std::swap(got[1], got[2]);
    EXPECT_EQ(got, k.expected) << k.command << " " << k.args;
  }
  // An empty filter is accepted above, but leaving the argument out is an error.
  EXPECT_FALSE((t.call("list_subscriptions", Json::object(), &ok), ok));
}

TEST(SubscriptionViewCommand, EveryReadNeedsTheMemberViewRight) {
  Desk t;
  auto const id = t.sell("m");
  // Every call here is valid and has something to find, so a refusal can only come from the
  // missing right.
  std::vector<std::pair<char const*, Json>> const reads{
      {"get_member_subscription", {{"memberId", "m"}}},
      {"get_subscription_detail", {{"subscriptionId", id}}},
      {"list_member_subscription_history", {{"memberId", "m"}}},
      {"list_active_subscriptions", Json::object()},
      {"list_subscriptions", {{"filter", Json::object()}}},
  };
  // The sale bit alone, without 0x1: being able to sell does not include reading.
  auto const seller = t.add_role("Seller", [](gen::CashierRole& r) { r.member_mask = 8; });
  t.sign_in(t.add_cashier("seller", rt::Role{seller}));
  for (auto const& [command, args] : reads) EXPECT_EQ(t.call(command, args), "cashierPermissionDenied") << command;

  // The reverse case: 0x1 alone is enough for all the reads.
  auto const reader = t.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  t.sign_in(t.add_cashier("reader", rt::Role{reader}));
  for (auto const& [command, args] : reads) {
    bool ok = false;
    auto r = t.call(command, args, &ok);
    EXPECT_TRUE(ok) << command << " -> " << r;
    // Null would also count as success, so this makes sure the reader really gets data.
    EXPECT_FALSE(r.is_null()) << command;
  }
}

}  // namespace
