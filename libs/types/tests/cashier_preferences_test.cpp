// One cashier's look of the manager window: read from the preference file's
// text and from the save command's JSON value (object or array), written with
// all sixteen keys in order.

#include <gtest/gtest.h>

#include <string>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/settings/cashier_preferences.hpp"

namespace {

using namespace veradazud_types::types::settings;
namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

constexpr char ALL_NULL[] =
    R"({"theme":null,"expanded_sidebar":null,"scale_factor":null,"monitoring_view":null,"client_card_gap":null,)"
    R"("client_card_scale":null,"client_order_mode":null,"classic_icon_style":null,"console_view":null,)"
    R"("console_icon_style":null,"client_filter":null,"classic_layout":null,"classic_layout_locked":null,)"
    R"("wifi_devices_view":null,"wifi_device_card_scale":null,"home_layout":null})";

std::string compact(CashierPreferences const& p) { return jc::to_json<jc::OrderedJson>(p).dump(); }

// Both readers must agree on success; the tree reader's result is returned.
veradazud_types::Result<CashierPreferences> read_both(std::string const& text) {
  auto const from_text = jt::from_text<CashierPreferences>(text);
  auto const from_tree = jc::from_json<CashierPreferences>(jc::Json::parse(text));
  EXPECT_EQ(static_cast<bool>(from_text), static_cast<bool>(from_tree)) << text;
  if (from_text && from_tree) EXPECT_EQ(*from_text, *from_tree) << text;
  return from_tree;
}

TEST(CashierPreferences, EmptyObjectIsTheDefaultAndWritesSixteenNulls) {
  auto const r = read_both("{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, CashierPreferences{});
  EXPECT_EQ(compact(*r), ALL_NULL);
}

TEST(CashierPreferences, ReadsAsTheRecordSays) {
  struct Case {
    char const* text;
    CashierPreferences expected;
  };
  CashierPreferences dark;
  dark.theme = Theme::Dark;
  CashierPreferences arr;
  arr.expanded_sidebar = true;
  arr.scale_factor = 1.5f;
  CashierPreferences gap;
  gap.client_card_gap = 255;
  CashierPreferences one;
  one.scale_factor = 1.0f;
  CashierPreferences wifi;
  wifi.wifi_devices_view = "grid";
  wifi.wifi_device_card_scale = 1000;
  CashierPreferences layout;
  layout.classic_layout = TileLayout{{"pc-1", TilePosition{1.5f, -2.0f}}};
  CashierPreferences enum_obj;
  enum_obj.classic_icon_style = ClassicIconStyle::Chip;
  Case const cases[] = {
      {R"({"theme":"Dark"})", dark},
      {R"({"theme":"Dark","other":{"a":[1,2]},"more":5})", dark},  // unknown keys skipped
      {"[null,true,1.5]", arr},
      {R"({"client_card_gap":255})", gap},
      {R"({"scale_factor":1})", one},
      {R"({"wifi_devices_view":"grid","wifi_device_card_scale":1000})", wifi},
      {R"({"classic_layout":{"pc-1":{"x":1.5,"y":-2,"z":9}}})", layout},
      {R"({"classic_icon_style":{"Chip":null}})", enum_obj},
      {R"({"theme":null,"client_filter":null})", CashierPreferences{}},
  };
  for (auto const& c : cases) {
    auto const r = read_both(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // A key outside the record does not come back when written.
  EXPECT_EQ(compact(*read_both(R"({"zzz":1})")), ALL_NULL);
  // What reads writes back unchanged.
  EXPECT_EQ(*read_both(compact(wifi)), wifi);
  EXPECT_EQ(*read_both(compact(layout)), layout);
}

TEST(CashierPreferences, RefusedWholeRecords) {
  struct Case {
    char const* text;
    char const* tree_error;  // the JSON-value reader's text (the save command's argument)
  };
  Case const cases[] = {
      {R"({"theme":"Dark","theme":"Dark"})", "duplicate field `theme`"},
      {"[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 17, expected fewer elements in array"},
      {R"({"client_card_gap":256})", nullptr},
      {R"({"client_card_gap":-1})", nullptr},
      {R"({"client_card_scale":1.5})", nullptr},
      {R"({"expanded_sidebar":1})", nullptr},
      {R"({"client_filter":5})", nullptr},
      {R"({"theme":"Purple"})", nullptr},
      {R"({"classic_layout":{"pc-1":{"x":1}}})", nullptr},
      {R"("text")", nullptr},
      {"5", nullptr},
  };
  for (auto const& c : cases) {
    EXPECT_FALSE(jt::from_text<CashierPreferences>(c.text)) << c.text;
    // The JSON value cannot hold a repeated key, so only the text reader sees it.
    if (std::string(c.text).find("\"theme\":\"Dark\",\"theme\"") != std::string::npos) {
      auto const e = jt::from_text<CashierPreferences>(c.text);
      EXPECT_NE(e.error().find(c.tree_error), std::string::npos) << e.error();
      continue;
    }
    auto const r = jc::from_json<CashierPreferences>(jc::Json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    if (c.tree_error) EXPECT_EQ(r.error(), c.tree_error);
  }
  EXPECT_NE(jc::from_json<CashierPreferences>(jc::Json::parse("5")).error().find("struct CashierPreferences"),
            std::string::npos);
}

}  // namespace
