// The subscription plan catalogue and the configuration row: what a save
// checks and normalises, the order plans and benefit lines read back in,
// soft deletion, and the reminder days written and read in one form.

#include <gtest/gtest.h>

#include <functional>

#include "store_fixtures.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using namespace vz_test;
namespace pl = veradazud_db::subscriptions::plans;
namespace sub = veradazud_types::types::subscriptions;

// The smallest plan a save accepts. Tests change single fields of it, so a refusal can be traced
// to the field they touched.
sub::SubscriptionPlan plan(std::string name, std::int32_t sort = 0) {
  sub::SubscriptionPlan p;
  p.name = std::move(name);
  p.billing_months = 1;
  p.price_minor = 999;
  p.device_scope = "both";
  p.active = true;
  p.sort_order = sort;
  return p;
}

// Every line gets the same sort order of 7, so if lines read back as 0, 1, 2 the numbers came from
// the save and not from the caller.
sub::SubscriptionPlanBenefit benefit(sub::SubscriptionBenefitKind kind, std::int64_t amount,
                                     std::optional<std::int64_t> product = std::nullopt) {
  sub::SubscriptionPlanBenefit b;
  b.kind = kind;
  b.amount = amount;
  b.product_id = product;
  b.sort_order = 7;
  return b;
}

TEST(SubscriptionPlans, SaveNormalisesAndReadsBackInOrder) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "k");
  auto p = plan("  Gold  ");
  // A blank id counts as no id: the save creates a plan under a new one instead of looking for
  // spaces.
  p.id = "   ";
  p.description = " monthly hours ";
  // With rollover off, the months and cap set below have no meaning, and the save is expected to
  // clear them to 0 and none.
  p.rollover_enabled = false;
  p.rollover_months = 3;
  p.rollover_cap_minutes = 600;
  p.benefits = {benefit(sub::SubscriptionBenefitKind::Time, 600), benefit(sub::SubscriptionBenefitKind::Product, 2, 5),
                benefit(sub::SubscriptionBenefitKind::Discount, 1500)};
  p.benefits[2].discount_scope = sub::SubscriptionDiscountScope::Cafeteria;
  auto id = pl::upsert_subscription_plan(c, p, std::string("k"));
  ASSERT_TRUE(id) << id.error();
  // The length of a UUID in text form, which shows that the id was generated.
  EXPECT_EQ(id->size(), 36u);
  auto read = pl::get_subscription_plan(c, *id);
  // Two layers are checked: the outer result for a database error, the inner one for a plan that
  // does not exist.
  ASSERT_TRUE(read && *read);
  auto const& got = **read;
  EXPECT_EQ(got.name, "Gold");
  EXPECT_EQ(got.description, "monthly hours");
  EXPECT_EQ(got.rollover_months, 0);
  EXPECT_FALSE(got.rollover_cap_minutes);
  ASSERT_EQ(got.benefits.size(), 3u);
  // Lines are numbered by their place in the list passed in, which is also the order they are read
  // back in.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(got.benefits[i].sort_order, static_cast<std::int32_t>(i));
  EXPECT_EQ(got.benefits[1].product_id, 5);
  EXPECT_EQ(got.benefits[2].discount_scope, sub::SubscriptionDiscountScope::Cafeteria);

  // Saving again under the id keeps who created it and replaces the lines.
  auto again = got;
  // Rollover is now on, so the values are kept but corrected: -2 months becomes 0, and a cap of 0
  // is stored as NULL, meaning no cap.
  again.rollover_enabled = true;
  again.rollover_months = -2;
  again.rollover_cap_minutes = 0;
  again.benefits = {benefit(sub::SubscriptionBenefitKind::Money, 500)};
  // This cashier has no row in the store. The save succeeds because an update does not write the
  // cashier, and k remains as the creator.
  auto same = pl::upsert_subscription_plan(c, again, std::string("other-not-stored"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, *id);
  EXPECT_EQ(text_of(c, "SELECT cashier_id || ':' || rollover_enabled || ':' || rollover_months || ':' || "
                       "COALESCE(rollover_cap_minutes, 'null') FROM subscription_plans"),
            "k:1:0:null");
  // The three earlier lines are gone and the new one stands alone; a save replaces the lines and
  // does not merge them.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM subscription_plan_benefits"), 1);
}

// Each case breaks one rule and expects its code. The single row counted at the end proves that no
// refused plan was stored.
TEST(SubscriptionPlans, RefusedPlansWriteNothing) {
  SettlementDb db;
  auto& c = db.c();
  struct Case {
    std::function<void(sub::SubscriptionPlan&)> edit;
    std::string code;
  };
  // The first case breaks two rules and so fixes the order: the name is checked before the price.
  // Scope names are matched with their case, so Both is refused where both is accepted.
  std::vector<Case> const cases{
      {[](auto& p) { p.name = "  "; p.price_minor = -1; }, "planNameEmpty"},
      {[](auto& p) { p.billing_months = 0; }, "planBillingMonthsInvalid"},
      {[](auto& p) { p.billing_months = 61; }, "planBillingMonthsInvalid"},
      {[](auto& p) { p.price_minor = -1; }, "planPriceInvalid"},
      {[](auto& p) { p.device_scope = "Both"; }, "planDeviceScopeInvalid"},
      {[](auto& p) { p.benefits = {benefit(sub::SubscriptionBenefitKind::Product, -1, 3)}; }, "planBenefitAmountInvalid"},
      {[](auto& p) { p.benefits = {benefit(sub::SubscriptionBenefitKind::Product, 1, 0)}; }, "planBenefitProductMissing"},
  };
  for (auto const& k : cases) {
    auto p = plan("Plan");
    k.edit(p);
    auto r = pl::upsert_subscription_plan(c, p, std::nullopt);
    ASSERT_FALSE(r) << k.code;
    EXPECT_EQ(r.error(), k.code);
  }
  // The accepted side of the limits: 60 months where 61 is refused, and a benefit amount of 0
  // where -1 is refused.
  auto edge = plan("Edge");
  edge.billing_months = 60;
  edge.benefits = {benefit(sub::SubscriptionBenefitKind::Time, 0)};
  EXPECT_TRUE(pl::upsert_subscription_plan(c, edge, std::nullopt));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM subscription_plans"), 1);
}

