#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_menu/idle_screen.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
namespace cm = veradazud_types::types::client_menu;
namespace rec = veradazud_types::record;

namespace {

template <class T>
veradazud_types::Result<T> read(char const* text) {
  return jc::from_json<T>(jc::Json::parse(text));
}

template <class T>
void expect_errors(std::initializer_list<std::pair<char const*, char const*>> cases) {
  for (auto const& [text, error] : cases) {
    auto const r = read<T>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

constexpr char const* ITEM_REQUIRED = R"("id":"i","asset_id":"a","mime":"image/png","checksum":"c")";

}  // namespace

TEST(IdleScreenConfig, DefaultDiffersFromMissingKeysInEnabledAndMode) {
  cm::IdleScreenConfig const def;
  EXPECT_TRUE(def.enabled);
  EXPECT_EQ(def.mode, cm::IdleScreenMode::Gamer);

  for (char const* text : {"{}", "[]"}) {
    auto const r = read<cm::IdleScreenConfig>(text);
    ASSERT_TRUE(r) << r.error();
    cm::IdleScreenConfig expected = def;
    expected.enabled = false;
    expected.mode = cm::IdleScreenMode::Media;
    EXPECT_EQ(*r, expected) << text;
  }

  auto const colours = read<cm::IdleScreenConfig>(R"({"display_name_color":"#000000"})");
  ASSERT_TRUE(colours);
  EXPECT_EQ(colours->clock_color, "#ffffff");

  // Repeats and "Mix" inside the mix list come back unchanged; an empty list stays empty.
  auto const mix = read<cm::IdleScreenConfig>(R"({"mix_modes":["Mix","Gamer","Gamer"],"mix_interval_secs":0})");
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->mix_modes, (std::vector{cm::IdleScreenMode::Mix, cm::IdleScreenMode::Gamer, cm::IdleScreenMode::Gamer}));
  auto const none = read<cm::IdleScreenConfig>(R"({"mix_modes":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->mix_modes.empty());
}

TEST(IdleScreenConfig, WritesTwelveKeysInOrderAndRoundTrips) {
  auto const text = jc::to_json<jc::OrderedJson>(cm::IdleScreenConfig{}).dump();
  EXPECT_EQ(text,
            R"({"enabled":true,"items":[],"background_color":"#1a1a2e","playback_order":"Sequential",)"
            R"("show_display_name":false,"display_name_color":"#ffffff","show_clock":false,"clock_color":"#ffffff",)"
            R"("mode":"Gamer","gamer":{"slide_duration_secs":8,"transition":"Random","show_description":true,)"
            R"("show_metadata":true,"playback_order":"Random","max_items":0,"bg_blur_px":6,"bg_dim_percent":15,)"
            R"("show_title":true,"poster_frame":"Random","poster_tilt":"Random","poster_tilt_deg":8,)"
            R"("backdrop_color":"#05060c","text_halo":true},"mix_modes":["Standard","Media"],"mix_interval_secs":60})");

  cm::IdleScreenConfig c;
  c.items.push_back({"a", "b", "image/png", "", 300, cm::IdleTransition::None, 800, cm::IdleObjectFit::Stretch, -1});
  c.mode = cm::IdleScreenMode::Mix;
  c.mix_interval_secs = 65535;
  c.gamer.poster_frame = cm::IdleGamerPosterFrame::None;
  auto const back = jc::from_json<cm::IdleScreenConfig>(jc::Json::parse(jc::to_json<jc::OrderedJson>(c).dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
}

TEST(IdleScreenConfig, ReadErrors) {
  expect_errors<cm::IdleScreenConfig>({
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"items":null})", "invalid type: null, expected a sequence"},
      {R"({"mode":null})", "invalid type: null, expected string or map"},
      {R"({"mode":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"mode":"gamer"})", "unknown variant `gamer`, expected one of `Standard`, `Media`, `Gamer`, `Mix`"},
      {R"({"mode":{"Mix":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"mode":{"Mix":{}}})", "invalid type: map, expected unit"},
      {R"({"mode":{"Mix":null,"Media":null}})", "invalid value: map, expected map with a single key"},
      {R"({"mix_interval_secs":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"mix_interval_secs":60.5})", "invalid type: floating point `60.5`, expected u16"},
      {R"({"mix_modes":"Mix"})", "invalid type: string \"Mix\", expected a sequence"},
      {R"({"gamer":null})", "invalid type: null, expected struct IdleGamerConfig"},
      {R"([true,[],"#1","Sequential",false,"#2",false,"#3","Gamer",{},[],60,1])", "invalid length 13, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct IdleScreenConfig"},
  });
  auto const mode = read<cm::IdleScreenConfig>(R"({"mode":{"Mix":null}})");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->mode, cm::IdleScreenMode::Mix);
}

TEST(IdleScreenItem, OptionalKeysTakeTheirValuesAndRequiredOnesAreChecked) {
  auto const r = read<cm::IdleScreenItem>((std::string("{") + ITEM_REQUIRED + R"(,"sort_order":-1,"x":{"y":[]}})").c_str());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->duration_secs, 10);
  EXPECT_EQ(r->transition, cm::IdleTransition::Fade);
  EXPECT_EQ(r->transition_duration_ms, 500);
  EXPECT_EQ(r->object_fit, cm::IdleObjectFit::Cover);
  EXPECT_EQ(r->sort_order, -1);
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(*r).dump(),
            R"({"id":"i","asset_id":"a","mime":"image/png","checksum":"c","duration_secs":10,"transition":"Fade",)"
            R"("transition_duration_ms":500,"object_fit":"Cover","sort_order":-1})");

  auto const arr = read<cm::IdleScreenItem>(R"(["i","a","m","c",65535,"None",0,"Contain",7])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->transition, cm::IdleTransition::None);
  EXPECT_EQ(arr->duration_secs, 65535);

  expect_errors<cm::IdleScreenItem>({
      {(std::string("{") + ITEM_REQUIRED + "}").c_str(), "missing field `sort_order`"},
      {R"({"asset_id":"a","checksum":"c","sort_order":0})", "missing field `id`"},
      {R"({"Id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":0})", "missing field `id`"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sortOrder":0})", "missing field `sort_order`"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":0,"duration_secs":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":0,"duration_secs":"10"})",
       "invalid type: string \"10\", expected u16"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":0,"transition":null})",
       "invalid type: null, expected string or map"},
      {R"({"id":"i","asset_id":"a","mime":"m","checksum":"c","sort_order":0,"object_fit":"cover"})",
       "unknown variant `cover`, expected one of `Cover`, `Contain`, `Stretch`"},
      {R"(["i","a","m"])", "invalid length 3, expected struct IdleScreenItem with 9 elements"},
      {R"(["i","a","m","c"])", "invalid length 8, expected struct IdleScreenItem with 9 elements"},
      {R"(["i","a","m","c",1,"Fade",1,"Cover"])", "invalid length 8, expected struct IdleScreenItem with 9 elements"},
      {R"(["i","a","m","c",1,"Fade",1,"Cover",0,0])", "invalid length 10, expected fewer elements in array"},
      {R"("item")", "invalid type: string \"item\", expected struct IdleScreenItem"},
  });
}

TEST(IdleScreenItem, OneBadElementFailsTheWholeList) {
  auto const ok = jc::from_json<std::vector<cm::IdleScreenItem>>(jc::Json::parse("[]"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  auto const bad = jc::from_json<std::vector<cm::IdleScreenItem>>(jc::Json::parse(
      R"([["i","a","m","c",1,"Fade",1,"Cover",0],["i","a","m","c",1,"Fade",1,"Cover",1],)"
      R"({"id":"i","asset_id":"a","mime":"m","sort_order":2}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "missing field `checksum`");
}

TEST(IdleGamerConfig, DefaultsAndShortArrays) {
  for (char const* text : {"{}", "[]"}) {
    auto const r = read<cm::IdleGamerConfig>(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cm::IdleGamerConfig{}) << text;
  }
  auto const arr = read<cm::IdleGamerConfig>(R"([10,"Wave",false])");
  ASSERT_TRUE(arr) << arr.error();
  cm::IdleGamerConfig expected;
  expected.slide_duration_secs = 10;
  expected.transition = cm::IdleGamerTransition::Wave;
  expected.show_description = false;
  EXPECT_EQ(*arr, expected);

  auto const wide = read<cm::IdleGamerConfig>(R"({"bg_dim_percent":250,"backdrop_color":"","poster_tilt_deg":720})");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->bg_dim_percent, 250);
  EXPECT_EQ(wide->backdrop_color, "");

  expect_errors<cm::IdleGamerConfig>({
      {R"([8,"Random",true,true,"Random",0,6,15,true,"Random","Random",8,"#05060c",true,1])",
       "invalid length 15, expected fewer elements in array"},
      {R"({"poster_tilt_deg":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"poster_tilt_deg":8.0})", "invalid type: floating point `8.0`, expected u16"},
      {R"({"text_halo":null})", "invalid type: null, expected a boolean"},
      {R"({"poster_tilt":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"poster_tilt":{"Left":null,"Right":null}})", "invalid value: map, expected map with a single key"},
      {R"({"poster_tilt":{"Left":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"poster_frame":"none"})",
       "unknown variant `none`, expected one of `None`, `Random`, `Slim`, `Bold`, `Polaroid`, `Neon`, `Gold`"},
      {R"({"transition":"glitch"})",
       "unknown variant `glitch`, expected one of `CinematicFade`, `Glitch`, `ZoomDrift`, `Wave`, `Pixelate`, "
       "`SlideHorizontal`, `SlideVertical`, `Random`, `CubeTurn3D`, `CardFlip3D`, `DepthPush`, `CarouselTurn`"},
      {R"({"transition":"CubeTurn3d"})",
       "unknown variant `CubeTurn3d`, expected one of `CinematicFade`, `Glitch`, `ZoomDrift`, `Wave`, `Pixelate`, "
       "`SlideHorizontal`, `SlideVertical`, `Random`, `CubeTurn3D`, `CardFlip3D`, `DepthPush`, `CarouselTurn`"},
      {R"("gamer")", "invalid type: string \"gamer\", expected struct IdleGamerConfig"},
  });
}

TEST(IdleGamerConfig, GlitchReadsAsCinematicFadeAndWritesBackUnderItsOwnName) {
  for (char const* text : {R"({"transition":"Glitch"})", R"({"transition":{"Glitch":null}})"}) {
    auto const r = read<cm::IdleGamerConfig>(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->transition, cm::IdleGamerTransition::CinematicFade);
    EXPECT_EQ(jc::to_json(*r)["transition"], "CinematicFade");
  }
  // "Random" is a different index in each enumeration.
  auto const r = read<cm::IdleGamerConfig>(R"({"poster_frame":"Random","poster_tilt":"Random","transition":"Random"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<int>(r->poster_frame), 1);
  EXPECT_EQ(static_cast<int>(r->poster_tilt), 3);
  EXPECT_EQ(static_cast<int>(r->transition), 6);
}

TEST(IdleScreen, FieldTablesFollowTheWireLayout) {
  static_assert(rec::field_count<cm::IdleScreenConfig>() == 12);
  static_assert(rec::field_count<cm::IdleScreenItem>() == 9);
  static_assert(rec::field_count<cm::IdleGamerConfig>() == 14);
  static_assert(std::is_same_v<decltype(cm::IdleScreenItem::sort_order), std::int32_t>);
  static_assert(std::is_same_v<decltype(cm::IdleGamerConfig::max_items), std::uint16_t>);
  EXPECT_EQ(rec::names_of<cm::IdleTransition>().size(), 9u);
  EXPECT_EQ(rec::names_of<cm::IdleGamerTransition>().size(), 11u);  // the alias takes no index
  // The wire index is the position in the name table.
  auto const names = rec::names_of<cm::IdleGamerTransition>();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
}
