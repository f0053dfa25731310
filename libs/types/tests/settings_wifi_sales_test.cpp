/*
 * Checks the two-field Wi-Fi sales section: its default text, its object and array forms, and the
 * refusal of wrong values. Text is decoded into a record or an error, and accepted records are
 * written and read again. The letter count is limited only by its 8-bit type, so code that uses it
 * can meet any value from 0 to 255.
 */
#include "veradazud_types/types/settings/wifi_sales.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

TEST(SettingsWifiSales, DefaultHasThreeLettersAndIsWrittenInOrder) {
  EXPECT_EQ(written(vs::WifiSalesSettings{}), R"({"network_name":"","code_letters":3})");
  EXPECT_EQ(settings_test::written_as_value(vs::WifiSalesSettings{}), R"({"code_letters":3,"network_name":""})");
  // "ssid" is not a key of this section, so its text is ignored and network_name stays empty.
  for (char const* text : {"{}", "[]", R"({"ssid":"x"})"}) {
    auto const w = decode<vs::WifiSalesSettings>(text);
    ASSERT_TRUE(w) << text;
    EXPECT_EQ(*w, vs::WifiSalesSettings{}) << text;
  }
  auto const one = decode<vs::WifiSalesSettings>(R"(["Cafe"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (vs::WifiSalesSettings{"Cafe", 3}));
}

TEST(SettingsWifiSales, KeepsAnyLetterCountAsWritten) {
  // Zero and 255 are the ends of the 8-bit range; reading applies no narrower one.
  for (int n : {0, 9, 255}) {
    auto const w = decode<vs::WifiSalesSettings>(R"({"network_name":"Café Wi-Fi","code_letters":)" + std::to_string(n) + "}");
    ASSERT_TRUE(w) << n;
    EXPECT_EQ(w->code_letters, n);
    EXPECT_TRUE(settings_test::round_trips(*w));
  }
}

TEST(SettingsWifiSales, InvalidValuesFailWithTheReadersText) {
  // 3.0 is refused although it is a whole number, because the decimal point makes it a floating
  // point value.
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct WifiSalesSettings"},
      {R"({"code_letters":256})", "invalid value: integer `256`, expected u8"},
      {R"({"code_letters":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"code_letters":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"code_letters":"3"})", "invalid type: string \"3\", expected u8"},
      {R"({"code_letters":true})", "invalid type: boolean `true`, expected u8"},
      {R"({"network_name":null})", "invalid type: null, expected a string"},
      {R"(["a",3,1])", "invalid length 3, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const r = decode<vs::WifiSalesSettings>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}
