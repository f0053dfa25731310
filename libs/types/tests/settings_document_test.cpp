#include "veradazud_types/types/settings.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vs = veradazud_types::types::settings;
using nlohmann::json;

namespace {

std::string read_file(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The keys of the settings document in declaration order.
constexpr std::string_view ALL_SECTION_KEYS[] = {
    "communication",   "system",          "sessions",        "pricing",          "pricing_scheme",
    "view",            "client_settings", "payment_methods", "network",          "security",
    "sounds",          "notifications",   "legacy",          "cafeteria",        "printers",
    "client_security", "client_restrictions", "age_restriction", "disk_protection", "remote_management",
    "health_check",    "access_log",      "site_stats",      "console_power",    "member_cards",
    "diagnostics",     "wifi_sales",      "web_filter",      "shortcuts",        "quick_messages",
    "walkin_signup"};

// A system section with exactly its nine required keys.
constexpr char const* MIN_SYSTEM =
    R"({"autorun":true,"country":"","font":"","theme":"System","monitoring_view":"Icon",)"
    R"("currency_left":true,"language":"","scale_factor":1,"week_start":1})";

}  // namespace

TEST(SettingsDocument, SectionsStandInDeclarationOrder) {
  auto const keys = vs::section_keys();
  EXPECT_EQ(keys, std::vector<std::string_view>(std::begin(ALL_SECTION_KEYS), std::end(ALL_SECTION_KEYS)));
}

TEST(SettingsDocument, DefaultDocumentWrittenAsTheGoldenFile) {
  std::string const golden = read_file(VZ_TYPES_TEST_DATA "/default_settings.json");
  ASSERT_FALSE(golden.empty());
  auto const text = vs::write_settings_text(vs::Settings{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, golden);
  EXPECT_EQ(text->substr(0, text->find('\n')), "{");
  EXPECT_EQ(text->substr(2, text->find('\n', 2) - 2), "  \"communication\": {");
  EXPECT_EQ(text->back(), '}');
  EXPECT_EQ(text->substr(text->rfind('\n')), "\n}");
  EXPECT_EQ(*vs::write_settings_text(vs::Settings{}), *text);  // the same bytes every time
}

TEST(SettingsDocument, DefaultDocumentDiffersFromTheSectionTypesOwnDefaults) {
  vs::Settings const d;
  vs::SystemSettings const own;
  EXPECT_EQ(own.font, "");
  EXPECT_EQ(own.console_view, vs::ConsoleView::Card);
  EXPECT_EQ(d.system.font, "Inter");
  EXPECT_EQ(d.system.console_view, vs::ConsoleView::Icon);
  EXPECT_TRUE(d.system.autorun);
  EXPECT_TRUE(d.system.currency_left);
  EXPECT_EQ(d.system.scale_factor, 1.0f);
  EXPECT_EQ(d.system.week_start, 1);
  EXPECT_EQ(d.system.day_start_hour, 5);
  EXPECT_TRUE(d.system.cash_handover_note_on_difference);
  EXPECT_TRUE(d.system.window_glass);
  EXPECT_EQ(d.system.window_glass_transparency, 50);
  EXPECT_TRUE(d.system.notification_sound_enabled);
  EXPECT_EQ(d.system.notification_sound, "/notification.mp3");
  EXPECT_TRUE(d.system.auto_update_enabled);
  EXPECT_TRUE(d.system.cafe_show_occupancy);
  EXPECT_TRUE(d.system.reservations_enabled);
  EXPECT_FALSE(d.system.cash_handover_enabled);
  EXPECT_FALSE(d.system.cafe_latitude.has_value());
  EXPECT_EQ(d.communication, vs::CommunicationSettings{});
  EXPECT_EQ(d.view, vs::ViewSettings{});

  // An empty object and an empty array give every section its type's own default.
  for (char const* text : {"{}", "[]", " \n{ } "}) {
    auto const r = vs::decode_settings_text(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->system, own) << text;
    EXPECT_EQ(*r, vs::json_missing_defaults(static_cast<vs::Settings const*>(nullptr)));
    EXPECT_NE(*r, vs::Settings{});
  }
}

TEST(SettingsDocument, StrictTextDecodingRules) {
  std::string const sys = MIN_SYSTEM;
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  Case const cases[] = {
      // Top level.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}}", "trailing characters at line 1 column 3"},
      // Object form: punctuation.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{,", "key must be a string at line 1 column 2"},
      {"{\"system\"", "EOF while parsing an object at line 1 column 9"},
      {"{\"zz\" 1}", "expected `:` at line 1 column 7"},
      {"{\"zz\":1 \"yy\":2}", "expected `,` or `}` at line 1 column 9"},
      {"{\"zz\":1,}", "trailing comma at line 1 column 9"},
      {"{\"zz\":1,", "EOF while parsing a value at line 1 column 8"},
      {"{\"zz\":1,2}", "key must be a string at line 1 column 9"},
      {"{\"zz\":1", "EOF while parsing an object at line 1 column 7"},
      // Missing, unknown, repeated and null keys.
      {"{\"communication\":{}}", ""},
      {"{\"System\":5}", ""},                          // not `system`: skipped
      {"{\"zz\":1,\"zz\":[1,{\"a\":null}]}", ""},          // an unknown key may repeat
      {"{\"\\u0073ystem\":" + sys + "}", ""},            // escapes resolved before matching
      {"{\"zz\":[1,]}", "expected value at line 1 column 10"},
      {"{\"system\":" + sys + ",\"system\":" + sys + "}",
       "duplicate field `system` at line 1 column " + std::to_string(10 + sys.size() + 9)},
      {"{\"communication\":{},\"zz\":0,\"communication\":{}}", "duplicate field `communication` at line 1 column 42"},
      {"{\"system\":null}", "invalid type: null, expected struct SystemSettings at line 1 column 14"},
      {"{\n  \"system\": null\n}", "invalid type: null, expected struct SystemSettings at line 2 column 16"},
      {"{\"\\u0073ystem\": null}", "invalid type: null, expected struct SystemSettings at line 1 column 20"},
      {"{\"view\":{}}", "missing field `status_bar` at line 1 column 10"},
      {"{\"system\":{\"autorun\":true}}", "missing field `country` at line 1 column 26"},
      {"{\"communication\":{\"voice_max_seconds\":70000}}",
       "invalid value: integer `70000`, expected u16 at line 1 column 43"},
      // Sections are decoded in the order their keys stand: the first bad one decides.
      {"{\"view\":5,\"system\":null}", "invalid type: integer `5`, expected struct ViewSettings at line 1 column 9"},
      {"{\"system\":null,\"view\":5}", "invalid type: null, expected struct SystemSettings at line 1 column 14"},
      {"{\"view\":null,\"access_log\":5}", "invalid type: null, expected struct ViewSettings at line 1 column 12"},
      // Positional form.
      {"[{}]", ""},
      {"[{}, null]", "invalid type: null, expected struct SystemSettings at line 1 column 9"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[{}", "EOF while parsing a list at line 1 column 3"},
      {"[{} {}]", "expected `,` or `]` at line 1 column 5"},
      {"[{},]", "trailing comma at line 1 column 5"},
      {"[{},", "EOF while parsing a value at line 1 column 4"},
  };
  for (auto const& c : cases) {
    auto const r = vs::decode_settings_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(SettingsDocument, DefaultDocumentValuesOfTheSixFilledSections) {
  vs::Settings const d;
  ASSERT_EQ(d.pricing.groups.size(), 1u);
  EXPECT_EQ(d.pricing.groups[0].id, "standard");
  EXPECT_TRUE(d.pricing.groups[0].locked);
  EXPECT_EQ(d.pricing.fraction_digits, 2);
  EXPECT_EQ(d.pricing.rounding, 1);
  EXPECT_EQ(vs::PricingSettings{}.fraction_digits, 0);
  EXPECT_EQ(vs::PricingSettings{}.rounding, 0);
  ASSERT_EQ(d.payment_methods.methods.size(), 4u);
  EXPECT_EQ(d.payment_methods.default_payment_method, d.payment_methods.methods[0].id);
  EXPECT_TRUE(d.payment_methods.methods[0].active && d.payment_methods.methods[1].active);
  EXPECT_FALSE(d.payment_methods.methods[2].active || d.payment_methods.methods[3].active);
  EXPECT_TRUE(vs::PaymentMethods{}.methods.empty());
  EXPECT_TRUE(d.pricing_scheme.enabled && d.pricing_scheme.colors.emerald.enabled);
  EXPECT_EQ(d.pricing_scheme.colors.blue.multiplier, 1.0);
  EXPECT_EQ(vs::PricingScheme{}.colors.blue.multiplier, 0.0);
  EXPECT_EQ(d.client_settings.auto_name_prefix, "PC #");
  EXPECT_EQ(vs::ClientSettings{}.auto_name_prefix, "");
  EXPECT_TRUE(d.security.screen_protection);
  EXPECT_EQ(d.security.screen_protection_timeout_minutes, 5u);
  EXPECT_EQ(vs::SecuritySettings{}, (vs::SecuritySettings{false, 0}));
  // The 25 other sections are their type's own default.
  vs::Settings const own = vs::json_missing_defaults(static_cast<vs::Settings const*>(nullptr));
  int same = 0;
  veradazud_types::record::for_each_field<vs::Settings>([&](auto const& f) { same += f.of(d) == f.of(own); });
  EXPECT_EQ(same, 25);
}

TEST(SettingsDocument, PresentSectionsDecodeAndMissingOnesTakeTheirTypeDefault) {
  auto const only_pricing = vs::decode_settings_text(R"({"pricing":{"fraction_digits":3}})");
  ASSERT_TRUE(only_pricing) << only_pricing.error();
  EXPECT_EQ(only_pricing->pricing.fraction_digits, 3);
  EXPECT_EQ(only_pricing->pricing.member_minimum_window_minutes, 60u);  // a missing key's own value
  EXPECT_TRUE(only_pricing->payment_methods.methods.empty());

  auto const r = vs::decode_settings_text(std::string("{\"System\":5,\"system\":") + MIN_SYSTEM + "}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->system.autorun);
  EXPECT_EQ(r->system.console_view, vs::ConsoleView::Card);     // a reading default
  EXPECT_EQ(r->system.notification_sound, "/notification.mp3");  // a reading default
  EXPECT_EQ(r->communication, vs::CommunicationSettings{});
  EXPECT_EQ(r->view, vs::ViewSettings{});  // record default: card scale 80, not the reading default 100
  EXPECT_EQ(r->view.client_card_scale, 80);

  // Bytes and characters accept the same documents.
  std::string const text = *vs::write_settings_text(vs::Settings{});
  std::vector<std::uint8_t> const bytes(text.begin(), text.end());
  auto const from_bytes = vs::decode_settings_bytes(bytes);
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  EXPECT_EQ(*from_bytes, vs::Settings{});
}

TEST(SettingsDocument, ArrayLongerThanTheSectionsFails) {
  // One element per section (each section's own JSON form), then one more.
  json const value = vs::write_settings_value(vs::Settings{});
  json arr = json::array();
  std::string text = "[";
  for (auto const key : vs::section_keys()) {
    arr.push_back(value[std::string(key)]);
    text += value[std::string(key)].dump() + ",";
  }
  auto const exact = vs::decode_settings_value(arr);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, vs::Settings{});

  arr.push_back(json::object());
  auto const from_value = vs::decode_settings_value(arr);
  ASSERT_FALSE(from_value);
  EXPECT_EQ(from_value.error(),
            "invalid length " + std::to_string(vs::SECTION_COUNT + 1) + ", expected fewer elements in array");

  std::string const long_text = text + "{}]";
  auto const from_text = vs::decode_settings_text(long_text);
  ASSERT_FALSE(from_text);
  EXPECT_EQ(from_text.error(), "trailing characters at line 1 column " + std::to_string(text.size() + 1));
  auto const comma = vs::decode_settings_text(text + "]");
  ASSERT_FALSE(comma);
  EXPECT_EQ(comma.error(), "trailing comma at line 1 column " + std::to_string(text.size() + 1));
}

TEST(SettingsDocument, StrictValueDecodingRules) {
  struct Case {
    json value;
    std::string error;
  };
  Case const cases[] = {
      {json(nullptr), "invalid type: null, expected struct Settings"},
      {json(5), "invalid type: integer `5`, expected struct Settings"},
      {json::object(), ""},
      {json::array(), ""},
      {json{{"System", 5}}, ""},
      {json{{"system", nullptr}}, "invalid type: null, expected struct SystemSettings"},
      // Two bad sections: the smaller key decides (the value keeps its keys sorted).
      {json{{"view", 5}, {"system", nullptr}}, "invalid type: null, expected struct SystemSettings"},
      {json{{"view", json::object()}, {"communication", json{{"chat_enabled", 1}}}},
       "invalid type: integer `1`, expected a boolean"},
      {json::array({json::object(), nullptr}), "invalid type: null, expected struct SystemSettings"},
      // Two bad sections, access_log and view: access_log is met first in the value.
      {json{{"view", nullptr}, {"access_log", 5}}, "invalid type: integer `5`, expected struct AccessLogSettings"},
  };
  for (auto const& c : cases) {
    auto const r = vs::decode_settings_value(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.value.dump() << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.value.dump();
      EXPECT_EQ(r.error(), c.error) << c.value.dump();
    }
  }
  // The same repeated key that text refuses reaches a value only once: no error.
  std::string const twice = std::string("{\"system\":") + MIN_SYSTEM + ",\"system\":" + MIN_SYSTEM + "}";
  EXPECT_FALSE(vs::decode_settings_text(twice));
  EXPECT_TRUE(vs::decode_settings_value(json::parse(twice)));
}

namespace {

// Every section changed from its default (and texts that need escaping).
vs::Settings changed_document() {
  vs::Settings s;
  s.communication.chat_enabled = false;
  s.communication.voice_max_seconds = 500;  // kept as read: bounds are applied by normalized()
  s.communication.message_display_seconds = 1;
  s.system.country = "TR";
  s.system.language = "tr";
  s.system.font = "Quote \" back \\ slash\nline\ttab \xC3\xA7\xC4\x9F \xF0\x9F\x98\x80 /";
  s.system.theme = vs::Theme::Dark;
  s.system.monitoring_view = vs::MonitoringView::Classic;
  s.system.scale_factor = 1.1f;
  s.system.week_start = 200;
  s.system.day_start_hour = 99;
  s.system.cafe_latitude = 41.0082;
  s.system.cafe_longitude = -28.9784;
  s.system.cafe_discord = std::string("nul\0byte", 8);
  s.view.status_bar = false;
  s.view.client_card_scale = 65535;
  s.view.client_order_mode = vs::ClientOrderMode::Fixed;
  s.view.classic_icon_info = vs::IconInfoLabel::HourlyRate;
  s.view.occupied_drop_action = vs::OccupiedDropAction::Nothing;
  s.view.status_colors.dark.consoles.maintenance = "#ff0000 ";
  s.view.card_header_fields = {{"name", true}, {"", false}, {"name", true}};
  s.view.classic_layout = {{"b", {1.5f, -2.0f}}, {"B", {0.1f, 12.0f}}, {"10", {3.0f, 4.0f}}, {"2", {0, 0}}};
  s.view.menu.day_end = false;
  s.view.logs.ip_logs = false;
  s.sessions.dbl_click_unlimited = true;
  s.pricing.currency_symbol = "\xE2\x82\xBA";
  s.pricing.fraction_digits = 0;
  s.pricing.presets = {0.1f, 1.5f, 2.0f, 1e-7f, 3.4028235e38f};
  s.pricing.groups.push_back({"vip", "VIP \"room\"", 2500, false, 100, std::nullopt, 0, std::nullopt, 2000});
  s.pricing_scheme.colors.teal.member_multiplier = 0.85;
  s.pricing_scheme.colors.red.multiplier = 1.25;
  s.client_settings.kiosk_mode = false;
  s.client_settings.auto_name_prefix = "Seat ";
  s.payment_methods.default_payment_method = "credit_card";
  s.payment_methods.methods.pop_back();
  s.network.tcp_port = 6001;
  s.security.screen_protection_timeout_minutes = 15;
  s.sounds.enabled = false;
  s.notifications.orders = vs::NotificationDeliveryMode::ToastOnly;
  s.legacy.enabled = true;
  s.cafeteria.tipping_enabled = true;
  s.printers.open_drawer_on_cash = true;
  s.client_security.enabled = true;
  s.client_restrictions.profiles.clear();
  s.age_restriction.allow_unknown_age = true;
  s.disk_protection.shadow_defender_drives = {"C", "D"};
  s.remote_management.max_fps = 60;
  s.health_check.enabled = true;
  s.access_log.retention_days = 365;
  s.site_stats.share_with_cloud = false;
  s.console_power.standby_grace_minutes = 10;
  s.member_cards.staff_login = true;
  s.diagnostics.enabled = false;
  s.wifi_sales.network_name = "Cafe Wi-Fi";
  s.web_filter.block_keywords = {"casino"};
  s.shortcuts.bindings = {{"open_session", "Ctrl+O"}};
  s.quick_messages.custom = {"Your time is almost up"};
  s.walkin_signup.gift_minutes = 15;
  return s;
}

}  // namespace

TEST(SettingsDocument, RoundTripsThroughTextAndValue) {
  for (vs::Settings const& s : {vs::Settings{}, changed_document()}) {
    auto const text = vs::write_settings_text(s);
    ASSERT_TRUE(text) << text.error();
    auto const back = vs::decode_settings_text(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
    EXPECT_EQ(*vs::write_settings_text(*back), *text);  // byte-identical

    auto const via_value = vs::decode_settings_value(vs::write_settings_value(s));
    ASSERT_TRUE(via_value) << via_value.error();
    EXPECT_EQ(*via_value, s);
  }
  vs::Settings const changed = changed_document();
  vs::Settings const d;
  veradazud_types::record::for_each_field<vs::Settings>([&](auto const& f) {
    EXPECT_NE(f.of(changed), f.of(d)) << f.name << " is not changed by the fixture";
  });
}

TEST(SettingsDocument, WrittenFormsOfValues) {
  auto const text = *vs::write_settings_text(changed_document());
  EXPECT_NE(text.find("\"scale_factor\": 1.1,"), std::string::npos);  // not 1.100000023841858
  EXPECT_NE(text.find("\"y\": 12.0"), std::string::npos) << "a whole float keeps its .0";
  EXPECT_NE(text.find("\"x\": 3.0,"), std::string::npos);
  EXPECT_NE(text.find("\"x\": 0.1,"), std::string::npos);
  EXPECT_NE(text.find("\\u0000"), std::string::npos);
  EXPECT_NE(text.find("\"dayEnd\": false"), std::string::npos);
  // The tile map is written in ascending byte order of its keys.
  EXPECT_LT(text.find("\"10\": {"), text.find("\"2\": {"));
  EXPECT_LT(text.find("\"2\": {"), text.find("\"B\": {"));
  EXPECT_LT(text.find("\"B\": {"), text.find("\"b\": {"));

  // The compact form carries the same content without whitespace.
  auto const compact = vs::write_settings_compact(vs::Settings{});
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(*compact), json::parse(*vs::write_settings_text(vs::Settings{})));

  // A text that is not UTF-8 cannot be written; nothing partial comes out.
  vs::Settings bad;
  bad.system.cafe_name = "\xff";
  EXPECT_FALSE(vs::write_settings_text(bad));
}

TEST(SettingsDocument, ValueFormKeepsKeysSorted) {
  json const v = vs::write_settings_value(vs::Settings{});
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), vs::SECTION_COUNT);
  EXPECT_EQ(keys.front(), "access_log");
  EXPECT_EQ(keys.back(), "wifi_sales");
  EXPECT_EQ(v["system"].begin().key(), "auto_update_enabled");
  EXPECT_EQ(v["view"].begin().key(), "bulk_action_bar");
  EXPECT_EQ(v["view"]["menu"].begin().key(), "ai");
  // Printed, the value lists the keys sorted while the text lists them in declaration order.
  std::string const text = *vs::write_settings_text(vs::Settings{});
  EXPECT_LT(text.find("\"status_bar\""), text.find("\"bulk_action_bar\""));
  EXPECT_EQ(text.rfind("\n  \"walkin_signup\": {"), text.rfind("\n  \""));  // the text's last section
  EXPECT_GT(v.dump().find("\"status_bar\""), v.dump().find("\"bulk_action_bar\""));
}
