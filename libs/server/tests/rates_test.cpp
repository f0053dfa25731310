#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
using namespace vz_pricing_test;

namespace {

class Rates : public PricingTest {};

st::PricingGroup group(std::string id, std::int64_t price) {
  st::PricingGroup g;
  g.id = std::move(id);
  g.name = g.id;
  g.base_hourly_price = price;
  return g;
}

}  // namespace

TEST_F(Rates, GroupOrGlobalValues) {
  auto s = cafe();
  s.pricing.startup_fee = 300;
  s.pricing.rounding = -5;
  s.pricing.base_console_price_per_hour = 900;
  s.pricing.groups.push_back(group("vip", 2000));
  s.pricing.groups.back().startup_fee = 0;  // a present 0 counts
  s.pricing.groups.back().rounding = 50;
  s.pricing.groups.push_back(group("free-corner", 0));
  s.pricing.groups.push_back(group("STANDARD", 999));  // never reached: "standard" comes first

  struct Case {
    sp::GroupId group;
    std::int64_t price, fee, rounding, console;
  };
  Case const cases[] = {
      {std::nullopt, 1200, 300, 0, 900},     // standard with price 0 falls back to the global 1,200; rounding -5 -> 0
      {"Standard", 1200, 300, 0, 900},       // ids match without regard to ASCII case
      {"VIP", 2000, 0, 50, 900},             // the group's own values, its fee 0 included
      {"free-corner", 0, 300, 0, 900},       // any other group with price 0 is free
      {"nobody", 1200, 300, 0, 900},         // an unknown id gives the global values
      {"vip ", 1200, 300, 0, 900},           // lengths differ: no match
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.group ? std::string(*c.group) : "<none>");
    EXPECT_EQ(sp::current_base_price(s, c.group), c.price);
    EXPECT_EQ(sp::current_startup_fee(s, c.group), c.fee);
    EXPECT_EQ(sp::current_rounding(s, c.group), c.rounding);
    EXPECT_EQ(sp::current_console_price(s, c.group), c.console);
  }
  s.pricing.groups.clear();
  EXPECT_EQ(sp::current_base_price(s, "vip"), 1200);
  s.pricing.base_price_per_hour = -10;
  EXPECT_EQ(sp::current_base_price(s, std::nullopt), 0);
}

