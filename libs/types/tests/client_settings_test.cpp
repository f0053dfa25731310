#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/settings/client_settings.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
namespace cm = veradazud_types::types::client_menu;
namespace st = veradazud_types::types::settings;
namespace rec = veradazud_types::record;

namespace {

veradazud_types::Result<st::ClientSettings> read(char const* text) {
  return jc::from_json<st::ClientSettings>(jc::Json::parse(text));
}

st::ClientSettings missing_key_values() {
  return st::json_missing_defaults(static_cast<st::ClientSettings const*>(nullptr));
}

}  // namespace

TEST(ClientSettings, RecordDefaultIsAllOffAndEmpty) {
  st::ClientSettings const d;
  bool any_true = false;
  rec::for_each_field<st::ClientSettings>([&](auto const& f) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.of(d))>, bool>) any_true = any_true || f.of(d);
  });
  EXPECT_FALSE(any_true);
  EXPECT_EQ(d.auto_name_prefix, "");
  EXPECT_EQ(d.client_locale, "");
  EXPECT_EQ(d.desktop_dock_width, 0u);
  EXPECT_EQ(d.idle_minutes, 0u);
  EXPECT_EQ(d.online_theme, cm::OnlineTheme::Arena);
  EXPECT_EQ(d.display_mode, cm::ClientDisplayMode::Desktop);
  EXPECT_EQ(d.tray_session_window_style, cm::TraySessionWindowStyle::TimerCard);
  EXPECT_EQ(d.on_client_logout, st::ClientLogoutAction::None);
  EXPECT_EQ(d.idle_action, st::ClientIdleAction::None);
  EXPECT_EQ(d.idle_screen, cm::IdleScreenConfig{});
  EXPECT_EQ(d.online_layout, cm::OnlineLayoutConfig{});
  EXPECT_EQ(d.time_warning, cm::TimeWarningConfig{});
  EXPECT_EQ(d.welcome_message, st::WelcomeMessageConfig{});
}

TEST(ClientSettings, MissingKeysTakeTheirOwnValues) {
  for (char const* text : {"{}", "[]"}) {
    auto const r = read(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, missing_key_values()) << text;
  }
  auto const m = missing_key_values();
  EXPECT_TRUE(m.allow_open_ended_login_requests && m.desktop_dock_resizable && m.persistent_qr_enabled &&
              m.tray_session_window_enabled && m.disable_startup_delay);
  EXPECT_FALSE(m.kiosk_mode || m.terminate_apps_on_logout || m.enable_ordering || m.enable_login_requests ||
               m.enable_auto_relogin || m.block_shutdown || m.auto_name_enabled || m.hide_on_online);
  EXPECT_EQ(m.auto_name_prefix, "PC #");
  EXPECT_EQ(m.client_locale, "en");
  EXPECT_EQ(m.desktop_dock_width, 420u);
  // Nested records left out take their record defaults, not their per-key values.
  EXPECT_EQ(m.online_layout, cm::OnlineLayoutConfig{});
  EXPECT_TRUE(m.idle_screen.enabled);
  EXPECT_EQ(m.idle_screen.mode, cm::IdleScreenMode::Gamer);

  auto const one = read(R"({"kiosk_mode":true})");
  ASSERT_TRUE(one);
  auto expected = missing_key_values();
  expected.kiosk_mode = true;
  EXPECT_EQ(*one, expected);

  auto const arr = read("[true,false,true]");
  ASSERT_TRUE(arr) << arr.error();
  expected.enable_ordering = true;
  EXPECT_EQ(*arr, expected);
}

