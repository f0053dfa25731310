// Hourly price and member billing of a station at its start.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;

namespace {

class HourPrice : public PricingTest {};

// Two groups: index 0 is the standard one, index 1 is vip with 1000 an hour and 900 for members.
// The billing test changes vip through index 1, so the order matters.
sp::PricingSettingsView groups() {
  auto s = cafe();  // standard group without own price, 1200 globally
  s.pricing.groups[0].id = "Standard";
  st::PricingGroup vip;
  vip.id = "vip";
  vip.name = "VIP";
  vip.base_hourly_price = 1000;
  vip.member_price_per_hour = 900;
  s.pricing.groups.push_back(vip);
  return s;
}

// Replaces the two database reads with fixed answers, the same for any member. The lambdas capture
// by value because they outlive the parameters of this function.
srv::MemberBillingReads reads(std::int64_t discount, sp::MemberPricingRule rule) {
  srv::MemberBillingReads r;
  r.billing_discount_bps = [discount](veradazud_db::Connection&, std::string_view) -> veradazud_types::Result<std::int64_t> {
    return discount;
  };
  r.member_pricing_rule = [rule](veradazud_db::Connection&, std::string_view)
      -> veradazud_types::Result<std::optional<sp::MemberPricingRule>> { return std::optional{rule}; };
  return r;
}

TEST_F(HourPrice, ClientPriceFromTheStationGroup) {
  auto db = schema_db();
  // The row says VIP while the group id is vip, and the group is still found. A station with NULL
  // gets the standard group.
  must(*db, "INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) "
            "VALUES ('vip-pc', 'V', 0, 0, 'VIP'), ('plain-pc', 'P', 0, 0, NULL)");
  auto const s = groups();
  EXPECT_EQ(srv::resolve_client_hour_price_at(db.get(), s, "vip-pc"), 1000);
  EXPECT_EQ(srv::resolve_client_hour_price_at(db.get(), s, "plain-pc"), 1200);  // "Standard" at 0 falls back
  EXPECT_EQ(srv::resolve_client_hour_price_at(nullptr, s, "vip-pc"), 1200);     // nothing read without state
}

TEST_F(HourPrice, MemberBilling) {
  auto db = schema_db();
  must(*db, "INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) "
            "VALUES ('vip-pc', 'V', 0, 0, 'vip')");
  auto const s = groups();
  struct Case {
    char const* name;
    std::optional<std::string> member;
    std::int64_t discount;
    sp::MemberPricingRule rule;
    srv::MemberBilling expected;
  };
  // 2000 basis points are 20 percent: 1000 less 20 percent is 800, below the member price of 900,
  // so the base price is returned with the discount flag set. Free beats the discount, and a
  // custom price of 0 means the base price. With a blank member id neither read counts, yet the
  // member price still applies.
  Case const cases[] = {
      {"discount beats member price", "m-1", 2000, {}, {1000, true}},
      {"free member", "m-1", 2000, {sp::MemberPricingMode::Free, {}}, {0, false}},
      {"custom price of 0", "m-1", 0, {sp::MemberPricingMode::Custom, 0}, {1000, false}},
      {"member price", "m-1", 0, {}, {900, false}},
      {"blank member id", std::string("   "), 2000, {sp::MemberPricingMode::Free, {}}, {900, false}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(srv::resolve_member_billing_at(db.get(), s, "vip-pc", k.member, reads(k.discount, k.rule), at(0, 10)),
              k.expected);
  }
  auto low = s;
  // Now the member price of 700 is below the discounted 800, so it wins and the flag stays off.
  low.pricing.groups[1].member_price_per_hour = 700;
  EXPECT_EQ(srv::resolve_member_billing_at(db.get(), low, "vip-pc", std::string("m-1"),
                                           reads(2000, {}), at(0, 10)),
            (srv::MemberBilling{700, false}));
  // The member multiplier of the evening tier.
  auto evening = s;
  evening.pricing_scheme.member_enabled = true;
  evening.pricing_scheme.colors.orange.member_multiplier = 1.5;
  evening.pricing.groups[1].member_price_per_hour = 1001;
  auto const billed = srv::resolve_member_billing_at(db.get(), evening, "vip-pc", std::string("m-1"), reads(0, {}),
                                                     at(0, 19));
  // 1001 times 1.5 is 1501.5, which is rounded up.
  EXPECT_EQ(billed.hour_price, 1502);
}

}  // namespace