TEST_F(Rates, MemberMinimum) {
  auto s = cafe();
  s.pricing.startup_fee = 300;
  s.pricing.console_startup_fee = 700;
  s.pricing.member_minimum_window_minutes = 45;
  EXPECT_EQ(sp::member_session_minimum(s, std::nullopt, false), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  s.pricing.member_minimum_enabled = true;
  EXPECT_EQ(sp::member_session_minimum(s, std::nullopt, false), (std::pair<std::int64_t, std::int64_t>{300, 2700}));
  EXPECT_EQ(sp::member_session_minimum(s, std::nullopt, true), (std::pair<std::int64_t, std::int64_t>{700, 2700}));
  s.pricing.groups.push_back(group("vip", 2000));
  s.pricing.groups.back().console_startup_fee = -1;
  EXPECT_EQ(sp::member_session_minimum(s, "vip", true).first, 0);
}

// Member prices: group price 1,000, member price 800.
TEST_F(Rates, MemberPricesAndDiscounts) {
  auto s = cafe();
  s.pricing.groups.push_back(group("hall", 1000));
  s.pricing.member_price_per_hour = 800;
  using M = sp::MemberPricingMode;
  struct Case {
    char const* what;
    std::int64_t member_price;  // pricing.member_price_per_hour
    sp::MemberPricingRule rule;
    std::int64_t discount_bps;
    bool wins;
    std::int64_t price;  // member_hourly_base_price with that flag
  };
  Case const cases[] = {
      // 800 x 10000 = 8,000,000 >= 1,000 x (10000 - 2000) = 8,000,000: a tie goes to the discount -> group price 1,000
      {"tie", 800, {M::Member, {}}, 2000, true, 1000},
      // 799 x 10000 = 7,990,000 < 8,000,000: the member price stays
      {"member price better", 799, {M::Member, {}}, 2000, false, 799},
      // factor 0 above 10000 bps: 800 x 10000 >= 0
      {"discount above 100%", 800, {M::Member, {}}, 12000, true, 1000},
      {"no discount", 800, {M::Member, {}}, 0, false, 800},
      {"free never lets the discount win", 800, {M::Free, {}}, 5000, false, 0},
      {"custom price", 800, {M::Custom, 650}, 0, false, 650},
      {"custom without price", 800, {M::Custom, {}}, 0, false, 1000},
      {"custom price 0", 800, {M::Custom, 0}, 0, false, 1000},
      {"standard mode", 800, {M::Standard, {}}, 0, false, 1000},
      {"no member price anywhere", 0, {M::Member, {}}, 0, false, 1000},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    s.pricing.member_price_per_hour = c.member_price;
    bool const wins = sp::member_discount_wins(s, "hall", c.discount_bps, c.rule);
    EXPECT_EQ(wins, c.wins);
    EXPECT_EQ(sp::member_hourly_base_price(s, "hall", wins, c.rule), c.price);
  }
  // A group's own member price above 0 replaces the section's; 0 means the group price.
  s.pricing.groups.back().member_price_per_hour = 700;
  EXPECT_EQ(sp::member_hourly_base_price(s, "hall", false, {}), 700);
  s.pricing.groups.back().member_price_per_hour = 0;
  EXPECT_EQ(sp::member_hourly_base_price(s, "hall", false, {}), 1000);

  EXPECT_EQ(sp::member_pricing_mode_from_text(" free "), M::Free);
  EXPECT_EQ(sp::member_pricing_mode_from_text("Free"), M::Member);
  EXPECT_EQ(sp::member_pricing_mode_from_text(std::nullopt), M::Member);
}

TEST_F(Rates, HourIndexOfTheWeek) {
  EXPECT_EQ(sp::pricing_mask_bit_index(at(0, 0, 30)), 0u);       // Monday 00:30
  EXPECT_EQ(sp::pricing_mask_bit_index(at(6, 23, 59)), 167u);    // Sunday 23:59
  EXPECT_EQ(sp::pricing_mask_bit_index(at(2, 18)), 2 * 24 + 18u);  // Wednesday 18:00
  EXPECT_LT(sp::pricing_mask_bit_index(std::numeric_limits<std::int64_t>::max()), 168u);  // falls back to now
}

TEST_F(Rates, SlotsFollowTheMasksInPrecedenceOrder) {
  auto s = cafe();
  struct Case {
    std::int64_t moment;
    char const* slot;
    double multiplier;
  };
  Case const cases[] = {
      {at(0, 17, 59, 59), "base", 1.0},
      {at(0, 18), "orange", 1.5},
      {at(3, 22, 59, 59), "orange", 1.5},
      {at(3, 23), "red", 2.0},
      {at(4, 0), "base", 1.0},
  };
  for (auto const& c : cases) {
    auto const slot = sp::resolve_active_pricing_slot_at(s, c.moment);
    EXPECT_EQ(slot.id, c.slot) << c.moment;
    EXPECT_EQ(slot.multiplier, c.multiplier) << c.moment;
  }
  // Blue covers the same hours as orange and wins; red wins over emerald.
  s.pricing_scheme.colors.blue = tier(1.2, daily_mask({18}));
  s.pricing_scheme.colors.emerald = tier(3.0, daily_mask({23}));
  EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, at(0, 18, 30)).id, "blue");
  EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, at(0, 23, 30)).id, "red");
  // A disabled tier and a switched-off scheme are not in force.
  s.pricing_scheme.colors.blue.enabled = false;
  EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, at(0, 18, 30)).id, "orange");
  s.pricing_scheme.enabled = false;
  EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, at(0, 18, 30)), sp::ResolvedPricingSlot{});
}

TEST_F(Rates, MaskBytesThatDoNotRead) {
  auto s = cafe();
  s.pricing_scheme.colors = {};
  // Monday 00:00 to 07:59 is pair 0; 20 characters cover Monday to Thursday 07:59 (hours 0 to 79).
  struct Case {
    std::string mask;
    std::int64_t moment;
    char const* slot;
  };
  Case const cases[] = {
      {"ff", at(0, 3), "green"},
      {"zz", at(0, 3), "base"},         // no hexadecimal number
      {"+7", at(0, 2), "green"},        // "+7" reads as 7: hours 0 to 2
      {"+7", at(0, 3), "base"},
      {"+F", at(0, 3), "green"},        // 15: hours 0 to 3
      {"+x", at(0, 0), "base"},
      {"\xc3\xa9", at(0, 0), "base"},   // a non-ASCII character
      {std::string(20, 'f'), at(3, 7, 59), "green"},
      {std::string(20, 'f'), at(3, 8), "base"},  // pair 10 is missing
      {"01", at(0, 0, 30), "green"},   // bit 0 of pair 0: Monday 00:xx
      {std::string(40, '0') + "80", at(6, 23, 59), "green"},  // bit 7 of pair 20: Sunday 23:xx
  };
  for (auto const& c : cases) {
    s.pricing_scheme.colors.green = tier(1.1, c.mask);
    EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, c.moment).id, c.slot) << c.mask << " at " << c.moment;
  }
}

