// The value of unused prepaid time: the refund for minutes taken back, over
// the cases a cashier meets (goods drawn from the time, consumed time, flat
// equipment, the minimum price and the rounding step of the group).

#include <gtest/gtest.h>

#include <memory>

#include "veradazud_server/models/server/sessions/prepaid_refund_pricing.hpp"

namespace srv = veradazud_server::models::server;
namespace spr = veradazud_server::models::session_pricing;

namespace {

struct Case {
  char const* name;
  std::int64_t locked;
  std::int64_t goods_minor = 0;
  std::uint32_t consumed = 0;
  std::uint32_t goods_seconds = 0;
  std::int64_t flat = 0;
  std::uint32_t minutes = 30;
  std::int64_t rounding = 0;
  std::optional<std::int64_t> group_minimum;
  bool no_rounding = false;
  srv::PrepaidRefundResult expected;
};

srv::PrepaidRefundPricing pricing_of(Case const& c) {
  auto s = std::make_shared<spr::PricingSettingsView>();
  s->pricing.rounding = c.rounding;
  veradazud_types::types::settings::PricingGroup vip;
  vip.id = "vip";
  vip.name = "VIP";
  vip.startup_fee = c.group_minimum;
  s->pricing.groups.push_back(vip);
  srv::PrepaidRefundPricing p;
  p.settings = s;
  p.pricing_group = "vip";
  p.locked_minor = c.locked;
  p.goods_minor = c.goods_minor;
  p.consumed_seconds = c.consumed;
  p.goods_seconds = c.goods_seconds;
  p.no_rounding = c.no_rounding;
  return p;
}

}  // namespace

TEST(PrepaidRefundPricing, RefundsTheUnusedShareAfterTheKeptPartIsPriced) {
  // An hour bought for 10000, half of it taken back, unless a case says else.
  std::vector<Case> const cases{
      {.name = "the plain share", .locked = 10000, .expected = {5000, 5000, false}},
      {.name = "the kept part rounded up to 1500", .locked = 10000, .rounding = 1500, .expected = {4000, 6000, true}},
      {.name = "the group's minimum of 8000", .locked = 10000, .group_minimum = 8000, .expected = {2000, 8000, true}},
      {.name = "goods beyond the locked money", .locked = 10000, .goods_minor = 12000, .expected = {0, 10000, false}},
      {.name = "goods of 2000 kept whole", .locked = 10000, .goods_minor = 2000, .expected = {4000, 6000, false}},
      // 600 s consumed without goods widen the basis to 4200 s: 2400 s kept.
      {.name = "consumed time widens the basis", .locked = 10000, .consumed = 600, .expected = {4285, 5715, false}},
      {.name = "a reduction as long as the basis", .locked = 10000, .minutes = 60, .expected = {0, 10000, false}},
      {.name = "no minutes", .locked = 10000, .minutes = 0, .expected = {0, 10000, false}},
      {.name = "flat equipment is never refunded", .locked = 10000, .flat = 2000, .expected = {4000, 6000, false}},
      {.name = "all of it flat equipment", .locked = 10000, .flat = 12000, .expected = {0, 10000, false}},
      {.name = "an amount-based start is not rounded", .locked = 10000, .rounding = 1500, .no_rounding = true,
       .expected = {5000, 5000, false}},
  };
  srv::PrepaidRefundSeat seat;
  seat.session_id = "s1";
  seat.allowance = 3600;
  for (auto const& c : cases) {
    seat.equipment_flat_minor = c.flat;
    EXPECT_EQ(srv::refund_for(pricing_of(c), seat, c.minutes), c.expected) << c.name;
  }
}

TEST(PrepaidRefundPricing, AConversionKeepsTheMinimumButNeverRounds) {
  Case c{.name = "rounded and minimum", .locked = 10000, .rounding = 1500};
  srv::PrepaidRefundSeat seat;
  seat.session_id = "s1";
  seat.allowance = 3600;
  EXPECT_EQ(srv::refund_for(pricing_of(c), seat, 30), (srv::PrepaidRefundResult{4000, 6000, true}));
  EXPECT_EQ(srv::conversion_refund_for(pricing_of(c), seat, 30), (srv::PrepaidRefundResult{5000, 5000, false}));
  c.group_minimum = 8000;
  EXPECT_EQ(srv::conversion_refund_for(pricing_of(c), seat, 30), (srv::PrepaidRefundResult{2000, 8000, true}));
  // The largest minute count saturates the seconds instead of wrapping.
  EXPECT_EQ(srv::refund_for(pricing_of(c), seat, 4294967295u).refund_minor, 0);
}
