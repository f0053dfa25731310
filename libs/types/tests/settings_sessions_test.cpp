/*
 * Checks how the session settings are read from and written to JSON, with a fresh record or text
 * in each test and no state shared between them. Text goes through decode, which yields either a
 * record or an error text, and written turns a record back into compact JSON. The tests start from
 * the default text, go on to round trips and the accepted spellings of a value, and end with a
 * table of refused inputs. A new field must be added to the default text, the round trip and the
 * array forms together, because those depend on the number and order of the fields.
 */
#include "veradazud_types/types/settings/sessions.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

namespace {

// The adjacent literals join into one compact text without white space. The comparison with it is
// exact, so a changed default, a renamed key or a moved field shows up as a difference.
constexpr char const* DEFAULT_TEXT =
    R"({"enable_pc_postpaid":true,"enable_console_postpaid":true,"dbl_click_login_logout":true,)"
    R"("dbl_click_unlimited":false,"prepaid_pricing_mode":"lock_at_purchase","enable_member_postpaid":false,)"
    R"("enable_member_postpaid_empty_login":false,"enable_member_cafeteria_wallet_pay":false,)"
    R"("enable_member_order_wallet_pay":true,"enable_prepaid_order_time_pay":true,"cancel_limit_minutes":10})";

}  // namespace

TEST(SettingsSessions, DefaultIsWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(written(vs::SessionSettings{}), DEFAULT_TEXT);
}

TEST(SettingsSessions, EmptyObjectAndEmptyArrayReadAsTheDefault) {
  // An object without keys and an array without values both leave each field at its default, so a
  // stored section may be empty in either form.
  for (char const* text : {"{}", "[]"}) {
    auto const s = decode<vs::SessionSettings>(text);
    ASSERT_TRUE(s) << text << ": " << s.error();
    EXPECT_EQ(*s, vs::SessionSettings{}) << text;
    EXPECT_EQ(s->cancel_limit_minutes, 10u);
  }
}

// Each field gets a value other than its default. A key lost in writing or reading would come back
// as the default and break the equality, which a record of defaults could not reveal.
TEST(SettingsSessions, RoundTripsEveryValue) {
  vs::SessionSettings s;
  s.enable_pc_postpaid = false;
  s.enable_console_postpaid = false;
  s.dbl_click_login_logout = false;
  s.dbl_click_unlimited = true;
  s.prepaid_pricing_mode = vs::PrepaidPricingMode::LiveSchedule;
  s.enable_member_postpaid = true;
  s.enable_member_postpaid_empty_login = true;
  s.enable_member_cafeteria_wallet_pay = true;
  s.enable_member_order_wallet_pay = false;
  s.enable_prepaid_order_time_pay = false;
  // Zero is a real limit here, distinct from both the default of 10 and the empty optional tested
  // below.
  s.cancel_limit_minutes = 0;
  EXPECT_TRUE(settings_test::round_trips(s));

  s.cancel_limit_minutes.reset();  // no limit is written as null and survives
  // If the key were left out instead of written as null, the record would read back with the
  // default of 10 minutes and the missing limit would be lost.
  EXPECT_NE(written(s).find(R"("cancel_limit_minutes":null)"), std::string::npos);
  EXPECT_TRUE(settings_test::round_trips(s));
}

