/*
 * Checks how a pricing scheme with its eight colour tiers is read from JSON and written back.
 * Small helpers assemble the input text: TIER is one valid tier, colors_with repeats a tier under
 * all eight keys, and scheme_with_colors wraps the result in a scheme. Since the helpers take any
 * text, the error test uses them to place a bad value at a chosen depth. Reading accepts objects
 * and arrays and lets the member values be absent, while writing spells out every key.
 */
#include "veradazud_types/types/settings/pricing_scheme.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

namespace {

// Leaves out member_multiplier on purpose, so each test using it also covers a tier without that
// key.
constexpr char const* TIER = R"({"enabled":true,"name":"","multiplier":1.0,"area_bits":""})";

// Takes raw JSON text and does not check it, so null or a malformed tier can be passed in as well.
// All eight keys are needed, since a missing colour is an error.
std::string colors_with(std::string const& tier) {
  std::string s = "{";
  for (char const* key : {"blue", "orange", "red", "green", "teal", "gray", "cyan", "emerald"}) {
    // The text starts as a lone brace, so a size above 1 means that a tier has already been added
    // and a comma is due.
    if (s.size() > 1) s += ",";
    s += std::string("\"") + key + "\":" + tier;
  }
  return s + "}";
}

// Omits member_enabled, which then reads as false.
std::string scheme_with_colors(std::string const& colors) {
  return R"({"enabled":true,"labels_enabled":false,"colors":)" + colors + "}";
}

}  // namespace

TEST(SettingsPricingScheme, DefaultHasEveryTierOffAndIsWrittenInFull) {
  constexpr char const* OFF = R"({"enabled":false,"name":"","multiplier":0.0,"area_bits":"","member_multiplier":null})";
  // Two char pointers cannot be added, so OFF is made a std::string here; the additions after it
  // then work on strings.
  std::string const expected = R"({"enabled":false,"labels_enabled":false,"colors":{"blue":)" + std::string(OFF) +
                               R"(,"orange":)" + OFF + R"(,"red":)" + OFF + R"(,"green":)" + OFF + R"(,"teal":)" +
                               OFF + R"(,"gray":)" + OFF + R"(,"cyan":)" + OFF + R"(,"emerald":)" + OFF +
                               R"(},"member_enabled":false})";
  // The comparison covers the whole text, so it also fixes the order of the colours and that a
  // zero multiplier is written as 0.0.
  EXPECT_EQ(written(vs::PricingScheme{}), expected);
  EXPECT_TRUE(settings_test::round_trips(vs::PricingScheme{}));
}

TEST(SettingsPricingScheme, ReadsObjectFormWithOptionalMemberKeys) {
  auto const s = decode<vs::PricingScheme>(scheme_with_colors(colors_with(TIER)));
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->enabled);
  EXPECT_FALSE(s->member_enabled);
  EXPECT_TRUE(s->colors.emerald.enabled);
  EXPECT_EQ(s->colors.blue.multiplier, 1.0);
  EXPECT_FALSE(s->colors.blue.member_multiplier.has_value());
  // Written back, the missing member values are written out.
  EXPECT_NE(written(*s).find(R"("area_bits":"","member_multiplier":null})"), std::string::npos);
  EXPECT_NE(written(*s).find(R"(,"member_enabled":false})"), std::string::npos);
}

TEST(SettingsPricingScheme, RoundTripsEveryValue) {
  vs::PricingScheme s;
  s.enabled = true;
  s.labels_enabled = true;
  s.member_enabled = true;
  // Names, area texts and multipliers are kept as they are, without a check of their content:
  // "zz+F" and negative multipliers pass. The tiers not set here stay at their defaults. The
  // values include both a set and an empty member_multiplier.
  s.colors.blue = {true, "Evening", 1.5, "0000fc0000fc0000fc0000fc0000fc000000000000", 0.75};
  s.colors.orange = {false, "Night", -1.0, "zz+F", std::nullopt};
  s.colors.emerald = {true, "Ümlaut \"quoted\"", 0.1, "", -1.0};
  EXPECT_TRUE(settings_test::round_trips(s)) << written(s);
  EXPECT_NE(written(s).find(R"("multiplier":1.5,)"), std::string::npos);
  EXPECT_NE(written(s).find(R"("multiplier":0.1,)"), std::string::npos);
}

