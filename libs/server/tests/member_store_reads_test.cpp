// Billing reads a member's pricing rule and debt permission from the member
// store.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/server/login/member_store_reads.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;

namespace {

// The empty subclass gives these tests their own suite name on top of the PricingTest setup.
class MemberStoreReads : public PricingTest {};

TEST_F(MemberStoreReads, StoredPricingRuleBillsTheMember) {
  auto db = schema_db();
  must(*db, "INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) "
            "VALUES ('vip-pc', 'V', 0, 0, 'vip')");
  must(*db, "INSERT INTO members (id, username, display_name, member_pricing_mode, member_hourly_price_minor, "
            "allow_debt) VALUES ('plain', 'plain', 'P', NULL, NULL, 1), ('free', 'free', 'F', 'free', NULL, 1), "
            "('own', 'own', 'O', 'custom', 1500, 0), ('std', 'std', 'S', 'standard', NULL, 1)");
  auto s = cafe();
  s.pricing.groups[0].id = "Standard";
  st::PricingGroup vip;
  vip.id = "vip";
  vip.name = "VIP";
  vip.base_hourly_price = 1000;
  vip.member_price_per_hour = 900;
  s.pricing.groups.push_back(vip);

  auto const reads = srv::member_store_billing_reads();
  struct Case {
    std::string member;
    std::int64_t hour_price;
  };
  // plain has no rule and pays the vip group's member price, 900; free pays nothing; own pays its
  // custom 1500; std gets 1000 instead of the member price. An unknown member is billed like
  // plain, not refused.
  for (auto const& k : std::vector<Case>{{"plain", 900}, {"free", 0}, {"own", 1500}, {"std", 1000}, {"nobody", 900}}) {
    EXPECT_EQ(srv::resolve_member_billing_at(db.get(), s, "vip-pc", k.member, reads, at(0, 10)).hour_price,
              k.hour_price)
        << k.member;
  }

  veradazud_server::models::client::UsageStores stores;
  srv::fill_member_store_reads(stores);
  // The star takes the answer out of the result; without it a successful read of false would pass
  // as true.
  EXPECT_TRUE(*stores.member_allows_debt(*db, "plain"));
  EXPECT_FALSE(*stores.member_allows_debt(*db, "own"));
  EXPECT_FALSE(*stores.member_allows_debt(*db, "nobody")) << "an unknown member may not run a debt";
  auto const rule = stores.member_billing.member_pricing_rule(*db, "own");
  // Two layers are checked before **rule: that the read succeeded, and that it found a rule.
  ASSERT_TRUE(rule && *rule);
  EXPECT_EQ(**rule, (sp::MemberPricingRule{sp::MemberPricingMode::Custom, 1500}));
}

TEST_F(MemberStoreReads, UsageTickBillsThroughTheLedgerAndDebtIsBookedOnce) {
  auto db = schema_db();
  must(*db, "INSERT INTO members (id, username, display_name, member_discount_bps, allow_debt) "
            "VALUES ('m', 'm', 'M', 2000, 1)");
  veradazud_server::models::client::UsageStores stores;
  srv::fill_member_store_reads(stores);
  EXPECT_EQ(*stores.member_billing.billing_discount_bps(*db, "m"), 2000);
  // An unknown member is an error here, unlike the debt permission, which reads as false.
  EXPECT_EQ(srv::member_store_billing_reads().billing_discount_bps(*db, "nobody").error(), "memberNotFound");

  // The usage request names only the session, so this link must exist first to tie s-1 to member
  // m.
  ASSERT_TRUE(stores.link_member_session(*db, "m", "s-1", "MAC-1"));
  veradazud_server::models::client::SessionUsageSyncRequest req;
  req.session_id = "s-1";
  req.used_seconds = 180;
  req.hourly_price_minor = 1000;
  req.debt_allowed = true;
  req.note = "pc=MAC-1";
  auto synced = stores.sync_member_session_usage(*db, req);
  ASSERT_TRUE(synced) << synced.error();
  ASSERT_TRUE(*synced);
  // 180 seconds at 1000 an hour cost 1000 * 180 / 3600 = 50. The member's discount of 2000 basis
  // points would make it 40, so the given price is charged as it stands.
  EXPECT_EQ((*synced)->debt_charged_minor, 50);
  EXPECT_EQ((*synced)->remaining_seconds, 0u) << "a debt with nothing coverable leaves no time";
  EXPECT_EQ(*stores.session_debt_charged_minor(*db, "s-1"), 50);

  must(*db, "UPDATE member_session_links SET status = 'closed', ended_at = 1000");
  // The booking looks at sessions closed since its first run.
  must(*db, "INSERT INTO app_settings (key, value) VALUES ('accrual.session_debt_sales.since', '900')");
  auto const book = srv::membership_ledger_debt_sales();
  // The session ended at 1000, after the stored start of 900, so this run at 1100 picks it up.
  auto booked = srv::book_session_debt_sales_step(*db, "EUR", 0.0, 1100, book);
  ASSERT_TRUE(booked) << booked.error();
  EXPECT_EQ(*booked, 1u);
  EXPECT_EQ(int_of(*db, "SELECT SUM(amount) FROM transactions WHERE transaction_type = 'member_session_debt' AND "
                        "payment_method = 'on_account' AND member_id = 'm' AND note = 'member_session:s-1'"),
            50);
  auto again = srv::book_session_debt_sales_step(*db, "EUR", 0.0, 1200, book);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  // The one row is the booked debt: neither the usage sync nor the second run added a transaction.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM transactions"), 1);
}

}  // namespace