TEST_F(Rates, MultipliersOnPrices) {
  struct Case {
    std::int64_t price;
    double multiplier;
    std::int64_t expected;
  };
  Case const cases[] = {
      {1000, 1.25, 1250},
      {333, 1.5, 500},  // 499.5 rounds up
      {1, 0.4, 0},
      {1, 0.5, 1},
      {777, 1.0, 777},
      {1000, -2.0, 0},
      {1000, std::nan(""), 0},
      {1000, std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<std::int64_t>::max(), 2.0, std::numeric_limits<std::int64_t>::max()},  // saturates
      {1000, 1e300, std::numeric_limits<std::int64_t>::max()},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::apply_price_multiplier(c.price, c.multiplier), c.expected) << c.price << " x " << c.multiplier;
  }
  // A tier multiplier of -2 is in force as 0, and makes the price 0.
  auto s = cafe();
  s.pricing_scheme.colors.orange.multiplier = -2.0;
  EXPECT_EQ(sp::resolve_active_pricing_slot_at(s, at(0, 19)).multiplier, 0.0);
  EXPECT_EQ(sp::effective_hourly_price_at(s, at(0, 19), std::nullopt), 0);
  s.pricing_scheme.colors.orange.multiplier = 1.5;
  EXPECT_EQ(sp::effective_hourly_price_at(s, at(0, 19), std::nullopt), 1800);  // 1,200 x 1.5
}

TEST_F(Rates, MemberMultipliers) {
  auto s = cafe();
  s.pricing.member_price_per_hour = 800;
  s.pricing_scheme.colors.orange.member_multiplier = 1.25;
  sp::MemberPricingRule const member{};
  // Member multipliers are off: 1.0 at every hour.
  EXPECT_EQ(sp::resolve_active_member_multiplier_at(s, at(0, 19)), 1.0);
  EXPECT_EQ(sp::effective_member_hourly_price_at(s, at(0, 19), std::nullopt, false, member), 800);
  s.pricing_scheme.member_enabled = true;
  EXPECT_EQ(sp::effective_member_hourly_price_at(s, at(0, 19), std::nullopt, false, member), 1000);  // 800 x 1.25
  EXPECT_EQ(sp::effective_member_hourly_price_at(s, at(0, 23), std::nullopt, false, member), 1600);  // 800 x 2.0
  EXPECT_EQ(sp::effective_member_hourly_price_at(s, at(0, 10), std::nullopt, false, member), 800);
}

TEST_F(Rates, SlotIdsAndTierKeys) {
  auto s = cafe();
  EXPECT_EQ(sp::format_pricing_slot_id("  "), "base");
  EXPECT_EQ(sp::format_pricing_slot_id(""), "base");
  EXPECT_EQ(sp::format_pricing_slot_id(" red"), " red");
  EXPECT_EQ(sp::pricing_item_from_key(s, "orange"), &s.pricing_scheme.colors.orange);
  EXPECT_EQ(sp::pricing_item_from_key(s, "Orange"), nullptr);
  EXPECT_GT(sp::now_epoch(), MONDAY);
}

TEST_F(Rates, DaylightSavingMovesTheHourIndexWithTheLocalClock) {
  ScopedZone berlin("Europe/Berlin");
  // Sunday 31 March 2024: clocks go from 02:00 to 03:00 at 01:00 UTC.
  std::int64_t const before = 1711846800 - 60;  // 00:59 UTC = 01:59 local (CET)
  std::int64_t const after = 1711846800;        // 01:00 UTC = 03:00 local (CEST)
  EXPECT_EQ(sp::pricing_mask_bit_index(before), 6 * 24 + 1u);
  EXPECT_EQ(sp::pricing_mask_bit_index(after), 6 * 24 + 3u);
}
