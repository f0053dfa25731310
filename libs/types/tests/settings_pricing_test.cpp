/*
 * Pins down how the pricing section and its groups turn into JSON text and back. Literal text goes
 * through decode and is compared with a hand-built struct or an exact error string, while structs
 * go through written or round_trips for the other direction. Two baselines must be kept apart: a
 * default-constructed PricingSettings, and the result of reading a section that lacks keys, which
 * absent_key_form builds. Other tests fix the special reading rules for vat, presets, the second
 * key for equipment rules and structs given as arrays. The tests share no mutable state, so their
 * order does not matter.
 */
#include "veradazud_types/types/settings/pricing.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;
using settings_test::written_as_value;

namespace {

// Ceiling for vat: numbers too large for a signed 64-bit integer, such as 1e19, are expected to
// stop here instead of wrapping.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// What a present section gives for every key it leaves out.
vs::PricingSettings absent_key_form() {
  vs::PricingSettings p;
  // These three are the only fields where a missing key and a default-constructed struct disagree:
  // the struct itself holds 0, false and 0. A change to either set of values has to be made here
  // or in the default text below, not in both.
  p.member_minimum_window_minutes = 60;
  p.ai_chat_enabled = true;
  p.ai_chat_margin_percent = 30;
  return p;
}

// Fills only the three keys a group must have. The rest keep the struct's own defaults, locked
// false and empty overrides, so the result can be compared with a group read from a minimal object
// or a three-element array.
vs::PricingGroup group(char const* id, char const* name, std::int64_t price) {
  vs::PricingGroup g;
  g.id = id;
  g.name = name;
  g.base_hourly_price = price;
  return g;
}

}  // namespace

TEST(SettingsPricing, DefaultIsTheEmptySectionWrittenInDeclarationOrder) {
  // The whole text is compared, so adding, renaming or moving a field breaks this test. Integer
  // fields appear as 0 but presets as 0.0, because floats are written with a decimal point.
  EXPECT_EQ(written(vs::PricingSettings{}),
            R"({"currency_symbol":"","currency_code":"","base_price_per_hour":0,"base_console_price_per_hour":0,)"
            R"("startup_fee":0,"console_startup_fee":0,"member_minimum_enabled":false,)"
            R"("member_minimum_window_minutes":0,"member_price_per_hour":0,"rounding":0,"fraction_digits":0,)"
            R"("calculate_by_minutes":false,"vat":0,"presets":[0.0,0.0,0.0,0.0,0.0],"enable_presets":false,)"
            R"("use_amount_presets":false,"use_prepaid_default":false,"groups":[],"print_pricing_enabled":false,)"
            R"("color_print_price_per_page":0,"bw_print_price_per_page":0,"usb_copy_pricing_enabled":false,)"
            R"("usb_copy_price_per_mb":0,"usb_copy_round_mb":0,"ai_chat_enabled":false,)"
            R"("ai_chat_margin_percent":0,"equipment_rules":[],"equipment_items":[]})");
}

TEST(SettingsPricing, JsonValueFormListsKeysAlphabetically) {
  auto const text = written_as_value(vs::PricingSettings{});
  // rfind with start position 0 can match only at the very beginning, which makes it a prefix
  // test. The closing brace in the next pattern likewise proves that vat is the last key.
  EXPECT_EQ(text.rfind(R"({"ai_chat_enabled":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("vat":0})"), std::string::npos) << text;
}

TEST(SettingsPricing, MissingKeysTakeTheirOwnValues) {
  // An empty array counts as a section with every position missing, and unknown keys such as
  // hourly_rate are skipped without an error. A vat of 0 equals its missing-key value, so all four
  // texts give the same struct.
  for (char const* text : {"{}", "[]", R"({"vat":0})", R"({"hourly_rate":500,"currency_left":true})"}) {
    auto const p = decode<vs::PricingSettings>(text);
    ASSERT_TRUE(p) << text << ": " << p.error();
    EXPECT_EQ(*p, absent_key_form()) << text;
  }
}

