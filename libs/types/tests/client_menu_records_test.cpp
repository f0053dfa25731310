#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
namespace cm = veradazud_types::types::client_menu;
namespace rec = veradazud_types::record;

namespace {

template <class T>
std::string compact(T const& v) {
  return jc::to_json<jc::OrderedJson>(v).dump();
}

}  // namespace

TEST(ClientMenuData, StartValuesAndTrailingFields) {
  cm::ClientMenuData const m;
  EXPECT_EQ(m.theme, cm::OnlineTheme::Arena);
  EXPECT_EQ(m.display_mode, cm::ClientDisplayMode::Desktop);
  EXPECT_EQ(m.desktop_color_scheme, cm::DesktopColorScheme::Dark);
  EXPECT_TRUE(m.enable_ordering);
  EXPECT_FALSE(m.hide_button_enabled || m.hide_on_online);
  EXPECT_EQ(m.layout, cm::OnlineLayoutConfig{});
  EXPECT_EQ(m.idle_screen, cm::IdleScreenConfig{});
  EXPECT_EQ(m.desktop_dock_width, 420u);
  EXPECT_TRUE(m.desktop_dock_resizable);
  EXPECT_FALSE(m.game_mode_show_taskbar);
  EXPECT_TRUE(m.tray_session_window_enabled);
  EXPECT_EQ(m.tray_session_window_style, cm::TraySessionWindowStyle::TimerCard);

  // Exactly the last five fields may be missing at the end of an older peer's record.
  static_assert(rec::field_count<cm::ClientMenuData>() == 20);
  std::vector<std::string_view> trailing;
  rec::for_each_field<cm::ClientMenuData>([&](auto const& f) {
    if (f.has(rec::WIRE_TRAILING)) trailing.push_back(f.name);
  });
  EXPECT_EQ(trailing, (std::vector<std::string_view>{"desktop_dock_width", "desktop_dock_resizable",
                                                     "game_mode_show_taskbar", "tray_session_window_enabled",
                                                     "tray_session_window_style"}));
}

TEST(ClientMenuData, JsonKeepsEveryKeyInOrder) {
  auto const j = jc::to_json<jc::OrderedJson>(cm::ClientMenuData{});
  std::vector<std::string> keys;
  for (auto const& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "categories", "announcement", "announcements", "events", "background", "theme", "layout",
                      "display_mode", "desktop_color_scheme", "idle_screen", "enable_ordering", "time_warning",
                      "persistent_qr", "hide_button_enabled", "hide_on_online", "desktop_dock_width",
                      "desktop_dock_resizable", "game_mode_show_taskbar", "tray_session_window_enabled",
                      "tray_session_window_style"}));
  EXPECT_TRUE(j["announcement"].is_null());
  EXPECT_EQ(j["categories"].dump(), "[]");
  EXPECT_EQ(j["theme"], "Arena");
  EXPECT_EQ(j["tray_session_window_style"], "TimerCard");
}

TEST(MenuApp, WritesAll36KeysWithNullForAbsentValues) {
  cm::MenuApp app;
  app.id = "1";
  app.app_kind = cm::MenuAppKind::Game;
  app.game_rating = 4.5;
  app.game_release_year = 1998;
  app.game_genres = {"Action"};
  auto const j = jc::to_json<jc::OrderedJson>(app);
  EXPECT_EQ(j.size(), 36u);
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ((--j.end()).key(), "metadata_state");
  EXPECT_TRUE(j["icon_asset_id"].is_null());
  EXPECT_EQ(j["app_kind"], "game");
  EXPECT_EQ(j["game_rating"].dump(), "4.5");
  EXPECT_EQ(j["game_genres"].dump(), R"(["Action"])");
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(cm::MenuApp{})["game_genres"].dump(), "[]");

  cm::MenuCategoryWithApps cat{"c", "Games", "🎮", -1, {app}};
  EXPECT_EQ(compact(cm::MenuCategory{"c", "Games", "🎮", -1}), R"({"id":"c","name":"Games","icon":"🎮","sort_order":-1})");
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(cat)["apps"].size(), 1u);
}