TEST(SettingsPricingScheme, TiersReadAsArraysAndMultipliersFromIntegers) {
  // Four elements are enough, because the fifth, member_multiplier, is optional.
  auto const tier = decode<vs::PricingItem>(R"([true,"Peak",1.5,"ff"])");
  ASSERT_TRUE(tier) << tier.error();
  EXPECT_EQ(*tier, (vs::PricingItem{true, "Peak", 1.5, "ff", std::nullopt}));

  // An integer is accepted for a multiplier and becomes a double, so 2 is written back as 2.0. The
  // unknown key x is ignored.
  auto const integer = decode<vs::PricingItem>(R"({"enabled":true,"name":"","multiplier":2,"area_bits":"","x":1})");
  ASSERT_TRUE(integer) << integer.error();
  EXPECT_EQ(integer->multiplier, 2.0);
  EXPECT_NE(written(*integer).find(R"("multiplier":2.0)"), std::string::npos);

  std::string array_of_eight = "[";
  for (int i = 0; i < 8; ++i) array_of_eight += std::string(i ? "," : "") + TIER;
  array_of_eight += "]";
  // The eight colours may also come as an array. All tiers are equal here, so the comparison with
  // the keyed form does not depend on which position belongs to which colour.
  auto const by_position = decode<vs::PricingScheme>(scheme_with_colors(array_of_eight));
  auto const by_key = decode<vs::PricingScheme>(scheme_with_colors(colors_with(TIER)));
  ASSERT_TRUE(by_position && by_key);
  EXPECT_EQ(*by_position, *by_key);

  // At scheme level the last element, member_enabled, is the one that may be missing.
  auto const three = decode<vs::PricingScheme>("[true,true," + colors_with(TIER) + "]");
  ASSERT_TRUE(three) << three.error();
  EXPECT_FALSE(three->member_enabled);
  auto const four = decode<vs::PricingScheme>("[false,false," + colors_with(TIER) + ",true]");
  ASSERT_TRUE(four) << four.error();
  EXPECT_TRUE(four->member_enabled);
}

TEST(SettingsPricingScheme, InvalidValuesFailWithTheReadersText) {
  std::string seven = "[";
  for (int i = 0; i < 7; ++i) seven += std::string(i ? "," : "") + TIER;
  // Built before the closing bracket is added to seven below; with the lines swapped, the text
  // would no longer be a single array.
  std::string const nine = seven + "," + TIER + "," + TIER + "]";
  seven += "]";
  std::string const no_area = R"({"enabled":true,"name":"","multiplier":1.0})";
  std::string const text_multiplier = R"({"enabled":true,"name":"","multiplier":"1.5","area_bits":""})";
  // Null would be accepted for member_multiplier, so text is used to make it fail.
  std::string const null_member = R"({"enabled":true,"name":"","multiplier":1,"area_bits":"","member_multiplier":"x"})";

  struct Case {
    // Holds its own text, since most inputs are joined at run time and a pointer to such a
    // temporary would dangle.
    std::string input;
    char const* error;
  };
  // Missing keys are reported in declaration order, so an empty colors object names blue. The
  // counts in the length messages include optional elements: three tier elements fail with "5
  // elements" although four would do, and a scheme needs three although the text says 4.
  Case const cases[] = {
      {"null", "invalid type: null, expected struct PricingScheme"},
      {R"({"labels_enabled":false,"colors":)" + colors_with(TIER) + "}", "missing field `enabled`"},
      {R"({"enabled":true,"colors":)" + colors_with(TIER) + "}", "missing field `labels_enabled`"},
      {R"({"enabled":true,"labels_enabled":true})", "missing field `colors`"},
      {R"({"enabled":null,"labels_enabled":true,"colors":)" + colors_with(TIER) + "}",
       "invalid type: null, expected a boolean"},
      {scheme_with_colors("null"), "invalid type: null, expected struct PricingColors"},
      {scheme_with_colors("{}"), "missing field `blue`"},
      {scheme_with_colors(seven), "invalid length 7, expected struct PricingColors with 8 elements"},
      {scheme_with_colors(nine), "invalid length 9, expected fewer elements in array"},
      {scheme_with_colors(colors_with("null")), "invalid type: null, expected struct PricingItem"},
      {scheme_with_colors(colors_with("\"teal\"")), "invalid type: string \"teal\", expected struct PricingItem"},
      {scheme_with_colors(colors_with(no_area)), "missing field `area_bits`"},
      {scheme_with_colors(colors_with(text_multiplier)), "invalid type: string \"1.5\", expected f64"},
      {scheme_with_colors(colors_with(null_member)), "invalid type: string \"x\", expected f64"},
      {scheme_with_colors(colors_with("[true,\"\",1]")), "invalid length 3, expected struct PricingItem with 5 elements"},
      {scheme_with_colors(colors_with("[true,\"\",1,\"\",null,1]")), "invalid length 6, expected fewer elements in array"},
      {"[true]", "invalid length 1, expected struct PricingScheme with 4 elements"},
  };
  for (auto const& c : cases) {
    auto const s = decode<vs::PricingScheme>(c.input);
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error(), c.error) << c.input;
  }
}

TEST(SettingsPricingScheme, JsonValueFormSortsTierKeys) {
  // The default tier has the same contents as in the text form, but the keys come out
  // alphabetically, so area_bits leads instead of enabled.
  auto const text = settings_test::written_as_value(vs::PricingItem{});
  EXPECT_EQ(text, R"({"area_bits":"","enabled":false,"member_multiplier":null,"multiplier":0.0,"name":""})");
}