TEST(SettingsPricing, RoundTripsEveryField) {
  vs::PricingSettings p;
  p.currency_symbol = "₺";
  p.currency_code = "TRY";
  p.base_price_per_hour = 1500;
  p.base_console_price_per_hour = 3000;
  p.startup_fee = 200;
  p.console_startup_fee = 250;
  p.member_minimum_enabled = true;
  // 45 differs from both 0 and the missing-key value 60, so a lost key would show up in the
  // comparison.
  p.member_minimum_window_minutes = 45;
  p.member_price_per_hour = 1200;
  p.rounding = 50;
  p.fraction_digits = 2;
  p.calculate_by_minutes = true;
  // Survives because vat is written as a JSON integer, and integers are kept even when negative; a
  // negative float or string would read as 0.
  p.vat = -3;
  p.presets = {15.0f, 30.5f, 0.1f, 90.0f, 120.0f};
  p.enable_presets = true;
  p.use_amount_presets = true;
  p.use_prepaid_default = true;
  // Mixes empty overrides with a fee of 0 and a rounding of -5, so the trip fails if null and 0
  // are merged or the sign is lost.
  p.groups = {vs::PricingGroup{"standard", "Standard", 0, true, 10, std::nullopt, 0, -5, std::nullopt}};
  p.print_pricing_enabled = true;
  p.color_print_price_per_page = 100;
  p.bw_print_price_per_page = 25;
  p.usb_copy_pricing_enabled = true;
  p.usb_copy_price_per_mb = 7;
  p.usb_copy_round_mb = 10;
  // False and 0 are the values at risk here: if the writer left these keys out, reading would turn
  // them into true and 30.
  p.ai_chat_enabled = false;
  p.ai_chat_margin_percent = 0;
  p.equipment_rules = {vs::EquipmentPricingRule{"", "Pad", "PS5", "controller", 0, 2, vs::EquipmentChargeMode::Flat, 300}};
  p.equipment_items = {vs::EquipmentItem{"pad", "Pad", "controller", {{vs::EquipmentDeviceKind::Pc, "vip"}}, 1, 4,
                                         vs::EquipmentChargeMode::Hourly, 500}};
  EXPECT_TRUE(settings_test::round_trips(p)) << written(p);
  // The default struct holds a window of 0, not 60, so it comes back equal only because the writer
  // emits keys that hold zero or false.
  EXPECT_TRUE(settings_test::round_trips(vs::PricingSettings{}));
}

