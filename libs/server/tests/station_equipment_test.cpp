// Equipment add-ons of a station: rule sync, counts and charges.

#include <gtest/gtest.h>

#include "veradazud_server/models/client/equipment.hpp"

namespace {

namespace cl = veradazud_server::models::client;
namespace st = veradazud_types::types::settings;
using cs_pay = veradazud_types::types::client_server::PaymentType;

// `id` is moved into `item_id` first, so the name has to be copied from there and not from the
// emptied parameter.
st::EquipmentPricingRule rule(std::string id, std::uint32_t included, std::uint32_t max, st::EquipmentChargeMode mode,
                              std::int64_t price) {
  st::EquipmentPricingRule r;
  r.item_id = std::move(id);
  r.name = r.item_id;
  r.kind = "headset";
  r.included = included;
  r.max = max;
  r.mode = mode;
  r.price_minor = price;
  return r;
}

// The order matters, as the tests address the pad as items[0] and the screen as items[1]. One pad
// is included in the price, but no screen.
std::vector<st::EquipmentPricingRule> rules() {
  return {rule("pad", 1, 3, st::EquipmentChargeMode::Hourly, 120), rule("screen", 0, 2, st::EquipmentChargeMode::Flat, 500)};
}

TEST(StationEquipment, RuleSyncOnlyWhenIdle) {
  std::vector<cl::ConsoleEquipmentState> items;
  cl::sync_equipment_rules(items, cl::ClientStatus::Online, rules());
  EXPECT_TRUE(items.empty());
  cl::sync_equipment_rules(items, cl::ClientStatus::Idle, rules());
  ASSERT_EQ(items.size(), 2u);
  // A fresh item starts at its included count.
  EXPECT_EQ(items[0].count, 1u);
  ASSERT_TRUE(cl::set_equipment_count(items, cl::ClientStatus::Idle, cs_pay::PostPaid, "pad", 3));
  cl::sync_equipment_rules(items, cl::ClientStatus::Idle, rules());  // same rules: counts kept
  EXPECT_EQ(items[0].count, 3u);
  auto changed = rules();
  // Only the screen's price changes, yet the pad's count falls from 3 back to its included 1.
  changed[1].price_minor = 600;
  cl::sync_equipment_rules(items, cl::ClientStatus::Idle, changed);
  EXPECT_EQ(items[0].count, 1u);  // one changed rule resets every count
  EXPECT_EQ(items[1].price_minor, 600);
}

TEST(StationEquipment, CountChanges) {
  std::vector<cl::ConsoleEquipmentState> items;
  cl::sync_equipment_rules(items, cl::ClientStatus::Idle, rules());
  struct Case {
    char const* key;
    std::uint32_t count;
    cl::ClientStatus status;
    cs_pay pay;
    char const* error;  // "" for none
    std::uint32_t stored;
  };
  // The rows run in order on the same items, so `stored` is the pad's count carried from row to
  // row. 9 is capped at the maximum of 3, and 0 is raised to the included 1. Keys match without
  // regard to case or outer blanks. A prepaid station may change counts while Idle but not while
  // Paused, and a refused change leaves the count at 2.
  Case const cases[] = {
      {"pad", 9, cl::ClientStatus::Idle, cs_pay::PrePaid, "", 3},
      {"pad", 0, cl::ClientStatus::Idle, cs_pay::PrePaid, "", 1},
      {"  PAD ", 2, cl::ClientStatus::Online, cs_pay::PostPaid, "", 2},
      {"pad", 3, cl::ClientStatus::Paused, cs_pay::PrePaid, "equipmentLockedOnPrepaid", 2},
      {"mouse", 1, cl::ClientStatus::Idle, cs_pay::PostPaid, "equipmentNotConfigured", 2},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.key);
    auto r = cl::set_equipment_count(items, k.status, k.pay, k.key, k.count);
    if (*k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), k.error);
    } else {
      EXPECT_TRUE(r);
    }
    EXPECT_EQ(items[0].count, k.stored);
  }
}

TEST(StationEquipment, AddsAndCharges) {
  std::vector<cl::ConsoleEquipmentState> items;
  cl::sync_equipment_rules(items, cl::ClientStatus::Idle, rules());
  // A leftover charge, there to show that applying new counts sets it back to 0.
  items[0].charged_minor = 77;
  auto const adds = cl::equipment_adds_for_counts(items, {{"PAD", 3}, {"screen", 1}, {"none", 4}});
  // Only units above the included count cost anything: (3 - 1) * 120 = 240 an hour for the pads
  // and 1 * 500 flat for the screen. The unknown key "none" adds nothing.
  EXPECT_EQ(adds, (std::pair<std::int64_t, std::int64_t>{240, 500}));
  EXPECT_EQ(items[0].count, 1u);  // unchanged
  cl::apply_counts_to_items(items, {{"PAD", 3}, {"screen", 1}});
  EXPECT_EQ(items[0].charged_minor, 0);
  EXPECT_EQ(cl::equipment_hourly_add_minor(items), 240);
  EXPECT_EQ(cl::equipment_flat_minor(items), 500);
  // 240 an hour for 1801 s is 120.07, rounded up to 121, plus the flat 500.
  EXPECT_EQ(cl::equipment_charge_minor(items, cs_pay::PostPaid, 1801), 621);
  // The same items and time cost nothing here, because only a postpaid session is charged for
  // equipment afterwards.
  EXPECT_EQ(cl::equipment_charge_minor(items, cs_pay::PrePaid, 1801), 0);
}

}  // namespace
