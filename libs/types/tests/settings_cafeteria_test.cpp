#include "veradazud_types/types/settings/cafeteria.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

TEST(SettingsCafeteria, DefaultIsWrittenWithEveryKeyInOrder) {
  vs::CafeteriaSettings const d;
  EXPECT_EQ(d.cloud_api_url, vs::DEFAULT_CAFETERIA_CLOUD_API_URL);
  EXPECT_EQ(d.cloud_api_url.rfind("https://", 0), 0u);
  EXPECT_EQ(written(d), R"({"enabled":false,"cloud_api_url":")" + d.cloud_api_url +
                            R"(","auto_print":true,"play_new_order_sound":true,"tipping_enabled":false,)"
                            R"("default_tip_percentage":10.0,"default_tip_label":"","rotate_qr_per_session":false})");
}

TEST(SettingsCafeteria, MissingKeysTakeTheirDefaults) {
  for (char const* text : {"{}", "[]", R"({"Enabled":true,"extra":{"a":[1]}})"}) {
    auto const c = decode<vs::CafeteriaSettings>(text);
    ASSERT_TRUE(c) << text << ": " << c.error();
    EXPECT_EQ(*c, vs::CafeteriaSettings{}) << text;
  }
  auto const only = decode<vs::CafeteriaSettings>(R"({"enabled":true})");
  ASSERT_TRUE(only);
  vs::CafeteriaSettings expected;
  expected.enabled = true;
  EXPECT_EQ(*only, expected);

  auto const first = decode<vs::CafeteriaSettings>("[true]");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, expected);
}

TEST(SettingsCafeteria, RoundTripsAndKeepsTipsUnbounded) {
  struct Case {
    char const* tip;
    double value;
    char const* written;
  };
  Case const cases[] = {{"15", 15.0, "15.0"}, {"-5", -5.0, "-5.0"}, {"250", 250.0, "250.0"}, {"12.5", 12.5, "12.5"}};
  for (auto const& c : cases) {
    auto const r = decode<vs::CafeteriaSettings>(std::string(R"({"default_tip_percentage":)") + c.tip + "}");
    ASSERT_TRUE(r) << c.tip;
    EXPECT_EQ(r->default_tip_percentage, c.value);
    EXPECT_NE(written(*r).find(std::string(R"("default_tip_percentage":)") + c.written + ","), std::string::npos);
  }
  vs::CafeteriaSettings c{true, "", false, false, true, 0.1, "Tip \"10%\"", true};
  EXPECT_TRUE(settings_test::round_trips(c)) << written(c);
}

TEST(SettingsCafeteria, InvalidValuesFailWithTheReadersText) {
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct CafeteriaSettings"},
      {"\"on\"", "invalid type: string \"on\", expected struct CafeteriaSettings"},
      {R"({"auto_print":null})", "invalid type: null, expected a boolean"},
      {R"({"default_tip_label":null})", "invalid type: null, expected a string"},
      {R"({"cloud_api_url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"default_tip_percentage":"15"})", "invalid type: string \"15\", expected f64"},
      {R"({"default_tip_percentage":null})", "invalid type: null, expected f64"},
      {"[false,\"\",true,true,false,10,\"\",false,true]", "invalid length 9, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const r = decode<vs::CafeteriaSettings>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}