TEST(ClientSettings, NestedRecordsPresentButEmptyTakeTheirPerKeyValues) {
  auto const r = read(R"({"idle_screen":{},"online_layout":{},"welcome_message":{}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->idle_screen.enabled);
  EXPECT_EQ(r->idle_screen.mode, cm::IdleScreenMode::Media);
  EXPECT_TRUE(r->online_layout.hero_enabled);
  EXPECT_EQ(r->online_layout.side_menu_order.size(), 4u);
  EXPECT_EQ(r->welcome_message, st::WelcomeMessageConfig{});
}

TEST(ClientSettings, OtherContainersKeysAndOtherSpellingsAreSkipped) {
  auto const r = read(R"({"theme":"Magma","layout":{"hero_enabled":5},"Kiosk_Mode":true,"kioskMode":true,)"
                      R"("persistent_qr":{"enabled":false}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, missing_key_values());
  auto const written = jc::to_json<jc::OrderedJson>(*r);
  EXPECT_FALSE(written.contains("theme") || written.contains("Kiosk_Mode"));
}

TEST(ClientSettings, WritesThirtySevenKeysInOrderAndRoundTrips) {
  auto const j = jc::to_json<jc::OrderedJson>(st::ClientSettings{});
  std::vector<std::string> keys;
  for (auto const& [k, v] : j.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 37u);
  EXPECT_EQ(keys.front(), "kiosk_mode");
  EXPECT_EQ(keys[12], "background");
  EXPECT_EQ(keys[25], "idle_screen");
  EXPECT_EQ(keys.back(), "welcome_message");
  EXPECT_EQ(j["login_request_reject_reason"], "");
  EXPECT_EQ(j["on_client_logout"], "None");

  // The record default survives a write and a read (every key is written).
  auto const back = jc::from_json<st::ClientSettings>(jc::Json::parse(j.dump(2)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, st::ClientSettings{});

  st::ClientSettings s = missing_key_values();
  s.on_client_logout = st::ClientLogoutAction::TerminateRunningApps;
  s.idle_minutes = 4294967295u;
  s.idle_action = st::ClientIdleAction::Reboot;
  s.admin_username = "admin";
  s.admin_password_hash = "$argon2id$v=19$...";
  s.background.media_asset_id = "bg.webp";
  s.idle_screen.items.push_back({"i", "a", "video/mp4", "c", 5, cm::IdleTransition::Blur, 250,
                                 cm::IdleObjectFit::Contain, 3});
  s.welcome_message.contents.push_back({"en", "Hi {member_name}", "**x**", "OK", "Close"});
  auto const again = jc::from_json<st::ClientSettings>(jc::to_json(s));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, s);
}

TEST(ClientSettings, ReadErrors) {
  struct Case { char const* in; char const* error; };
  Case const cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct ClientSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct ClientSettings"},
      {R"(null)", "invalid type: null, expected struct ClientSettings"},
      {R"({"idle_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"idle_minutes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"idle_minutes":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"idle_minutes":"10"})", "invalid type: string \"10\", expected u32"},
      {R"({"idle_minutes":null})", "invalid type: null, expected u32"},
      {R"({"desktop_dock_width":-420})", "invalid value: integer `-420`, expected u32"},
      {R"({"login_request_reject_reason":null})", "invalid type: null, expected a string"},
      {R"({"kiosk_mode":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"idle_action":"TerminateRunningApps"})",
       "unknown variant `TerminateRunningApps`, expected one of `None`, `Shutdown`, `Reboot`"},
      {R"({"idle_action":"reboot"})", "unknown variant `reboot`, expected one of `None`, `Shutdown`, `Reboot`"},
      {R"({"idle_action":""})", "unknown variant ``, expected one of `None`, `Shutdown`, `Reboot`"},
      {R"({"idle_action":null})", "invalid type: null, expected string or map"},
      {R"({"idle_action":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"idle_action":{}})", "invalid value: map, expected map with a single key"},
      {R"({"idle_action":{"Shutdown":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"on_client_logout":" Reboot"})",
       "unknown variant ` Reboot`, expected one of `None`, `TerminateRunningApps`, `Reboot`, `Shutdown`"},
      {R"({"online_theme":"neon_arena"})", nullptr},
      {R"({"background":null})", "invalid type: null, expected struct ClientBackground"},
      {R"({"background":{"bg_type":"solid"}})", "missing field `bg_value`"},
      {R"({"time_warning":{"enabled":true}})", "missing field `minutes`"},
      {R"({"online_layout":{"hero_carousel_interval_sec":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"welcome_message":null})", "invalid type: null, expected struct WelcomeMessageConfig"},
      {R"({"idle_screen":{"gamer":{"text_halo":null}}})", "invalid type: null, expected a boolean"},
  };
  for (auto const& c : cases) {
    auto const r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

TEST(ClientSettings, ArrayFormRefusesAThirtyEighthElement) {
  jc::OrderedJson const obj = jc::to_json<jc::OrderedJson>(st::ClientSettings{});
  jc::Json arr = jc::Json::array();
  for (auto const& [k, v] : obj.items()) arr.push_back(jc::Json::parse(v.dump()));
  auto const exact = jc::from_json<st::ClientSettings>(arr);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, st::ClientSettings{});
  arr.push_back(true);
  auto const r = jc::from_json<st::ClientSettings>(arr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid length 38, expected fewer elements in array");
}

TEST(ClientActions, SharedNamesHaveDifferentIndices) {
  auto const idle = jc::from_json<st::ClientIdleAction>(jc::Json("Shutdown"));
  auto const logout = jc::from_json<st::ClientLogoutAction>(jc::Json::parse(R"({"Shutdown":null})"));
  ASSERT_TRUE(idle && logout);
  EXPECT_EQ(static_cast<int>(*idle), 1);
  EXPECT_EQ(static_cast<int>(*logout), 3);
  EXPECT_EQ(jc::to_json(st::ClientLogoutAction::TerminateRunningApps), "TerminateRunningApps");
}