TEST(MenuAppKind, ReadsOnlyItsFiveValues) {
  auto const r = jc::from_json<cm::MenuAppKind>(jc::Json::parse(R"({"browser":null})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, cm::MenuAppKind::Browser);
  auto const bad = jc::from_json<cm::MenuAppKind>(jc::Json("Game"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown variant `Game`, expected one of `game`, `browser`, `link`, `file`, `app`");
}

TEST(ClientMenuAnnouncement, JsonFormAndEnumerationReading) {
  cm::ClientMenuAnnouncement a{"a", "n", "t", "x", std::nullopt, cm::AnnouncementType::Event,
                               cm::AnnouncementCategory::Ad, true, 0, 0, 1};
  EXPECT_EQ(compact(a), R"({"id":"a","name":"n","title":"t","text":"x","link":null,"type":"event","category":"ad",)"
                        R"("active":true,"sort_order":0,"impression_count":0,"click_count":1})");
  // A value tree keeps its keys sorted.
  EXPECT_EQ(jc::to_json(a).dump(), R"({"active":true,"category":"ad","click_count":1,"id":"a","impression_count":0,)"
                                   R"("link":null,"name":"n","sort_order":0,"text":"x","title":"t","type":"event"})");

  struct Case { char const* in; char const* error; };
  Case const cases[] = {
      {R"("Ad")", "unknown variant `Ad`, expected one of `link`, `game`, `announcement`, `ad`"},
      {R"(" ad")", "unknown variant ` ad`, expected one of `link`, `game`, `announcement`, `ad`"},
      {R"({"game":null,"ad":null})", "invalid value: map, expected map with a single key"},
      {R"({"ad":true})", "invalid type: boolean `true`, expected unit"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<cm::AnnouncementCategory>(jc::Json::parse(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
  auto const game = jc::from_json<cm::AnnouncementCategory>(jc::Json::parse(R"({"game":null})"));
  ASSERT_TRUE(game);
  EXPECT_EQ(*game, cm::AnnouncementCategory::Game);
  auto const type = jc::from_json<cm::AnnouncementType>(jc::Json("campaign"));
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error(), "unknown variant `campaign`, expected one of `announcement`, `event`, `text`");
}

TEST(MenuEvents, FormFieldsReadWithTheirDefaults) {
  using Fields = std::vector<cm::MenuEventField>;
  auto const ok = jc::from_json<Fields>(jc::Json::parse(R"([{"id":"phone","label":"Phone"},["email","E-mail"],)"
                                                        R"(["n","Name",true],{"id":"x","label":"X","extra":{}}])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (Fields{{"phone", "Phone", false}, {"email", "E-mail", false}, {"n", "Name", true}, {"x", "X", false}}));

  struct Case { char const* in; char const* error; };
  Case const cases[] = {
      {R"([{"id":"phone","label":"Phone","required":null}])", "invalid type: null, expected a boolean"},
      {R"([["phone"]])", "invalid length 1, expected struct MenuEventField with 3 elements"},
      {R"([[]])", "invalid length 0, expected struct MenuEventField with 3 elements"},
      {R"([["a","b",true,1]])", "invalid length 4, expected fewer elements in array"},
      {R"([{"label":"Phone"}])", "missing field `id`"},
      {R"([{"id":1,"label":"Phone"}])", "invalid type: integer `1`, expected a string"},
      {R"([5])", "invalid type: integer `5`, expected struct MenuEventField"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<Fields>(jc::Json::parse(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(MenuEvents, SubmissionFieldsRequireEveryKey) {
  using Fields = std::vector<cm::MenuEventSubmissionField>;
  auto const ok = jc::from_json<Fields>(jc::Json::parse(R"([{"field_id":"f","label":"L","value":"v"},["a","b","c"]])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  struct Case { char const* in; char const* error; };
  Case const cases[] = {
      {R"([{"field_id":"f","label":"L"}])", "missing field `value`"},
      {R"([["a","b"]])", "invalid length 2, expected struct MenuEventSubmissionField with 3 elements"},
      {R"(["x"])", "invalid type: string \"x\", expected struct MenuEventSubmissionField"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<Fields>(jc::Json::parse(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(MenuEvents, RecordsWriteNullForAbsentTexts) {
  cm::ClientMenuEvent e;
  e.id = "e";
  EXPECT_EQ(compact(e), R"({"id":"e","name":"","title":"","text":"","link":null,"active":false,"sort_order":0,)"
                        R"("form_fields":[],"impression_count":0,"click_count":0})");
  cm::NewMenuEventSubmission s{"e", {{"f", "L", "v"}}, "A", std::nullopt, std::nullopt};
  EXPECT_EQ(compact(s), R"({"event_id":"e","fields":[{"field_id":"f","label":"L","value":"v"}],"full_name":"A",)"
                        R"("phone":null,"email":null})");
  cm::ClientMenuEventSubmission stored{"s", "e", "Title", {}, std::nullopt, "1", std::nullopt, 1700000000};
  EXPECT_EQ(compact(stored), R"({"id":"s","event_id":"e","event_title":"Title","fields":[],"full_name":null,)"
                             R"("phone":"1","email":null,"created_at":1700000000})");
}