TEST(SettingsPricing, VatReadsAnyValueAsWholePercent) {
  struct Case {
    char const* vat;
    std::int64_t expected;
  };
  // JSON integers are kept as they are, down to the 64-bit minimum, and those above the maximum
  // are clamped. Fractions round half up, so 2.5 gives 3, which rules out rounding to even.
  // Negative floats give 0, even -3.0, while the integer -3 stays. Strings are trimmed, including
  // Unicode spaces, then read as decimal numbers: " 7.5 " becomes 7.5 and then 8. Text that is not
  // a complete finite number, such as "18%" or "1e", gives 0, as do null, booleans, arrays and
  // objects.
  Case const cases[] = {
      {"18", 18},          {"18.4", 18},        {"18.49", 18},       {"18.5", 19},
      {"2.5", 3},          {"0.5", 1},          {"-3", -3},          {"-3.0", 0},
      {"-2.5", 0},         {"-0.4", 0},         {R"("20")", 20},     {R"("18")", 18},
      {R"(" 18 ")", 18},   {R"(" 7.5 ")", 8},   {R"("1e1")", 10},    {R"("1.84e1")", 18},
      {R"("18.5")", 19},   {R"("-3")", 0},      {R"("18%")", 0},     {R"("1,5")", 0},
      {R"("abc")", 0},     {R"("")", 0},        {R"("inf")", 0},     {R"("NaN")", 0},
      {R"("-Infinity")", 0}, {R"("0x10")", 0},  {R"("1 0")", 0},     {R"(".")", 0},
      {R"("+.5")", 1},     {R"("5.")", 5},      {R"("1e")", 0},      {"null", 0},
      {"true", 0},         {"false", 0},        {"[]", 0},           {"{}", 0},
      {"1e19", I64_MAX},   {"1e30", I64_MAX},   {"18446744073709551615", I64_MAX},
      {"9223372036854775807", I64_MAX},         {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {R"("\u00a018\u3000")", 18},
  };
  for (auto const& c : cases) {
    // The case text is spliced in as raw JSON, which is why string cases carry their own quotes.
    auto const p = decode<vs::PricingSettings>(std::string(R"({"vat":)") + c.vat + "}");
    ASSERT_TRUE(p) << c.vat << ": " << p.error();
    EXPECT_EQ(p->vat, c.expected) << c.vat;
    // The same text also goes straight to the conversion function, so the section reader and the
    // function cannot drift apart.
    EXPECT_EQ(vs::deserialize_percent_int(settings_test::jc::Json::parse(c.vat)), c.expected) << c.vat;
  }
  // Written back, the value is an integer and reads back unchanged.
  auto const p = decode<vs::PricingSettings>(R"({"vat":"18.5"})");
  // The comma in the pattern matters: it rules out 19.0 and longer numbers such as 190.
  EXPECT_NE(written(*p).find(R"("vat":19,)"), std::string::npos);
}

TEST(SettingsPricing, PresetsAreFiveFloatsWrittenWithAPoint) {
  // Whole numbers are accepted for the float elements, but they come back out with a point, 10 as
  // 10.0.
  auto const p = decode<vs::PricingSettings>(R"({"presets":[10,20.5,30,40,50]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->presets, (std::array<float, 5>{10.0f, 20.5f, 30.0f, 40.0f, 50.0f}));
  EXPECT_NE(written(*p).find(R"("presets":[10.0,20.5,30.0,40.0,50.0])"), std::string::npos);

  // 0.1 has no exact float form. Widening it to double before printing would give
  // 0.10000000149011612, so this requires the shortest text that still identifies the float.
  auto const tenth = decode<vs::PricingSettings>(R"({"presets":[0.1,0,0,0,1e-3]})");
  ASSERT_TRUE(tenth);
  EXPECT_NE(written(*tenth).find(R"("presets":[0.1,0.0,0.0,0.0,0.001])"), std::string::npos);
}

TEST(SettingsPricing, ControllerRulesIsReadAsEquipmentRules) {
  // controller_rules is accepted on input only. The rule omits most of its keys, which shows that
  // they are optional, and item_id is then written as an empty string.
  auto const p = decode<vs::PricingSettings>(R"({"controller_rules":[{"console_type":"PS5","price_minor":300}]})");
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->equipment_rules.size(), 1u);
  EXPECT_EQ(p->equipment_rules[0].console_type, "PS5");
  EXPECT_EQ(p->equipment_rules[0].price_minor, 300);
  auto const text = written(*p);
  EXPECT_EQ(text.find("controller_rules"), std::string::npos);
  EXPECT_NE(text.find(R"("equipment_rules":[{"item_id":"")"), std::string::npos);
}

TEST(SettingsPricing, ArrayFormTakesFieldsByPosition) {
  auto const p = decode<vs::PricingSettings>(R"(["$","USD",500])");
  ASSERT_TRUE(p) << p.error();
  // Positions past the end of the array behave like missing keys, so the tail has 60, true and 30
  // and not the zeros of a default struct.
  auto expected = absent_key_form();
  expected.currency_symbol = "$";
  expected.currency_code = "USD";
  expected.base_price_per_hour = 500;
  EXPECT_EQ(*p, expected);

  // All 28 positions: vat and presets keep their own reading rules there.
  auto const full = decode<vs::PricingSettings>(
      R"(["","",1,2,3,4,true,5,6,7,2,true,"18.5",[1,2,3,4,5],true,true,true,[],true,8,9,true,10,11,false,12,[],[]])");
  ASSERT_TRUE(full) << full.error();
  // vat is the 13th element. The string "18.5" becomes 19 there, just as it does under its key.
  EXPECT_EQ(full->vat, 19);
  // 12 and the false before it are elements 26 and 25. Both differ from the missing-key values 30
  // and true, so they must have come from the array.
  EXPECT_EQ(full->ai_chat_margin_percent, 12);
  EXPECT_FALSE(full->ai_chat_enabled);
}

TEST(SettingsPricing, InvalidValuesFailWithTheReadersText) {
  // Both arrays have 29 elements, one more than the struct has fields. The second also has 0.5 in
  // third place, and its expected error is about that value: elements are checked as they are
  // read, before the surplus is noticed.
  std::string const many(R"(["","",0,0,0,0,false,60,0,0,0,false,0,[0,0,0,0,0],false,false,false,[],false,0,0,false,0,0,true,30,[],[],1])");
  std::string const many_bad_head(R"(["","",0.5,0,0,0,false,60,0,0,0,false,0,[0,0,0,0,0],false,false,false,[],false,0,0,false,0,0,true,30,[],[],1])");
  // Apart from vat, numbers are strict: 1.5e3 is refused for an integer field although it equals
  // 1500, and 4294967296 is one above the u32 maximum. The six presets with a string in second
  // place report the string, not the length. Giving both equipment_rules and controller_rules is a
  // duplicate, since both keys fill one field.
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct PricingSettings"},
      {"5", "invalid type: integer `5`, expected struct PricingSettings"},
      {R"({"fraction_digits":300})", "invalid value: integer `300`, expected u8"},
      {R"({"fraction_digits":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"base_price_per_hour":1500.5})", "invalid type: floating point `1500.5`, expected i64"},
      {R"({"base_price_per_hour":1.5e3})", "invalid type: floating point `1500.0`, expected i64"},
      {R"({"base_price_per_hour":"1500"})", "invalid type: string \"1500\", expected i64"},
      {R"({"rounding":null})", "invalid type: null, expected i64"},
      {R"({"member_minimum_window_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"enable_presets":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"currency_symbol":null})", "invalid type: null, expected a string"},
      {R"({"presets":[10,20,30]})", "invalid length 3, expected an array of length 5"},
      {R"({"presets":[1,2,3,4,5,6]})", "invalid length 6, expected fewer elements in array"},
      {R"({"presets":[1,"2",3,4,5,6]})", "invalid type: string \"2\", expected f32"},
      {R"({"presets":null})", "invalid type: null, expected an array of length 5"},
      {R"({"groups":{}})", "invalid type: map, expected a sequence"},
      {R"({"groups":[{"id":"a","name":"A"}]})", "missing field `base_hourly_price`"},
      {R"({"equipment_rules":[],"controller_rules":[]})", "duplicate field `equipment_rules`"},
      {R"({"equipment_items":["controller"]})", "invalid type: string \"controller\", expected struct EquipmentItem"},
      {many.c_str(), "invalid length 29, expected fewer elements in array"},
      {many_bad_head.c_str(), "invalid type: floating point `0.5`, expected i64"},
  };
  for (auto const& c : cases) {
    auto const p = decode<vs::PricingSettings>(c.input);
    ASSERT_FALSE(p) << c.input;
    EXPECT_EQ(p.error(), c.error) << c.input;
  }
}