TEST(SubscriptionPlans, ListingOrderDeletionAndReorder) {
  SettlementDb db;
  auto& c = db.c();
  // Beta is saved before Alpha with the same sort order, so the listing below shows that ties are
  // settled by name and not by insertion.
  auto const b = *pl::upsert_subscription_plan(c, plan("Beta", 1), std::nullopt);
  auto const a = *pl::upsert_subscription_plan(c, plan("Alpha", 1), std::nullopt);
  auto hidden = plan("Hidden", 0);
  hidden.active = false;
  auto const h = *pl::upsert_subscription_plan(c, hidden, std::nullopt);
  // Joins the listed names into one string, so a single comparison checks both the order and which
  // plans are present.
  auto names = [&](bool inactive) {
    std::string out;
    for (auto const& p : *pl::list_subscription_plans(c, inactive)) out += p.name + ",";
    return out;
  };
  EXPECT_EQ(names(false), "Alpha,Beta,");
  EXPECT_EQ(names(true), "Hidden,Alpha,Beta,");
  // Plans take the order of the ids passed in. An unknown id is passed over without failing the
  // call.
  ASSERT_TRUE(pl::reorder_subscription_plans(c, {b, a, "nobody"}));
  EXPECT_EQ(names(false), "Beta,Alpha,");
  ASSERT_TRUE(pl::delete_subscription_plan(c, h));
  // Deleting a plan again, or one that never existed, succeeds as well, so a caller may repeat the
  // call.
  ASSERT_TRUE(pl::delete_subscription_plan(c, h));
  ASSERT_TRUE(pl::delete_subscription_plan(c, "nobody"));
  EXPECT_EQ(names(true), "Beta,Alpha,");
  // The lookup itself succeeds but finds nothing: a deleted plan is hidden here just as in the
  // listing that includes inactive plans.
  EXPECT_FALSE(*pl::get_subscription_plan(c, h));

  // Only live subscriptions count as members of a plan.
  add_member_row(c, "m");
  // The status doubles as the row id, which keeps the four ids distinct. Active and grace count as
  // live, expired and cancelled do not, hence 2.
  for (auto const* status : {"active", "grace", "expired", "cancelled"}) {
    must(c.exec("INSERT INTO member_subscriptions (id, member_id, plan_id, starts_at, ends_at, status, "
                "plan_name_snapshot) VALUES (?1, 'm', ?2, 0, 1, ?1, 'Alpha')",
                std::string(status), a));
  }
  EXPECT_EQ(*pl::count_active_members(c, a), 2);
  EXPECT_EQ((*pl::get_subscription_plan(c, a))->active_member_count, 2);
}

TEST(SubscriptionPlans, ConfigurationRoundTrip) {
  SettlementDb db;
  auto& c = db.c();
  // Before anything is saved, reading gives the defaults and not an error.
  EXPECT_EQ(*pl::get_subscription_config(c), sub::SubscriptionConfig{});
  sub::SubscriptionConfig cfg;
  cfg.grace_days = -5;
  // Days are sorted from the longest, doubles are dropped, and so are 0 and negative values, which
  // leaves 14, 7 and 1.
  cfg.reminder_days_before = {1, 7, 7, 0, -3, 14};
  cfg.channel_sms = true;
  ASSERT_TRUE(pl::set_subscription_config(c, cfg));
  EXPECT_EQ(text_of(c, "SELECT grace_days || '|' || reminder_days_before || '|' || channel_sms FROM "
                       "subscription_config"),
            "0|14,7,1|1");
  auto read = *pl::get_subscription_config(c);
  EXPECT_EQ(read.reminder_days_before, (std::vector<std::int32_t>{14, 7, 1}));
  EXPECT_EQ(read.grace_days, 0);
  cfg.reminder_days_before.clear();
  ASSERT_TRUE(pl::set_subscription_config(c, cfg));
  // An empty list is a setting of its own, meaning no reminders ahead of the end; it must not turn
  // back into the default days.
  EXPECT_TRUE(pl::get_subscription_config(c)->reminder_days_before.empty());
  // Spaces and a plus sign are accepted, text that is no number is skipped, and the second 3 is
  // dropped.
  EXPECT_EQ(pl::parse_reminder_days(" 3 ,+2,abc,3"), (std::vector<std::int32_t>{3, 2}));
  // The first number does not fit into 32 bits and is left out rather than cut to size. The empty
  // piece after the last comma is ignored.
  EXPECT_EQ(pl::parse_reminder_days("99999999999,5,"), (std::vector<std::int32_t>{5}));
}

}  // namespace
