#include "veradazud_types/types/settings/member_cards.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

TEST(SettingsMemberCards, DefaultAllowsAnyCardAndIsWrittenInOrder) {
  EXPECT_EQ(written(vs::MemberCardSettings{}), R"({"enabled":false,"mode":"any_card","staff_login":false})");
  for (char const* text : {"{}", "[]"}) {
    auto const m = decode<vs::MemberCardSettings>(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(*m, vs::MemberCardSettings{}) << text;
  }
  auto const only = decode<vs::MemberCardSettings>(R"({"enabled":true,"Mode":"stock_only"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, (vs::MemberCardSettings{true, vs::MemberCardMode::AnyCard, false}));
}

TEST(SettingsMemberCards, ReadsModesAndArrays) {
  struct Case {
    char const* input;
    vs::MemberCardSettings expected;
  };
  Case const cases[] = {
      {R"({"mode":"stock_only"})", {false, vs::MemberCardMode::StockOnly, false}},
      {R"({"mode":{"stock_only":null}})", {false, vs::MemberCardMode::StockOnly, false}},
      {"[true]", {true, vs::MemberCardMode::AnyCard, false}},
      {R"([true,"stock_only",true])", {true, vs::MemberCardMode::StockOnly, true}},
  };
  for (auto const& c : cases) {
    auto const m = decode<vs::MemberCardSettings>(c.input);
    ASSERT_TRUE(m) << c.input << ": " << m.error();
    EXPECT_EQ(*m, c.expected) << c.input;
    EXPECT_TRUE(settings_test::round_trips(*m));
  }
  EXPECT_EQ(written(cases[1].expected), R"({"enabled":false,"mode":"stock_only","staff_login":false})");
}

TEST(SettingsMemberCards, InvalidValuesFailWithTheReadersText) {
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct MemberCardSettings"},
      {R"({"mode":"Stock_only"})", "unknown variant `Stock_only`, expected `stock_only` or `any_card`"},
      {R"({"mode":"stock-only"})", "unknown variant `stock-only`, expected `stock_only` or `any_card`"},
      {R"({"mode":""})", "unknown variant ``, expected `stock_only` or `any_card`"},
      {R"({"mode":null})", "invalid type: null, expected string or map"},
      {R"({"mode":{"stock_only":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"([true,"any_card",false,true])", "invalid length 4, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const r = decode<vs::MemberCardSettings>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}
