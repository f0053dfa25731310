// The settings sections that only the management interface applies:
// notifications, sounds, quick messages, shortcuts and screen protection.

#include <gtest/gtest.h>

#include "settings_test_support.hpp"
#include "veradazud_types/types/settings/notifications.hpp"
#include "veradazud_types/types/settings/quick_messages.hpp"
#include "veradazud_types/types/settings/security.hpp"
#include "veradazud_types/types/settings/shortcuts.hpp"
#include "veradazud_types/types/settings/sounds.hpp"

namespace {

using namespace veradazud_types::types::settings;
using namespace vz_settings_test;

using Mode = NotificationDeliveryMode;
using Texts = std::vector<std::string>;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(InterfaceSettings, DefaultsAreWrittenWithEveryKeyInOrder) {
  DefaultCase const cases[] = {
      {written_default<NotificationSettings>,
       R"({"security":"both","session":"both","orders":"both","hardware":"both","insight":"both","system":"both"})"},
      {written_default<SoundSettings>,
       R"({"enabled":true,"call_cashier":"/sounds/call-cashier.mp3","new_order":"/sounds/new-order.mp3",)"
       R"("session_end":"/sounds/session-end.mp3","login_request":"/sounds/login-request.mp3",)"
       R"("client_discovered":"/sounds/client-discovered.mp3","console_time_up":"/sounds/session-end.mp3",)"
       R"("postpaid_time_up":"/sounds/digital-pulse.mp3","prepaid_time_up":"/sounds/session-end.mp3",)"
       R"("reservation_new":"/sounds/service-bell.mp3","reservation_cancelled":"/sounds/door-knock.mp3",)"
       R"("usb_attach":"/sounds/digital-pulse.mp3","usb_detach":"/sounds/wood-tap.mp3"})"},
      {written_default<QuickMessageSettings>, R"({"hidden_defaults":[],"custom":[]})"},
      {written_default<ShortcutSettings>, R"({"bindings":[]})"},
      {written_default<SecuritySettings>, R"({"screen_protection":false,"screen_protection_timeout_minutes":0})"},
  };
  check_defaults(cases);
}

TEST(InterfaceSettings, EmptyObjectAndEmptyArrayReadAsTheDefault) {
  DefaultReadCase const cases[] = {
      {reads_as_default<NotificationSettings>, "{}"}, {reads_as_default<NotificationSettings>, "[]"},
      {reads_as_default<SoundSettings>, "{}"},        {reads_as_default<SoundSettings>, "[]"},
      {reads_as_default<QuickMessageSettings>, "{}"}, {reads_as_default<QuickMessageSettings>, "[]"},
      {reads_as_default<ShortcutSettings>, "{}"},     {reads_as_default<ShortcutSettings>, "[]"},
      // A misspelt key is skipped and its field keeps the default.
      {reads_as_default<SoundSettings>, R"({"newOrder":"/x.mp3","call-cashier":5})"},
      {reads_as_default<NotificationSettings>, R"({"Security":"off","sessions":"off"})"},
  };
  check_default_reads(cases);
}

TEST(InterfaceSettings, ReadingErrors) {
  ErrorCase const cases[] = {
      // notifications: exact spellings only
      {read_error<NotificationSettings>, R"({"security":"Both"})",
       "unknown variant `Both`, expected one of `both`, `toast_only`, `center_only`, `off`"},
      {read_error<NotificationSettings>, R"({"orders":"toast-only"})",
       "unknown variant `toast-only`, expected one of `both`, `toast_only`, `center_only`, `off`"},
      {read_error<NotificationSettings>, R"({"system":null})", "invalid type: null, expected string or map"},
      {read_error<NotificationSettings>, R"(["both","both","both","both","both","both","both"])",
       "invalid length 7, expected fewer elements in array"},
      {read_error<NotificationSettings>, "1", "invalid type: integer `1`, expected struct NotificationSettings"},
      // sounds
      {read_error<SoundSettings>, R"({"new_order":5})", "invalid type: integer `5`, expected a string"},
      {read_error<SoundSettings>, R"({"usb_attach":null})", "invalid type: null, expected a string"},
      {read_error<SoundSettings>, R"({"session_end":{}})", "invalid type: map, expected a string"},
      {read_error<SoundSettings>, R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {read_error<SoundSettings>, R"([true,"a","b","c","d","e","f","g","h","i","j","k","l","m"])",
       "invalid length 14, expected fewer elements in array"},
      // quick_messages
      {read_error<QuickMessageSettings>, R"({"custom":[1]})", "invalid type: integer `1`, expected a string"},
      {read_error<QuickMessageSettings>, R"({"custom":"hi"})", "invalid type: string \"hi\", expected a sequence"},
      {read_error<QuickMessageSettings>, R"({"hidden_defaults":null})", "invalid type: null, expected a sequence"},
      {read_error<QuickMessageSettings>, "[[],[],[]]", "invalid length 3, expected fewer elements in array"},
      {read_error<QuickMessageSettings>, R"("x")", "invalid type: string \"x\", expected struct QuickMessageSettings"},
      // shortcuts: both keys of a binding are required
      {read_error<ShortcutSettings>, R"({"bindings":[{"action":"a","combo":"Ctrl+A"},{"action":"b"}]})",
       "missing field `combo`"},
      {read_error<ShortcutSettings>, R"({"bindings":[{}]})", "missing field `action`"},
      {read_error<ShortcutSettings>, R"({"bindings":[["a"]]})",
       "invalid length 1, expected struct ShortcutBinding with 2 elements"},
      {read_error<ShortcutSettings>, R"({"bindings":[["a","b","c"]]})",
       "invalid length 3, expected fewer elements in array"},
      {read_error<ShortcutSettings>, R"({"bindings":[5]})", "invalid type: integer `5`, expected struct ShortcutBinding"},
      {read_error<ShortcutSettings>, R"({"bindings":[{"action":1,"combo":"x"}]})",
       "invalid type: integer `1`, expected a string"},
      {read_error<ShortcutSettings>, R"({"bindings":null})", "invalid type: null, expected a sequence"},
      {read_error<ShortcutSettings>, R"({"bindings":{}})", "invalid type: map, expected a sequence"},
      {read_error<ShortcutSettings>, "[[],1]", "invalid length 2, expected fewer elements in array"},
      {read_error<ShortcutSettings>, "null", "invalid type: null, expected struct ShortcutSettings"},
      // security: both keys required
      {read_error<SecuritySettings>, "{}", "missing field `screen_protection`"},
      {read_error<SecuritySettings>, R"({"screen_protection":false})",
       "missing field `screen_protection_timeout_minutes`"},
      {read_error<SecuritySettings>, R"({"screen_protection_timeout_minutes":5})", "missing field `screen_protection`"},
      {read_error<SecuritySettings>, "[true]", "invalid length 1, expected struct SecuritySettings with 2 elements"},
      {read_error<SecuritySettings>, "[]", "invalid length 0, expected struct SecuritySettings with 2 elements"},
      {read_error<SecuritySettings>, "[true,5,1]", "invalid length 3, expected fewer elements in array"},
      {read_error<SecuritySettings>, R"({"screen_protection":true,"screen_protection_timeout_minutes":-1})",
       "invalid value: integer `-1`, expected u32"},
      {read_error<SecuritySettings>, R"({"screen_protection":true,"screen_protection_timeout_minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<SecuritySettings>, R"({"screen_protection":true,"screen_protection_timeout_minutes":7.5})",
       "invalid type: floating point `7.5`, expected u32"},
      {read_error<SecuritySettings>, R"({"screen_protection":true,"screen_protection_timeout_minutes":"5"})",
       "invalid type: string \"5\", expected u32"},
      {read_error<SecuritySettings>, R"({"screen_protection":null,"screen_protection_timeout_minutes":5})",
       "invalid type: null, expected a boolean"},
      {read_error<SecuritySettings>, "false", "invalid type: boolean `false`, expected struct SecuritySettings"},
  };
  check_errors(cases);
}

TEST(InterfaceSettings, PartialAndPositionalForms) {
  auto const n = read<NotificationSettings>(R"(["off","toast_only","center_only"])");
  EXPECT_EQ(n.security, Mode::Off);  // stored as given; the interface still delivers security notices
  EXPECT_EQ(n.session, Mode::ToastOnly);
  EXPECT_EQ(n.orders, Mode::CenterOnly);
  EXPECT_EQ(n.hardware, Mode::Both);
  EXPECT_EQ(n.system, Mode::Both);
  EXPECT_EQ(read<NotificationSettings>(R"({"insight":{"off":null}})").insight, Mode::Off);

  auto const s = read<SoundSettings>(R"({"enabled":false,"new_order":"","usb_detach":"/elsewhere/x.wav"})");
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.new_order, "");  // kept, not replaced by the default
  EXPECT_EQ(s.usb_detach, "/elsewhere/x.wav");
  EXPECT_EQ(s.console_time_up, "/sounds/session-end.mp3");
  EXPECT_EQ(s.usb_attach, s.postpaid_time_up);
  auto const positional = read<SoundSettings>("[false]");
  EXPECT_FALSE(positional.enabled);
  EXPECT_EQ(positional.usb_detach, "/sounds/wood-tap.mp3");

  auto const q = read<QuickMessageSettings>(R"({"custom":["a"]})");
  EXPECT_TRUE(q.hidden_defaults.empty());
  EXPECT_EQ(q.custom, Texts{"a"});

  auto const sc = read<ShortcutSettings>(
      R"({"bindings":[["open","Ctrl+O"],{"combo":" ctrl+o ","action":"open","note":1},{"action":"","combo":""}]})");
  ASSERT_EQ(sc.bindings.size(), 3u);
  EXPECT_EQ(sc.bindings[0], (ShortcutBinding{"open", "Ctrl+O"}));
  EXPECT_EQ(sc.bindings[1], (ShortcutBinding{"open", " ctrl+o "}));  // texts stored unchanged
  EXPECT_EQ(written(sc),
            R"({"bindings":[{"action":"open","combo":"Ctrl+O"},{"action":"open","combo":" ctrl+o "},)"
            R"({"action":"","combo":""}]})");

  auto const sec = read<SecuritySettings>("[true,0]");
  EXPECT_TRUE(sec.screen_protection);
  EXPECT_EQ(sec.screen_protection_timeout_minutes, 0u);
}

TEST(InterfaceSettings, NonDefaultValuesRoundTrip) {
  NotificationSettings n;
  n.security = Mode::Off;
  n.orders = Mode::ToastOnly;
  n.system = Mode::CenterOnly;
  EXPECT_TRUE(round_trips(n));

  SoundSettings s;
  s.enabled = false;
  s.call_cashier = "/sounds/urgent-alarm.mp3";
  s.usb_attach = "";
  EXPECT_TRUE(round_trips(s));

  EXPECT_TRUE(round_trips(QuickMessageSettings{{"noFood", "noFood"}, {"  Привет  ", ""}}));
  EXPECT_TRUE(round_trips(ShortcutSettings{{{"a", "Ctrl+A"}, {"a", "Ctrl+A"}}}));
  EXPECT_TRUE(round_trips(SecuritySettings{true, 4294967295u}));
}

TEST(QuickMessageSettings, CleanTrimsCutsAndDropsRepeats) {
  struct Case {
    char const* name;
    Texts input;
    std::size_t max_chars;
    Texts expected;
  };
  std::string const cyrillic500 = repeat("ж", 500);
  std::string const long_text = repeat("x", 600);
  std::string const hidden70 = repeat("h", 70);
  std::string const shared500 = repeat("s", 500);
  std::string const word_at_cut = repeat("w", 63) + " more words";
  Texts many;
  for (int i = 0; i < 150; ++i) many.push_back("m" + std::to_string(i));
  Texts blanks_then_ninety(60, "   ");
  for (int i = 0; i < 90; ++i) blanks_then_ninety.push_back("t" + std::to_string(i));

  Case const cases[] = {
      {"trim, case kept, blanks dropped", {"  Hello ", "Hello", "hello", "", "   "}, 500, {"Hello", "hello"}},
      {"first 100 kept", many, 500, Texts(many.begin(), many.begin() + 100)},
      {"dropped entries do not count", blanks_then_ninety, 500,
       Texts(blanks_then_ninety.begin() + 60, blanks_then_ninety.end())},
      {"cut to 500", {long_text}, 500, {repeat("x", 500)}},
      {"cut to 64", {hidden70}, 64, {repeat("h", 64)}},
      {"equal after the cut", {shared500 + "a", shared500 + "b"}, 500, {shared500}},
      {"cut may end in white space", {"  " + word_at_cut}, 64, {repeat("w", 63) + " "}},
      {"characters, not bytes", {cyrillic500, cyrillic500 + "ж"}, 500, {cyrillic500}},
      {"Unicode white space", {"\u3000Hi\u00A0", "\u2003Hi"}, 500, {"Hi"}},
      {"inner white space stays", {"a  b"}, 500, {"a  b"}},
      {"empty", {}, 500, {}},
  };
  for (auto const& c : cases) EXPECT_EQ(QuickMessageSettings::clean(c.input, c.max_chars), c.expected) << c.name;
}

TEST(QuickMessageSettings, NormalizedAppliesTheLimitsPerList) {
  QuickMessageSettings in;
  in.hidden_defaults = {" timeEnding ", "timeEnding", repeat("k", 70), "unknownKey"};
  in.custom = {repeat("c", 70), " x "};
  auto const out = in.normalized();
  EXPECT_EQ(out.hidden_defaults, (Texts{"timeEnding", repeat("k", 64), "unknownKey"}));
  EXPECT_EQ(out.custom, (Texts{repeat("c", 70), "x"}));

  // A second pass can change a cut text: its trailing blank goes, and it may
  // then equal an earlier entry.
  QuickMessageSettings twice;
  twice.hidden_defaults = {repeat("a", 63) + " tail", repeat("a", 63)};
  auto const once = twice.normalized();
  EXPECT_EQ(once.hidden_defaults, (Texts{repeat("a", 63) + " ", repeat("a", 63)}));
  EXPECT_EQ(once.normalized().hidden_defaults, Texts{repeat("a", 63)});
}

}  // namespace
