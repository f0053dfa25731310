// Load-time migrations of the pricing section and the voice check of the
// file on disk.

#include "settings/migrations.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vs = VeradAzud::settings;
using veradazud_types::types::settings::EquipmentPricingRule;
using veradazud_types::types::settings::PricingGroup;
using veradazud_types::types::settings::PricingSettings;

namespace {

// Sets only id, name and base price. Rounding stays unset, which lets a test see it filled from
// the section.
PricingGroup group(std::string id, std::string name, std::int64_t base) {
  PricingGroup g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.base_hourly_price = base;
  return g;
}

// Keeps order and duplicates, so one comparison checks position and count together.
std::vector<std::string> ids(PricingSettings const& p) {
  std::vector<std::string> out;
  for (auto const& g : p.groups) out.push_back(g.id);
  return out;
}

}  // namespace

// The six section amounts all differ, so a value copied into the wrong group field shows up.
TEST(StandardGroup, EmptyListGainsTheLockedStandardGroupWithExplicitPrices) {
  PricingSettings p;
  p.base_price_per_hour = 5000;
  p.startup_fee = 100;
  p.base_console_price_per_hour = 7000;
  p.console_startup_fee = 200;
  p.rounding = 50;
  p.member_price_per_hour = 4000;
  vs::ensure_standard_pricing_group(p);
  ASSERT_EQ(p.groups.size(), 1u);
  auto const& g = p.groups[0];
  EXPECT_EQ(g.id, "standard");
  EXPECT_EQ(g.name, "Standard");
  EXPECT_TRUE(g.locked);
  EXPECT_EQ(g.base_hourly_price, 5000);
  EXPECT_EQ(g.startup_fee, 100);
  EXPECT_EQ(g.base_console_price_per_hour, 7000);
  EXPECT_EQ(g.console_startup_fee, 200);
  EXPECT_EQ(g.rounding, 50);
  EXPECT_EQ(g.member_price_per_hour, 4000);
}

TEST(StandardGroup, ExistingGroupMovesToTheFrontAndAlignsTheBasePrice) {
  PricingSettings p;
  p.base_price_per_hour = 5000;
  p.rounding = 10;
  // The standard group starts third, with a blank name and a price of 0, so it has to be moved,
  // named and priced in one run. The fourth entry repeats its id.
  p.groups = {group("a", "A", 1), group("b", "B", 2), group("standard", "  ", 0), group("standard", "dup", 9)};
  p.groups[1].rounding = 0;  // a set 0 stays 0
  vs::ensure_standard_pricing_group(p);
  EXPECT_EQ(ids(p), (std::vector<std::string>{"standard", "a", "b", "standard"}));
  EXPECT_EQ(p.groups[0].name, "Standard");
  // A group price of 0 gives way to the section's 5000.
  EXPECT_EQ(p.groups[0].base_hourly_price, 5000);
  EXPECT_TRUE(p.groups[0].locked);
  // The move shifts the others back by one: "b" goes from index 1 to 2 and keeps its 0, while "a",
  // now at index 1, had no rounding and takes the section's 10.
  EXPECT_EQ(p.groups[2].rounding, 0);
  EXPECT_EQ(p.groups[1].rounding, 10);
  EXPECT_EQ(p.groups[3].name, "dup");  // only the first "standard" is handled
  EXPECT_FALSE(p.groups[3].locked);

  // The group's own price wins over the section's.
  p.groups[0].base_hourly_price = 4000;
  // The group now has 4000 against the section's 5000, so the price is copied the other way.
  vs::ensure_standard_pricing_group(p);
  EXPECT_EQ(p.base_price_per_hour, 4000);

  // Case matters: "Standard" is another group.
  PricingSettings q;
  q.groups = {group("Standard", "x", 0)};
  vs::ensure_standard_pricing_group(q);
  EXPECT_EQ(ids(q), (std::vector<std::string>{"standard", "Standard"}));
}

// The input needs a move, a name and a price, so the first run has real work and the second must
// find none left.
TEST(StandardGroup, RunningTwiceChangesNothing) {
  PricingSettings p;
  p.base_price_per_hour = 3000;
  p.groups = {group("x", "X", 1), group("standard", "", 0)};
  vs::ensure_standard_pricing_group(p);
  auto const once = p;
  vs::ensure_standard_pricing_group(p);
  EXPECT_EQ(p, once);
}

// The return value tells whether there were rules to clear: false for an empty list, true with one
// rule, false again once the list has been emptied.
TEST(EquipmentMigration, RulesBecomeItemsOnce) {
  PricingSettings p;
  EXPECT_FALSE(vs::migrate_equipment_rules_to_items(p));
  EquipmentPricingRule r;
  r.price_minor = 250;
  p.equipment_rules = {r};
  EXPECT_TRUE(vs::migrate_equipment_rules_to_items(p));
  EXPECT_TRUE(p.equipment_rules.empty());
  EXPECT_EQ(p.equipment_items, veradazud_types::types::settings::equipment_items_from_rules({r}));
  EXPECT_FALSE(vs::migrate_equipment_rules_to_items(p));

  // Items already there stay; the rules are emptied all the same.
  auto const items = p.equipment_items;
  // The items came from one rule and now two are waiting. The result is still true, because the
  // rules are cleared even though the items stay as they are.
  p.equipment_rules = {r, r};
  EXPECT_TRUE(vs::migrate_equipment_rules_to_items(p));
  EXPECT_EQ(p.equipment_items, items);
  EXPECT_TRUE(p.equipment_rules.empty());
}

// The string "true", the number 1, an array in place of the section, a missing key and broken JSON
// all count as off, without an error to handle.
TEST(VoiceOnDisk, OnlyAJsonTrueCounts) {
  vz_test::TempDir dir;
  auto const f = dir.path() / "settings.json";
  std::vector<std::pair<std::string, bool>> const cases = {
      {R"({"communication":{"voice_enabled":true}})", true},
      {R"({"communication":{"voice_enabled":false}})", false},
      {R"({"communication":{"voice_enabled":"true"}})", false},
      {R"({"communication":{"voice_enabled":1}})", false},
      {R"({"communication":[true]})", false},
      {R"({"communication":{}})", false},
      {"{not json", false},
  };
  for (auto const& [text, want] : cases) {
    vz_test::write_file(f, text);
    EXPECT_EQ(vs::settings_file_has_voice_on(f), want) << text;
  }
  // A missing file gives the same answer as voice switched off.
  EXPECT_FALSE(vs::settings_file_has_voice_on(dir.path() / "missing.json"));
}
