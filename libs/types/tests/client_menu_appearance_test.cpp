#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_menu/appearance.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
namespace cm = veradazud_types::types::client_menu;

namespace {

template <class T>
veradazud_types::Result<T> read(char const* text) {
  return jc::from_json<T>(jc::Json::parse(text));
}

template <class T>
std::string compact(T const& v) {
  return jc::to_json<jc::OrderedJson>(v).dump();
}

template <class T>
void expect_errors(std::initializer_list<std::pair<char const*, char const*>> cases) {
  for (auto const& [text, error] : cases) {
    auto const r = read<T>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

}  // namespace

TEST(OnlineLayout, RecordDefaultShowsNothingButMissingKeysShowEverything) {
  cm::OnlineLayoutConfig const def;
  EXPECT_FALSE(def.hero_enabled);
  EXPECT_EQ(def.hero_carousel_interval_sec, 0);
  EXPECT_TRUE(def.side_menu_order.empty());
  EXPECT_EQ(def.hero_animation_type, cm::HeroAnimationType::Fade);

  auto const empty = read<cm::OnlineLayoutConfig>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, cm::json_missing_defaults(static_cast<cm::OnlineLayoutConfig const*>(nullptr)));
  EXPECT_TRUE(empty->hero_enabled && empty->hero_carousel_enabled && empty->hero_animation_enabled &&
              empty->show_all_rail && empty->show_pinned_apps_section && empty->show_logout_button);
  EXPECT_EQ(empty->hero_carousel_interval_sec, 8);
  EXPECT_EQ(empty->side_menu_order, cm::default_side_menu_order());

  // The array form gives later fields the same per-key defaults.
  auto const arr = read<cm::OnlineLayoutConfig>(R"(["hero_wide_top","icon_only"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->page_layout_preset, cm::PageLayoutPreset::HeroWideTop);
  EXPECT_EQ(arr->content_presentation, cm::ContentPresentation::IconOnly);
  EXPECT_EQ(arr->hero_carousel_interval_sec, 8);

  // An explicit empty list stays empty; repeats are kept unchanged.
  auto const list = read<cm::OnlineLayoutConfig>(R"({"side_menu_order":[]})");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->side_menu_order.empty());
  auto const rep = read<cm::OnlineLayoutConfig>(R"({"side_menu_order":["links","links"]})");
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->side_menu_order, (std::vector{cm::SideMenuSection::Links, cm::SideMenuSection::Links}));
}

TEST(OnlineLayout, WritesEveryKeyInOrderAndRoundTrips) {
  cm::OnlineLayoutConfig l;
  l.poster_ratio = cm::PosterRatio::Ratio16x9;
  l.card_density = cm::CardDensity::Compact;
  l.hover_effect = cm::HoverEffect::Static;
  l.hero_carousel_interval_sec = 65535;
  l.hero_animation_type = cm::HeroAnimationType::SlideDown;
  l.side_menu_order = {cm::SideMenuSection::Events, cm::SideMenuSection::QuickLaunch};
  l.show_logout_button = true;
  EXPECT_EQ(compact(cm::OnlineLayoutConfig{}),
            R"({"page_layout_preset":"split_classic","content_presentation":"poster_first","cards_flow_mode":"scroll",)"
            R"("poster_ratio":"ratio9x16","card_density":"large","hover_effect":"scale_glow","hero_enabled":false,)"
            R"("hero_carousel_enabled":false,"hero_carousel_interval_sec":0,"hero_animation_enabled":false,)"
            R"("hero_animation_type":"fade","show_all_rail":false,"show_pinned_apps_section":false,)"
            R"("side_menu_order":[],"show_logout_button":false})");
  auto const back = jc::from_json<cm::OnlineLayoutConfig>(jc::to_json(l));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, l);
}

TEST(OnlineLayout, AliasesReadButAreNeverWritten) {
  auto const fade = read<cm::OnlineLayoutConfig>(R"({"hero_animation_type":"scale"})");
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->hero_animation_type, cm::HeroAnimationType::Fade);
  EXPECT_EQ(jc::to_json(fade->hero_animation_type), "fade");
  auto const slide = read<cm::OnlineLayoutConfig>(R"({"hero_animation_type":{"slide":null}})");
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->hero_animation_type, cm::HeroAnimationType::SlideLeft);
  EXPECT_EQ(jc::to_json(slide->hero_animation_type), "slide_left");
}