// The field has three readings: a number is the limit, null empties the optional, and a missing
// key gives 10. The last is checked with the empty object and array above.
TEST(SettingsSessions, CancelLimitNullMeansNoLimitWhileAbsentMeansTen) {
  auto const with_null = decode<vs::SessionSettings>(R"({"cancel_limit_minutes":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->cancel_limit_minutes.has_value());

  // 4294967295 is the largest 32-bit unsigned value and is kept as it is. One more, 4294967296, is
  // refused in the error table below.
  auto const max = decode<vs::SessionSettings>(R"({"cancel_limit_minutes":4294967295})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->cancel_limit_minutes, 4294967295u);
}

// A mode may be given as its name or as an object whose single key is the name and whose value is
// null. Both must lead to the same enum value.
TEST(SettingsSessions, PrepaidModeReadsNameOrOneMemberObject) {
  struct Case {
    char const* input;
    vs::PrepaidPricingMode mode;
  };
  Case const cases[] = {
      {R"({"prepaid_pricing_mode":"live_schedule"})", vs::PrepaidPricingMode::LiveSchedule},
      {R"({"prepaid_pricing_mode":{"live_schedule":null}})", vs::PrepaidPricingMode::LiveSchedule},
      {R"({"prepaid_pricing_mode":"lock_at_purchase"})", vs::PrepaidPricingMode::LockAtPurchase},
  };
  for (auto const& c : cases) {
    auto const s = decode<vs::SessionSettings>(c.input);
    ASSERT_TRUE(s) << c.input << ": " << s.error();
    EXPECT_EQ(s->prepaid_pricing_mode, c.mode) << c.input;
  }
  // The object form is written back as the plain name.
  auto const s = decode<vs::SessionSettings>(R"({"prepaid_pricing_mode":{"live_schedule":null}})");
  EXPECT_NE(written(*s).find(R"("prepaid_pricing_mode":"live_schedule")"), std::string::npos);
}

// Keys match by exact case, so "Enable_pc_postpaid":false is just another unknown key and the real
// field stays true. The known key at the end shows that reading goes on correctly after nested
// values have been skipped.
TEST(SettingsSessions, UnknownKeysAreSkippedWhateverTheirValue) {
  auto const s = decode<vs::SessionSettings>(
      R"({"Enable_pc_postpaid":false,"extra":[1,{"a":null}],"other":{"x":1},"dbl_click_unlimited":true})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->enable_pc_postpaid);
  EXPECT_TRUE(s->dbl_click_unlimited);
  EXPECT_EQ(written(*s).find("extra"), std::string::npos);
}

TEST(SettingsSessions, ArrayFormTakesValuesByPosition) {
  // One value fills the first field only; the fields without a value keep their defaults.
  auto const s = decode<vs::SessionSettings>("[false]");
  ASSERT_TRUE(s) << s.error();
  vs::SessionSettings expected;
  expected.enable_pc_postpaid = false;
  EXPECT_EQ(*s, expected);

  // Eleven values for eleven fields, in the key order of DEFAULT_TEXT: the fifth is the pricing
  // mode and the last, null, means no limit.
  auto const full = decode<vs::SessionSettings>(
      R"([true,false,true,true,"live_schedule",true,true,true,false,false,null])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->prepaid_pricing_mode, vs::PrepaidPricingMode::LiveSchedule);
  EXPECT_FALSE(full->cancel_limit_minutes.has_value());
}

TEST(SettingsSessions, InvalidValuesFailWithTheReadersText) {
  // The texts are compared whole. A wrong JSON kind gives "invalid type", while an integer outside
  // the range gives "invalid value": 2.5 falls under the first, -1 and 4294967296 under the
  // second. The last case has twelve values for eleven fields and is refused for its length.
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct SessionSettings"},
      {"true", "invalid type: boolean `true`, expected struct SessionSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct SessionSettings"},
      {R"({"enable_pc_postpaid":null})", "invalid type: null, expected a boolean"},
      {R"({"enable_pc_postpaid":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enable_pc_postpaid":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"cancel_limit_minutes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"cancel_limit_minutes":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"cancel_limit_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"prepaid_pricing_mode":"LIVE_SCHEDULE"})",
       "unknown variant `LIVE_SCHEDULE`, expected `lock_at_purchase` or `live_schedule`"},
      {R"({"prepaid_pricing_mode":null})", "invalid type: null, expected string or map"},
      {R"({"prepaid_pricing_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"prepaid_pricing_mode":{"live_schedule":null,"lock_at_purchase":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"prepaid_pricing_mode":{"live_schedule":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"prepaid_pricing_mode":{"Live":null}})",
       "unknown variant `Live`, expected `lock_at_purchase` or `live_schedule`"},
      {"[true,true,true,true,\"live_schedule\",true,true,true,true,true,1,true]",
       "invalid length 12, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const s = decode<vs::SessionSettings>(c.input);
    // Stops the test when a text is accepted by mistake, so that error() is not asked of a result
    // that holds a record.
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error(), c.error) << c.input;
  }
}
