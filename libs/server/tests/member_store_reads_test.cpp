// Billing reads a member's pricing rule and debt permission from the member
// store.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/server/member_store_reads.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;

namespace {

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
  for (auto const& k : std::vector<Case>{{"plain", 900}, {"free", 0}, {"own", 1500}, {"std", 1000}, {"nobody", 900}}) {
    EXPECT_EQ(srv::resolve_member_billing_at(db.get(), s, "vip-pc", k.member, reads, at(0, 10)).hour_price,
              k.hour_price)
        << k.member;
  }

  veradazud_server::models::client::UsageStores stores;
  srv::fill_member_store_reads(stores);
  EXPECT_TRUE(*stores.member_allows_debt(*db, "plain"));
  EXPECT_FALSE(*stores.member_allows_debt(*db, "own"));
  EXPECT_FALSE(*stores.member_allows_debt(*db, "nobody")) << "an unknown member may not run a debt";
  auto const rule = stores.member_billing.member_pricing_rule(*db, "own");
  ASSERT_TRUE(rule && *rule);
  EXPECT_EQ(**rule, (sp::MemberPricingRule{sp::MemberPricingMode::Custom, 1500}));
}

}  // namespace