TEST(OnlineLayout, ReadErrors) {
  expect_errors<cm::OnlineLayoutConfig>({
      {R"(null)", "invalid type: null, expected struct OnlineLayoutConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct OnlineLayoutConfig"},
      {R"({"hero_carousel_interval_sec":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"hero_carousel_interval_sec":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"hero_carousel_interval_sec":8.0})", "invalid type: floating point `8.0`, expected u16"},
      {R"({"hero_enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"cards_flow_mode":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"cards_flow_mode":"Wrap"})", "unknown variant `Wrap`, expected `scroll` or `wrap`"},
      {R"({"card_density":"Compact"})", "unknown variant `Compact`, expected one of `large`, `medium`, `compact`"},
      {R"({"hover_effect":"scale-glow"})", "unknown variant `scale-glow`, expected `scale_glow` or `static`"},
      {R"({"poster_ratio":"ratio_16x9"})",
       "unknown variant `ratio_16x9`, expected one of `ratio9x16`, `ratio2x3`, `ratio16x9`, `ratio4x3`, `ratio3x2`, "
       "`ratio3x4`"},
      {R"({"hero_animation_type":"Fade"})",
       "unknown variant `Fade`, expected one of `none`, `fade`, `scale`, `slide`, `slide_left`, `slide_right`, "
       "`slide_up`, `slide_down`"},
      {R"({"side_menu_order":["quick_launch","games"]})",
       "unknown variant `games`, expected one of `quick_launch`, `announcements`, `events`, `links`"},
      {R"({"card_density":{}})", "invalid value: map, expected map with a single key"},
      {R"({"card_density":{"medium":null,"large":null}})", "invalid value: map, expected map with a single key"},
      {R"({"card_density":{"medium":0}})", "invalid type: integer `0`, expected unit"},
      {R"([0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])", "invalid type: integer `0`, expected string or map"},
      {R"(["split_classic","poster_first","scroll","ratio9x16","large","scale_glow",true,true,8,true,"fade",true,true,[],true,true])",
       "invalid length 16, expected fewer elements in array"},
  });
  auto const one = read<cm::OnlineLayoutConfig>(R"({"card_density":{"medium":null},"layout":5,"Hero_Enabled":false})");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->card_density, cm::CardDensity::Medium);
}

