/*
 * Checks the equipment part of the pricing settings: how items, rules and scopes are read,
 * written, normalised and matched to a seat. Reading keeps odd values as stored, while normalized
 * returns a copy with trimmed texts and clamped numbers. pc_rule and console_rule search an item's
 * stored scopes and, on a match, yield a normalised rule with a flag that tells whether a scope
 * named the group or type. Older rules per console type become items through
 * equipment_items_from_rules, which builds their ids from type and kind. Each test builds its own
 * data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"
#include "veradazud_types/types/settings/pricing.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;
using vs::EquipmentChargeMode;
using vs::EquipmentDeviceKind;

namespace {

// Sets what the scope tests need; included, max and mode keep their defaults of 1, 4 and Hourly.
// Both arguments are taken by value and moved into the item, so a test's case table is copied and
// not changed.
vs::EquipmentItem item_with_scopes(std::vector<vs::EquipmentScope> scopes, std::string kind = "controller") {
  vs::EquipmentItem item;
  item.id = "pad";
  item.name = "Pad";
  item.kind = std::move(kind);
  item.scopes = std::move(scopes);
  item.price_minor = 500;
  return item;
}

}  // namespace

TEST(SettingsPricingEquipment, EmptyObjectsReadAsTheAbsentKeyValues) {
  // No key is required. Absent keys take the defaults of the struct, which are not all zero: a
  // reader that filled in 0 for included or max would change what existing settings mean.
  auto const item = decode<vs::EquipmentItem>("{}");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(*item, vs::EquipmentItem{});
  EXPECT_EQ(item->kind, "controller");
  EXPECT_EQ(item->included, 1u);
  EXPECT_EQ(item->max, 4u);
  EXPECT_EQ(written(*item),
            R"({"id":"","name":"","kind":"controller","scopes":[],"included":1,"max":4,"mode":"Hourly","price_minor":0})");

  // An empty array works like an empty object, because each element that is missing falls back to
  // its default.
  auto const rule = decode<vs::EquipmentPricingRule>("[]");
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(written(*rule),
            R"({"item_id":"","name":"","console_type":"","kind":"controller","included":1,"max":4,"mode":"Hourly","price_minor":0})");

  auto const scope = decode<vs::EquipmentScope>("{}");
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(written(*scope), R"({"device":"Console","id":""})");
}

TEST(SettingsPricingEquipment, ReadsBothFormsAndRoundTrips) {
  // A short array fills the leading fields, here id and name, and leaves the rest at their
  // defaults.
  auto const two = decode<vs::EquipmentItem>(R"(["wheel","Racing wheel"])");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->id, "wheel");
  EXPECT_EQ(two->name, "Racing wheel");
  EXPECT_EQ(two->kind, "controller");

  // Several accepted spellings are mixed here: one scope as an object and one as an array, and the
  // mode as a map with a null payload instead of plain text. The unknown key colour is skipped and
  // so is lost on writing.
  auto const full = decode<vs::EquipmentItem>(
      R"({"id":"vr","name":"VR","kind":"headset","scopes":[{"device":"Pc","id":"vip"},["Console","PS5"]],)"
      R"("included":0,"max":2,"mode":{"Flat":null},"price_minor":-50,"colour":"red"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->mode, EquipmentChargeMode::Flat);
  ASSERT_EQ(full->scopes.size(), 2u);
  EXPECT_EQ(full->scopes[1], (vs::EquipmentScope{EquipmentDeviceKind::Console, "PS5"}));
  EXPECT_EQ(full->price_minor, -50);  // stored as written; only pricing clamps it
  EXPECT_EQ(written(*full).find("colour"), std::string::npos);
  EXPECT_TRUE(settings_test::round_trips(*full));

  // The value form keeps its keys sorted; the text form keeps declaration order.
  EXPECT_EQ(settings_test::written_as_value(vs::EquipmentItem{}),
            R"({"id":"","included":1,"kind":"controller","max":4,"mode":"Hourly","name":"","price_minor":0,"scopes":[]})");
}

TEST(SettingsPricingEquipment, InvalidValuesFailWithTheReadersText) {
  // Variant names are case-sensitive, so hourly and PC are refused. Counts must be JSON integers
  // within u32: 4294967296 is 2^32, one past the largest, and 2.0 fails although it is a whole
  // number. The price limit is that of i64, which 9223372036854775808 exceeds by one. Nothing is
  // clamped while reading; a value out of range is an error.
  settings_test::ErrorCase const cases[] = {
      {R"({"mode":"hourly"})", "unknown variant `hourly`, expected `Hourly` or `Flat`"},
      {R"({"mode":null})", "invalid type: null, expected string or map"},
      {R"({"mode":{"Flat":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"scopes":[{"device":"PC"}]})", "unknown variant `PC`, expected `Console` or `Pc`"},
      {R"({"scopes":[5]})", "invalid type: integer `5`, expected struct EquipmentScope"},
      {R"({"scopes":{}})", "invalid type: map, expected a sequence"},
      {R"({"max":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"included":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"included":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"kind":null})", "invalid type: null, expected a string"},
      {R"({"price_minor":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["a","b","c",[],1,4,"Hourly",0,"x"])", "invalid length 9, expected fewer elements in array"},
      {R"("controller")", "invalid type: string \"controller\", expected struct EquipmentItem"},
  };
  for (auto const& c : cases) {
    auto const item = decode<vs::EquipmentItem>(c.input);
    ASSERT_FALSE(item) << c.input;
    EXPECT_EQ(item.error(), c.error) << c.input;
  }
  // Only the type name at the end of the message depends on which struct was being read.
  auto const rule = decode<vs::EquipmentPricingRule>("null");
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error(), "invalid type: null, expected struct EquipmentPricingRule");
}

TEST(SettingsPricingEquipment, NormalisationClampsCountsAndPrice) {
  struct Case {
    char const* kind;
    std::uint32_t included, max;
    std::int64_t price;
    char const* want_kind;
    std::uint32_t want_included, want_max;
    std::int64_t want_price;
  };
  // A blank kind becomes controller, others are trimmed and keep their letter case. Included is
  // raised to at least 1 for the exact kind controller, but may stay 0 for others, including
  // Controller. Max is then raised to at least 1 and at least included, and a negative price
  // becomes 0. For a blank kind with 2 included, max 1 and price -50, the result is controller, 2,
  // 2 and 0.
  Case const cases[] = {
      {"controller", 0, 4, 100, "controller", 1, 4, 100},
      {"  \t", 0, 0, 0, "controller", 1, 1, 0},
      {"", 2, 1, -50, "controller", 2, 2, 0},
      {"Controller", 0, 0, 10, "Controller", 0, 1, 10},
      {" headset ", 3, 2, 5, "headset", 3, 3, 5},
      {"headset", 0, 0, -1, "headset", 0, 1, 0},
  };
  for (auto const& c : cases) {
    vs::EquipmentPricingRule r;
    r.item_id = " id ";
    // The leading character is a no-break space, so trimming has to cover Unicode white space and
    // not just ASCII.
    r.name = "\u00a0Pad ";
    r.console_type = " PS5\n";
    r.kind = c.kind;
    r.included = c.included;
    r.max = c.max;
    r.price_minor = c.price;
    auto const n = r.normalized();
    EXPECT_EQ(n.kind, c.want_kind) << c.kind;
    // normalized_kind must agree with the kind that normalized stores, also when it is applied to
    // an already cleaned rule.
    EXPECT_EQ(n.normalized_kind(), c.want_kind) << c.kind;
    EXPECT_EQ(n.included, c.want_included) << c.kind;
    EXPECT_EQ(n.max, c.want_max) << c.kind;
    EXPECT_EQ(n.price_minor, c.want_price) << c.kind;
    EXPECT_EQ(n.item_id, "id");
    EXPECT_EQ(n.name, "Pad");
    EXPECT_EQ(n.console_type, "PS5");
    EXPECT_EQ(n.normalized(), n) << "normalising twice changes nothing";
    EXPECT_EQ(r.kind, c.kind) << "the stored rule is left alone";
  }
}

TEST(SettingsPricingEquipment, ItemNormalisationDropsRepeatedScopes) {
  // Scope ids are trimmed and compared without regard to letter case, and the device is part of
  // the comparison. The first of several equal scopes stays, with its own spelling: " Standard "
  // becomes "Standard" and drops the Pc "standard", but not the Console one. The blank Pc ids fold
  // into one in the same way, which leaves four of six.
  auto const item = item_with_scopes({{EquipmentDeviceKind::Pc, " Standard "},
                                      {EquipmentDeviceKind::Pc, "standard"},
                                      {EquipmentDeviceKind::Console, "standard"},
                                      {EquipmentDeviceKind::Pc, ""},
                                      {EquipmentDeviceKind::Pc, "  "},
                                      {EquipmentDeviceKind::Console, ""}});
  auto const n = item.normalized();
  std::vector<vs::EquipmentScope> const want{{EquipmentDeviceKind::Pc, "Standard"},
                                             {EquipmentDeviceKind::Console, "standard"},
                                             {EquipmentDeviceKind::Pc, ""},
                                             {EquipmentDeviceKind::Console, ""}};
  EXPECT_EQ(n.scopes, want);
  EXPECT_EQ(n.normalized(), n);
  // Matching uses the stored scopes: the group "standard" is still named.
  auto const rule = item.pc_rule("standard");
  // Group ids match by exact case. Normalisation leaves just "Standard" for Pc, so a search of the
  // cleaned scopes would find nothing here.
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->specific);
}

TEST(SettingsPricingEquipment, PcScopesMatchGroupIdsExactly) {
  struct Case {
    std::vector<vs::EquipmentScope> scopes;
    char const* group;
    // Whether a rule is returned at all; without a matching scope the result is empty.
    bool offered;
    // True when a scope names the group itself, false when the match came from an empty scope id,
    // which covers every group.
    bool specific;
  };
  // Both sides are trimmed before the comparison, but case counts. A seat with an empty group is
  // matched by an empty scope id alone. In the last row both kinds of scope match, and the named
  // one decides the flag although it comes second.
  Case const cases[] = {
      {{{EquipmentDeviceKind::Pc, ""}}, "", true, false},
      {{{EquipmentDeviceKind::Pc, ""}}, "vip", true, false},
      {{{EquipmentDeviceKind::Pc, "standard"}}, "standard", true, true},
      {{{EquipmentDeviceKind::Pc, " standard "}}, " standard\t", true, true},
      {{{EquipmentDeviceKind::Pc, "standard"}}, "Standard", false, false},
      {{{EquipmentDeviceKind::Pc, "standard"}}, "", false, false},
      {{{EquipmentDeviceKind::Console, ""}}, "vip", false, false},
      {{}, "vip", false, false},
      {{{EquipmentDeviceKind::Pc, ""}, {EquipmentDeviceKind::Pc, "vip"}}, "vip", true, true},
  };
  for (auto const& c : cases) {
    auto const rule = item_with_scopes(c.scopes).pc_rule(c.group);
    ASSERT_EQ(rule.has_value(), c.offered) << "group '" << c.group << "'";
    // Nothing more can be checked for a seat that is not offered the item, and rule must not be
    // dereferenced then.
    if (!rule) continue;
    EXPECT_EQ(rule->specific, c.specific) << c.group;
  }
}

TEST(SettingsPricingEquipment, ConsoleScopesMatchTypesIgnoringAsciiCase) {
  struct Case {
    std::vector<vs::EquipmentScope> scopes;
    char const* type;
    bool offered;
    bool specific;
  };
  // Console types are compared more loosely than PC groups: PS5 and ps5 are the same. An empty
  // type is still matched by the empty scope id alone, and an empty Pc scope does not reach
  // consoles.
  Case const cases[] = {
      {{{EquipmentDeviceKind::Console, "PS5"}}, "ps5", true, true},
      {{{EquipmentDeviceKind::Console, "PS5"}}, " PS5 ", true, true},
      {{{EquipmentDeviceKind::Console, "ps5"}}, "PS5", true, true},
      {{{EquipmentDeviceKind::Console, "PS5"}}, "", false, false},
      {{{EquipmentDeviceKind::Console, "PS5"}}, "PS4", false, false},
      {{{EquipmentDeviceKind::Console, ""}}, "", true, false},
      {{{EquipmentDeviceKind::Console, ""}}, "Xbox", true, false},
      {{{EquipmentDeviceKind::Pc, ""}}, "Xbox", false, false},
      {{{EquipmentDeviceKind::Console, ""}, {EquipmentDeviceKind::Console, "XBOX"}}, "xbox", true, true},
      {{{EquipmentDeviceKind::Console, "\xC3\x89t\xC3\xA9"}}, "\xC3\xA9t\xC3\xA9", false, false},  // only A to Z fold
  };
  for (auto const& c : cases) {
    auto const rule = item_with_scopes(c.scopes).console_rule(c.type);
    ASSERT_EQ(rule.has_value(), c.offered) << "type '" << c.type << "'";
    if (!rule) continue;
    EXPECT_EQ(rule->specific, c.specific) << c.type;
  }
}

TEST(SettingsPricingEquipment, DerivedRuleIsTheNormalisedItemForTheSeat) {
  // Each field needs cleaning, so a rule built straight from the stored item would differ in all
  // of them but the mode. Included goes from 0 to 1 because the blank kind first becomes
  // controller.
  vs::EquipmentItem item;
  item.id = " pad ";
  item.name = " Pad ";
  item.kind = " ";
  item.scopes = {{EquipmentDeviceKind::Pc, "vip"}};
  item.included = 0;
  item.max = 0;
  item.mode = EquipmentChargeMode::Flat;
  item.price_minor = -5;
  auto const rule = item.pc_rule(" vip ");
  ASSERT_TRUE(rule);
  // For a PC seat the trimmed group id is carried in console_type.
  EXPECT_EQ(rule->rule, (vs::EquipmentPricingRule{"pad", "Pad", "vip", "controller", 1, 1, EquipmentChargeMode::Flat, 0}));
  // as_rule does not consult the scopes: this item is scoped to the PC group vip and still gives a
  // rule for PS5.
  EXPECT_EQ(item.as_rule("\tPS5 "), (vs::EquipmentPricingRule{"pad", "Pad", "PS5", "controller", 1, 1,
                                                                EquipmentChargeMode::Flat, 0}));
}

TEST(SettingsPricingEquipment, LegacyRulesBecomeItemsForTheirConsoleType) {
  struct Case {
    char const* console_type;
    char const* kind;
    char const* id;
  };
  // The id is legacy, the type and the kind joined by colons, with both parts trimmed and put in
  // lower case. A blank type becomes any, but a blank kind stays empty at this level. Lowering
  // covers all of Unicode, unlike the scope matching above, which folds ASCII letters alone.
  Case const cases[] = {
      {"", "controller", "legacy:any:controller"},
      {"   ", "", "legacy:any:"},
      {" PS5 ", "Controller", "legacy:ps5:controller"},
      {"XBOX One", " Wheel ", "legacy:xbox one:wheel"},
      {"\xC3\x84RA", "\xCE\xA3\xCE\x91\xCE\xA3", "legacy:\xC3\xA4ra:\xCF\x83\xCE\xB1\xCF\x82"},  // ÄRA, ΣΑΣ -> σας
      {"\xC4\xB0X", "k", "legacy:i\xCC\x87x:k"},                                                    // İX -> i̇x
  };
  for (auto const& c : cases) {
    EXPECT_EQ(vs::legacy_equipment_item_id(c.console_type, c.kind), c.id) << c.console_type;
  }

  // The old item_id and name are not carried over. Each rule is normalised first, so the blank
  // kind of the first one is already controller when its id is built.
  std::vector<vs::EquipmentPricingRule> const rules{
      {"old", "Old pad", "", "", 0, 0, EquipmentChargeMode::Hourly, 300},
      {"", "Wheel", " PS5 ", "Wheel", 2, 1, EquipmentChargeMode::Flat, -10},
      {"", "", "ps5", "wheel", 1, 4, EquipmentChargeMode::Hourly, 0},
  };
  auto const items = vs::equipment_items_from_rules(rules);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (vs::EquipmentItem{"legacy:any:controller", "", "controller",
                                         {{EquipmentDeviceKind::Console, ""}}, 1, 1, EquipmentChargeMode::Hourly, 300}));
  // The kind keeps its spelling Wheel in the item, while the id uses wheel. Max rises from 1 to 2
  // to cover the two included, and the price of -10 becomes 0.
  EXPECT_EQ(items[1], (vs::EquipmentItem{"legacy:ps5:wheel", "", "Wheel", {{EquipmentDeviceKind::Console, "PS5"}}, 2,
                                         2, EquipmentChargeMode::Flat, 0}));
  EXPECT_EQ(items[2].id, "legacy:ps5:wheel");  // same type and kind give the same id; both stay
  EXPECT_TRUE(vs::equipment_items_from_rules({}).empty());
  EXPECT_EQ(vs::default_equipment_kind(), "controller");
}