TEST(SettingsPricing, GroupReadsRequiredKeysAndOptionalOverrides) {
  auto const g = decode<vs::PricingGroup>(R"({"id":"vip","name":"VIP","base_hourly_price":2500,"extra":1})");
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(*g, group("vip", "VIP", 2500));
  // The unknown key extra is dropped, and empty overrides are written as null instead of being
  // left out.
  EXPECT_EQ(written(*g),
            R"({"id":"vip","name":"VIP","base_hourly_price":2500,"locked":false,"startup_fee":null,)"
            R"("base_console_price_per_hour":null,"console_startup_fee":null,"rounding":null,)"
            R"("member_price_per_hour":null})");

  // An override of null means no value, while 0 is a real fee. Code that treats 0 as unset would
  // lose this difference.
  auto const null_fee = decode<vs::PricingGroup>(R"({"id":"a","name":"A","base_hourly_price":0,"startup_fee":null})");
  auto const zero_fee = decode<vs::PricingGroup>(R"({"id":"a","name":"A","base_hourly_price":0,"startup_fee":0})");
  ASSERT_TRUE(null_fee && zero_fee);
  EXPECT_FALSE(null_fee->startup_fee.has_value());
  EXPECT_EQ(zero_fee->startup_fee, 0);

  // Three elements are enough because the required fields come first in the declaration; the six
  // after them may be missing.
  auto const three = decode<vs::PricingGroup>(R"(["g1","Group one",300])");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(*three, group("g1", "Group one", 300));

  // The five overrides get different numbers, so two swapped positions cannot go unnoticed.
  auto const nine = decode<vs::PricingGroup>(R"(["g1","G",300,true,1,2,3,4,5])");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(*nine, (vs::PricingGroup{"g1", "G", 300, true, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(settings_test::round_trips(*nine));
}

TEST(SettingsPricing, GroupErrors) {
  // With several required keys missing, the first in declaration order is named: an object holding
  // only the price reports id, not name. A short array reports its length instead. Null is fine
  // for an override but not for locked, and rounding does not accept numeric strings the way vat
  // does.
  settings_test::ErrorCase const cases[] = {
      {R"({"name":"A","base_hourly_price":1})", "missing field `id`"},
      {R"({"base_hourly_price":1})", "missing field `id`"},
      {R"({"id":"a","base_hourly_price":1})", "missing field `name`"},
      {R"({"id":"a","name":"A","startup_fee":1,"rounding":1})", "missing field `base_hourly_price`"},
      {R"({"id":"a","name":"A","base_hourly_price":null})", "invalid type: null, expected i64"},
      {R"({"id":"a","name":"A","base_hourly_price":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"a","name":"A","base_hourly_price":1,"locked":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"a","name":"A","base_hourly_price":1,"rounding":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"id":5,"name":"A","base_hourly_price":1})", "invalid type: integer `5`, expected a string"},
      {R"(["g1","G"])", "invalid length 2, expected struct PricingGroup with 9 elements"},
      {R"(["g1","G",1,false,null,null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
      {R"("standard")", "invalid type: string \"standard\", expected struct PricingGroup"},
  };
  for (auto const& c : cases) {
    auto const g = decode<vs::PricingGroup>(c.input);
    ASSERT_FALSE(g) << c.input;
    EXPECT_EQ(g.error(), c.error) << c.input;
  }
}