TEST(ClientBackground, DefaultAndObjectForms) {
  EXPECT_EQ(compact(cm::ClientBackground{}),
            R"({"bg_type":"solid","bg_value":"#121218","media_asset_id":null,"media_mime":null,)"
            R"("media_checksum":null,"overlay_opacity":75,"blur":8,"card_opacity":6})");
  auto const r = read<cm::ClientBackground>(
      R"({"bg_type":"","bg_value":"","media_mime":null,"overlay_opacity":0,"blur":255,"card_opacity":6,"blurr":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bg_type, "");
  EXPECT_FALSE(r->media_asset_id || r->media_mime || r->media_checksum);
  EXPECT_EQ(r->blur, 255);

  cm::ClientBackground full;
  full.media_asset_id = "a.webp";
  full.media_mime = "image/webp";
  full.media_checksum = "c";
  auto const back = jc::from_json<cm::ClientBackground>(jc::to_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  auto const arr = read<cm::ClientBackground>(R"(["solid","#000000",null,null,null,1,2,3])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->card_opacity, 3);
}

TEST(ClientBackground, ReadErrors) {
  expect_errors<cm::ClientBackground>({
      {R"({"bg_type":"solid","bg_value":"#1","overlay_opacity":1,"blur":1})", "missing field `card_opacity`"},
      {R"({"bg_type":"solid","overlay_opacity":1,"card_opacity":1})", "missing field `bg_value`"},
      {R"({"bg_type":"s","bg_value":"v","overlay_opacity":256,"blur":1,"card_opacity":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"bg_type":"s","bg_value":"v","overlay_opacity":75.0,"blur":1,"card_opacity":1})",
       "invalid type: floating point `75.0`, expected u8"},
      {R"({"bg_type":"s","bg_value":"v","overlay_opacity":"75","blur":1,"card_opacity":1})",
       "invalid type: string \"75\", expected u8"},
      {R"([])", "invalid length 0, expected struct ClientBackground with 8 elements"},
      {R"(["solid"])", "invalid length 1, expected struct ClientBackground with 8 elements"},
      {R"(["solid","#000000"])", "invalid length 5, expected struct ClientBackground with 8 elements"},
      {R"(["solid","#000000",null,null,null,1,2])", "invalid length 7, expected struct ClientBackground with 8 elements"},
      {R"(["solid","#000000",null,null,null,1,2,3,4])", "invalid length 9, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct ClientBackground"},
  });
}

TEST(ShellOptions, NamesKeepTheirCapitalsAndDefaultsAreNotTheFirstValue) {
  EXPECT_EQ(static_cast<int>(cm::OnlineTheme::Arena), 3);
  EXPECT_EQ(static_cast<int>(cm::OnlineTheme::Blueprint), 21);
  EXPECT_EQ(veradazud_types::record::names_of<cm::OnlineTheme>().size(), 22u);
  auto const theme = jc::from_json<cm::OnlineTheme>(jc::Json("Starport"));
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, cm::OnlineTheme::Starport);

  struct Case { jc::Json in; char const* error; };
  Case const cases[] = {
      {"arena", "unknown variant `arena`, expected one of `NeonArena`, `CrimsonPulse`, `EmeraldDepth`, `Arena`, "
                "`Cinema`, `Prism`, `Tablet`, `SunsetGlow`, `MidnightSilver`, `HoloDeck`, `Starforge`, `Starport`, "
                "`NeonVice`, `Obsidian`, `Mirage`, `Aurora`, `Riptide`, `Voltage`, `Eclipse`, `AmethystSurge`, "
                "`Magma`, `Blueprint`"},
      {" Arena", nullptr},
      {3, "invalid type: integer `3`, expected string or map"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<cm::OnlineTheme>(c.in);
    ASSERT_FALSE(r) << c.in.dump();
    if (c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto const mode = jc::from_json<cm::ClientDisplayMode>(jc::Json("desktop"));
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "unknown variant `desktop`, expected `Game` or `Desktop`");
  auto const style = jc::from_json<cm::TraySessionWindowStyle>(jc::Json::parse(R"({"FullSummary":null})"));
  ASSERT_TRUE(style);
  EXPECT_EQ(*style, cm::TraySessionWindowStyle::FullSummary);
  auto const bad = jc::from_json<cm::TraySessionWindowStyle>(jc::Json("timer_card"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown variant `timer_card`, expected one of `StatusStrip`, `TimerCard`, `FullSummary`");
}

TEST(TimeWarning, EveryKeyIsRequired) {
  EXPECT_EQ(compact(cm::TimeWarningConfig{}), R"({"enabled":true,"minutes":5,"sound":"/sounds/session-end.mp3"})");
  auto const arr = read<cm::TimeWarningConfig>(R"([false,10,""])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, (cm::TimeWarningConfig{false, 10, ""}));
  auto const max = read<cm::TimeWarningConfig>(R"({"enabled":true,"minutes":4294967295,"sound":"x","extra":[1]})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->minutes, 4294967295u);
  expect_errors<cm::TimeWarningConfig>({
      {R"({"enabled":true,"minutes":5})", "missing field `sound`"},
      {R"({"enabled":true})", "missing field `minutes`"},
      {R"({"enabled":true,"minutes":4294967296,"sound":""})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"enabled":true,"minutes":-1,"sound":""})", "invalid value: integer `-1`, expected u32"},
      {R"({"enabled":true,"minutes":5.5,"sound":""})", "invalid type: floating point `5.5`, expected u32"},
      {R"([true,5])", "invalid length 2, expected struct TimeWarningConfig with 3 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct TimeWarningConfig"},
  });
}

TEST(PersistentQr, DefaultPointsAtTheAppPage) {
  cm::PersistentQrConfig const q;
  EXPECT_TRUE(q.enabled);
  EXPECT_TRUE(q.url.ends_with("/app"));
  EXPECT_EQ(compact(q), R"({"enabled":true,"url":")" + q.url + R"("})");
}
