// The communication, system and view sections: defaults, reading rules in
// both input forms, writing, and the section's own normalising rules.
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/settings.hpp"

#include <gtest/gtest.h>

namespace vs = veradazud_types::types::settings;
namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;
using nlohmann::json;

namespace {

// Reads `text` as T from text and from a parsed value: both must read or
// fail alike. Gives the value reader's result (the text reader's when the
// text is not JSON at all).
template <class T>
veradazud_types::Result<T> read_both(std::string const& text) {
  auto const from_text = jt::from_text<T>(text);
  auto const parsed = jt::parse(text);
  // Text that does not parse leaves no value to decode, so the comparison is skipped and the
  // caller gets what the text reader made of it.
  if (!parsed) return from_text;
  auto const from_value = jc::from_json<T>(*parsed);
  EXPECT_EQ(static_cast<bool>(from_text), static_cast<bool>(from_value)) << text;
  if (from_text && from_value) {
    // The decoded values can be compared only when both reads gave one; dereferencing a failed
    // result is not an option.
    EXPECT_TRUE(*from_text == *from_value) << text;
  }
  return from_value;
}

std::string without_place(std::string e) {
  auto const at = e.rfind(" at line ");
  return at == std::string::npos ? e : e.substr(0, at);
}

// Goes through OrderedJson because the tests compare literal text, and a plain json object would
// sort its keys by name.
template <class T>
std::string compact(T const& v) {
  return *jt::write_compact(jc::to_json<jc::OrderedJson>(v));
}

// The nine keys that have no reading default, as bare members without braces, so that a test can
// wrap them and append more. `console_view` is left out because it does have a default. Since
// `country` and `week_start` are already here, appending either again makes a repeated key.
constexpr char const* REQUIRED_SYSTEM =
    R"("autorun":true,"country":"","font":"","theme":"System","monitoring_view":"Icon",)"
    R"("currency_left":true,"language":"","scale_factor":1,"week_start":1)";

}  // namespace

// ---- communication ----------------------------------------------------------

TEST(CommunicationSection, NormalizedBringsBoundedFieldsIntoRange) {
  // Input and expected output stand in pairs. The ranges are 1 to 120 for the voice seconds, 1 to
  // 365 for the retention days and 3 to 60 for the display seconds, all inclusive.
  struct Case {
    std::uint16_t voice, voice_out;
    std::uint16_t days, days_out;
    std::uint8_t display, display_out;
  };
  // The rows probe both sides of each bound and the ends of the integer types. Voice 0 becomes 1,
  // 120 stays and 121 becomes 120; days 365 stay and 366 become 365; display 2 becomes 3, 60 stays
  // and 61 becomes 60.
  Case const cases[] = {
      {0, 1, 0, 1, 0, 3},          {1, 1, 365, 365, 1, 3},     {120, 120, 366, 365, 2, 3},
      {121, 120, 65535, 365, 3, 3}, {65535, 120, 30, 30, 60, 60}, {30, 30, 1, 1, 61, 60},
      {30, 30, 1, 1, 255, 60},
  };
  for (auto const& c : cases) {
    vs::CommunicationSettings s;
    // These four switches default to true. Turning them off first lets the check below notice a
    // normalized() that starts from a fresh section instead of a copy of this one.
    s.chat_enabled = s.server_can_start = s.voice_enabled = s.voice_auto_play = false;
    s.voice_max_seconds = c.voice;
    s.history_retention_days = c.days;
    s.message_display_seconds = c.display;
    auto const n = s.normalized();
    EXPECT_EQ(n.voice_max_seconds, c.voice_out);
    EXPECT_EQ(n.history_retention_days, c.days_out);
    EXPECT_EQ(n.message_display_seconds, c.display_out);
    // Bounding the numbers must leave the switches as they were.
    EXPECT_FALSE(n.chat_enabled || n.server_can_start || n.voice_enabled || n.voice_auto_play);
    EXPECT_EQ(n.normalized(), n);  // idempotent
  }
}

TEST(CommunicationSection, ClientConfigCarriesSixFieldsBounded) {
  vs::CommunicationSettings s;
  s.voice_max_seconds = 0;
  // Set away from its default of false, so that the written text below proves the flag is carried
  // over rather than filled in.
  s.client_can_start_with_client = true;
  EXPECT_EQ(s.client_config().voice_max_seconds, 1);  // even never normalised
  s.voice_max_seconds = 500;
  // The upper bound applies here as well, with no call to normalized() in between: 500 becomes
  // 120.
  EXPECT_EQ(s.client_config().voice_max_seconds, 120);
  // The client form leaves out `server_can_start`, `history_retention_days` and
  // `message_display_seconds`. Its key order is its own: `voice_auto_play` comes before
  // `voice_max_seconds`, while the full section writes them the other way round.
  EXPECT_EQ(compact(s.client_config()),
            R"({"chat_enabled":true,"client_can_start_with_server":false,"client_can_start_with_client":true,)"
            R"("voice_enabled":true,"voice_auto_play":true,"voice_max_seconds":120})");
}

TEST(CommunicationSection, ReadingRules) {
  auto const empty = read_both<vs::CommunicationSettings>("{}");
  ASSERT_TRUE(empty);
  // For this section the reading defaults equal those of a default-constructed object. The view
  // section differs on this point, so the equality is not a general rule.
  EXPECT_EQ(*empty, vs::CommunicationSettings{});
  EXPECT_TRUE(empty->chat_enabled && empty->server_can_start && empty->voice_enabled && empty->voice_auto_play);
  EXPECT_FALSE(empty->client_can_start_with_server || empty->client_can_start_with_client);
  EXPECT_EQ(empty->voice_max_seconds, 30);
  EXPECT_EQ(empty->history_retention_days, 30);
  EXPECT_EQ(empty->message_display_seconds, 10);

  // Two rules in one input: 500 fits a u16 and is therefore accepted although it is above the
  // bound of 120, and keys are case-sensitive, so `Chat_enabled` is an unknown key that gets
  // ignored.
  auto const wide = read_both<vs::CommunicationSettings>(R"({"voice_max_seconds":500,"Chat_enabled":false})");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->voice_max_seconds, 500);  // bounded only by normalized()
  EXPECT_TRUE(wide->chat_enabled);

  // The array form fills fields by position in declaration order, and fields past the end take
  // their defaults. Three elements reach `client_can_start_with_server`; `voice_max_seconds` stays
  // at 30. Reordering the fields would thus change what an array means.
  auto const arr = read_both<vs::CommunicationSettings>("[false,false,true]");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->chat_enabled);
  EXPECT_FALSE(arr->server_can_start);
  EXPECT_TRUE(arr->client_can_start_with_server);
  EXPECT_EQ(arr->voice_max_seconds, 30);

  struct Case {
    char const* text;
    char const* error;
  };
  // Reading checks the type and its width but not the bounds of normalized(): 70000 exceeds a u16
  // and 300 exceeds a u8. A fraction is not rounded, and null does not stand for an absent key.
  // The array has ten elements against nine fields, so it fails instead of dropping the last one.
  Case const cases[] = {
      {R"({"voice_max_seconds":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"voice_max_seconds":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"voice_max_seconds":30.5})", "invalid type: floating point `30.5`, expected u16"},
      {R"({"message_display_seconds":300})", "invalid value: integer `300`, expected u8"},
      {R"({"chat_enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"chat_enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"[true,true,true,true,true,30,true,30,10,true]", "invalid length 10, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct CommunicationSettings"},
  };
  for (auto const& c : cases) {
    auto const r = read_both<vs::CommunicationSettings>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(without_place(r.error()), c.error) << c.text;
  }
  // Read from text alone, because a parsed object holds a key once and the repeat would be lost.
  // Column 37 is the closing quote of the second key: the error comes as soon as that key is read,
  // before its value, so it makes no difference that both values are equal.
  auto const twice = jt::from_text<vs::CommunicationSettings>(R"({"voice_enabled":true,"voice_enabled":true})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `voice_enabled` at line 1 column 37");
  // Written back: all nine keys in order; an unknown key is gone.
  EXPECT_EQ(compact(*wide),
            R"({"chat_enabled":true,"server_can_start":true,"client_can_start_with_server":false,)"
            R"("client_can_start_with_client":false,"voice_enabled":true,"voice_max_seconds":500,)"
            R"("voice_auto_play":true,"history_retention_days":30,"message_display_seconds":10})");
}

// ---- system -------------------------------------------------------------------

TEST(SystemSection, RequiredKeysAndReadingDefaults) {
  // The std::string is needed because a literal and a char pointer cannot be joined with a plus
  // sign.
  auto const r = read_both<vs::SystemSettings>(std::string("{") + REQUIRED_SYSTEM + "}");
  ASSERT_TRUE(r) << r.error();
  // From here down the fields were absent from the input, so these checks pin the reading
  // defaults. Several of them are true or non-empty, and a change to one alters how stored
  // settings that lack the key are read.
  EXPECT_EQ(r->console_view, vs::ConsoleView::Card);
  EXPECT_EQ(r->day_start_hour, 0);
  EXPECT_FALSE(r->cash_handover_enabled);
  EXPECT_TRUE(r->cash_handover_note_on_difference);
  EXPECT_EQ(r->cafe_name, "");
  // An absent coordinate stays unset, which keeps it apart from a real coordinate of 0.
  EXPECT_FALSE(r->cafe_latitude);
  EXPECT_TRUE(r->window_glass);
  EXPECT_EQ(r->window_glass_transparency, 50);
  EXPECT_TRUE(r->notification_sound_enabled);
  EXPECT_EQ(r->notification_sound, "/notification.mp3");
  EXPECT_TRUE(r->auto_update_enabled);
  EXPECT_FALSE(r->cafe_show_hourly_rate);
  EXPECT_TRUE(r->cafe_show_occupancy);
  EXPECT_FALSE(r->reservations_enabled);
  EXPECT_FALSE(r->reservation_auto_approve);
  EXPECT_EQ(r->scale_factor, 1.0f);  // the integer 1 reads as 1.0

  auto const empty_sound =
      read_both<vs::SystemSettings>(std::string("{") + REQUIRED_SYSTEM + R"(,"notification_sound":""})");
  ASSERT_TRUE(empty_sound);
  EXPECT_EQ(empty_sound->notification_sound, "");  // the default is for an absent key only
}

TEST(SystemSection, ReadingErrors) {
  std::string const req = REQUIRED_SYSTEM;
  // The first failure met is the one reported. A wrong value stops the read before missing keys
  // are looked for, so `{"autorun":1}` complains about the integer. When several keys are missing,
  // the earliest in declaration order is named: `font` is reported although `week_start` is absent
  // too.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // An hour of 30 reads because only the u8 width is checked, while 256 fails. A repeated
  // `country` is refused before its null is looked at. For a short array, the reported length is
  // the position of the first missing field without a default: five elements give length 6, since
  // `console_view` at index 5 has a default and `currency_left` at index 6 does not. Ten elements
  // are the shortest array that reads, because `week_start` is at index 9.
  Case const cases[] = {
      {"{}", "missing field `autorun`"},
      {R"({"autorun":true,"country":"","theme":"System","monitoring_view":"Icon","currency_left":true,)"
       R"("language":"","scale_factor":1})",
       "missing field `font`"},
      {"{" + req + R"(,"week_start":7})", "duplicate field `week_start`"},
      {"{" + req + R"(,"day_start_hour":30,"unknown":{"a":[1]}})", ""},
      {"{" + req + R"(,"day_start_hour":256})", "invalid value: integer `256`, expected u8"},
      {"{" + req + R"(,"window_glass_transparency":50.0})", "invalid type: floating point `50.0`, expected u8"},
      {"{" + req + R"(,"cafe_latitude":null,"cafe_longitude":-12.5})", ""},
      {"{" + req + R"(,"country":null})", "duplicate field `country`"},
      {R"({"autorun":1})", "invalid type: integer `1`, expected a boolean"},
      {"[true,\"\",\"\",\"System\",\"Icon\",\"Card\",true,\"\",1,1]", ""},
      {"[true,\"\",\"\",\"System\",\"Icon\",\"Card\",true,\"\",1]",
       "invalid length 9, expected struct SystemSettings with 38 elements"},
      {"[true,\"\",\"\",\"System\",\"Icon\"]", "invalid length 6, expected struct SystemSettings with 38 elements"},
      {"[]", "invalid length 0, expected struct SystemSettings with 38 elements"},
      {"\"x\"", "invalid type: string \"x\", expected struct SystemSettings"},
      // Enumerations: the name, or an object of one member whose value is null.
      {"{" + req + R"(,"console_view":{"List":null}})", ""},
      {R"({"autorun":true,"country":"","font":"","theme":"light"})",
       "unknown variant `light`, expected one of `System`, `Light`, `Dark`"},
      {R"({"autorun":true,"country":"","font":"","theme":"Blue"})",
       "unknown variant `Blue`, expected one of `System`, `Light`, `Dark`"},
      {R"({"autorun":true,"country":"","font":"","theme":" Light"})",
       "unknown variant ` Light`, expected one of `System`, `Light`, `Dark`"},
      {R"({"monitoring_view":"icon"})",
       "unknown variant `icon`, expected one of `Icon`, `Detail`, `List`, `Pulse`, `Compact`, `Classic`"},
      {R"({"theme":{"Dark":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"theme":{"Dark":{}}})", "invalid type: map, expected unit"},
      {R"({"theme":{}})", "invalid value: map, expected map with a single key"},
      {R"({"theme":{"Dark":null,"Light":null}})", "invalid value: map, expected map with a single key"},
      {R"({"theme":{"Blue":null}})", "unknown variant `Blue`, expected one of `System`, `Light`, `Dark`"},
      {R"({"theme":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"theme":null})", "invalid type: null, expected string or map"},
      {R"({"theme":["Dark"]})", "invalid type: sequence, expected string or map"},
  };
  // The two readers are called separately here instead of through read_both, because a repeated
  // key makes them disagree on purpose and because the messages of both are compared.
  for (auto const& c : cases) {
    auto const text = jt::from_text<vs::SystemSettings>(c.text);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a successful result.
      EXPECT_TRUE(text) << c.text << ": " << text.error();
    } else {
      ASSERT_FALSE(text) << c.text;
      EXPECT_EQ(without_place(text.error()), c.error) << c.text;
    }
    // From a parsed value a repeated key is gone (last one kept); everything else agrees.
    if (c.error.rfind("duplicate", 0) == 0) continue;
    // A successful read is mapped to an empty string, which matches the table's mark for input
    // that reads. The message is compared whole, as the value reader adds no position.
    auto const value = jc::from_json<vs::SystemSettings>(json::parse(c.text));
    EXPECT_EQ(value ? std::string() : value.error(), c.error) << c.text;
  }
  // 38 fields and one more.
  json arr = json::array();
  // Builds the longest valid array from the section's own written form. It must be OrderedJson:
  // array elements are matched by position, and sorted keys would put the values in the wrong
  // places.
  auto const ordered = jc::to_json<jc::OrderedJson>(vs::SystemSettings{});
  // Dumping and parsing again carries each value over from OrderedJson to json, which are
  // different types.
  for (auto const& [k, v] : ordered.items()) arr.push_back(json::parse(v.dump()));
  // The count is fixed so that adding a field to the section shows up here; the error texts above
  // quote the same 38.
  ASSERT_EQ(arr.size(), 38u);
  EXPECT_TRUE(jc::from_json<vs::SystemSettings>(arr));
  arr.push_back(true);
  // The two readers word an overlong array differently. The value reader knows the full length and
  // reports 39, while the text reader takes its 38 elements and then finds something other than
  // the closing bracket.
  EXPECT_EQ(jc::from_json<vs::SystemSettings>(arr).error(), "invalid length 39, expected fewer elements in array");
  EXPECT_EQ(without_place(jt::from_text<vs::SystemSettings>(arr.dump()).error()), "trailing characters");
}

TEST(SystemSection, AllEmptySectionWrittenAndReadBack) {
  vs::SystemSettings const empty;
  std::string const text = compact(empty);
  // Finding the text at position 0, with the backward search also starting there, is a check that
  // the output begins with it.
  EXPECT_EQ(text.rfind(R"({"autorun":false,"country":"","font":"","theme":"System","monitoring_view":"Icon",)", 0), 0u);
  EXPECT_NE(text.find(R"("console_view":"Card")"), std::string::npos);
  // A whole float keeps its decimal point when written, so it stays a floating point number in the
  // text.
  EXPECT_NE(text.find(R"("scale_factor":0.0,)"), std::string::npos);
  // Unset coordinates are written as null instead of being left out, which keeps the number of
  // keys constant at 38.
  EXPECT_NE(text.find(R"("cafe_latitude":null,"cafe_longitude":null)"), std::string::npos);
  EXPECT_EQ(jc::to_json(empty).size(), 38u);
  // Reading back must restore the empty values themselves, not the reading defaults. That works
  // because all keys are present in the text.
  auto const back = jt::from_text<vs::SystemSettings>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, empty);

  vs::SystemSettings s;
  s.scale_factor = 1.1f;
  s.console_view = vs::ConsoleView::Icon;
  s.theme = vs::Theme::Dark;
  s.cafe_latitude = 40.5;
  std::string const t = compact(s);
  // The float is written with the shortest digits that suit a float. Widened to a double first, it
  // would come out as 1.10000002384185791.
  EXPECT_NE(t.find(R"("scale_factor":1.1,)"), std::string::npos);
  EXPECT_NE(t.find(R"("theme":"Dark")"), std::string::npos);
  EXPECT_NE(t.find(R"("cafe_latitude":40.5,)"), std::string::npos);
  // JSON has no notation for infinity.
  s.scale_factor = std::numeric_limits<float>::infinity();
  EXPECT_NE(compact(s).find(R"("scale_factor":null,)"), std::string::npos);  // not finite: null
}

// ---- view ---------------------------------------------------------------------

TEST(ViewSection, RequiredKeysAndTheTwoDefaults) {
  // These three keys are the required ones; all other fields take their reading defaults.
  auto const r = read_both<vs::ViewSettings>(R"({"status_bar":true,"stats_bar":true,"expanded_sidebar":false})");
  ASSERT_TRUE(r) << r.error();
  // A section has two sets of defaults. Absent keys read as a card scale of 100 with both icon
  // labels off, while a default-constructed object has a scale of 80 and the classic label
  // TimeLeft. The other fields agree, so patching these three turns one into the other. Merging
  // the two sets would change what older settings without these keys show.
  vs::ViewSettings expected;
  expected.client_card_scale = 100;
  expected.classic_icon_info = vs::IconInfoLabel::Off;
  expected.console_icon_info = vs::IconInfoLabel::Off;
  EXPECT_EQ(*r, expected);
  EXPECT_NE(*r, vs::ViewSettings{});
  // The three required fields are also the first three by position, so an array of three is enough
  // and gives the same result.
  EXPECT_EQ(read_both<vs::ViewSettings>("[true,true,false]").value(), expected);
  EXPECT_EQ(vs::ViewSettings{}.client_card_scale, 80);
  EXPECT_EQ(vs::ViewSettings{}.classic_icon_info, vs::IconInfoLabel::TimeLeft);

  // Either default, written and read back, keeps its own values.
  for (auto const& v : {vs::ViewSettings{}, expected}) {
    // The written text holds all keys, so no reading default can slip in and turn an 80 into 100.
    EXPECT_EQ(jt::from_text<vs::ViewSettings>(compact(v)).value(), v);
  }
}

TEST(ViewSection, ReadingErrors) {
  // Bare members without braces, so that cases can append the one key they test. They come first
  // and are valid, so the failure comes from the appended part.
  std::string const req = R"("status_bar":true,"stats_bar":true,"expanded_sidebar":false)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Numbers must be written as integers: 12.0 and 1e2 are refused for a u8 even though their
  // values are whole and in range, whereas a tile position accepts both 1 and 2.5e0. Null does not
  // mean absent for maps, lists, enumerations or nested sections. `dayEnd` and `day_end` name one
  // field, so giving both is a duplicate in either order, reported under `dayEnd`. Palette objects
  // may be partial, but their arrays may not run past the fields: three entries are too many for
  // the two in `bills`.
  Case const cases[] = {
      {"{}", "missing field `status_bar`"},
      {R"({"status_bar":true,"stats_bar":true})", "missing field `expanded_sidebar`"},
      {R"({"Status_bar":true,"stats_bar":true,"expanded_sidebar":false})", "missing field `status_bar`"},
      {R"({"status_bar":null})", "invalid type: null, expected a boolean"},
      {R"({"status_bar":1})", "invalid type: integer `1`, expected a boolean"},
      {"{" + req + R"(,"client_card_gap":255,"client_card_scale":65535,"computers_font_weight":65535})", ""},
      {"{" + req + R"(,"client_card_gap":256})", "invalid value: integer `256`, expected u8"},
      {"{" + req + R"(,"client_card_gap":-1})", "invalid value: integer `-1`, expected u8"},
      {"{" + req + R"(,"client_card_gap":12.0})", "invalid type: floating point `12.0`, expected u8"},
      {"{" + req + R"(,"computers_font_scale":1e2})", "invalid type: floating point `100.0`, expected u8"},
      {"{" + req + R"(,"client_card_gap":"12"})", "invalid type: string \"12\", expected u8"},
      {"{" + req + R"(,"client_card_scale":65536})", "invalid value: integer `65536`, expected u16"},
      {"{" + req + R"(,"zz":null,"yy":{"a":1},"xx":[1]})", ""},
      {"{" + req + R"(,"classic_layout":null})", "invalid type: null, expected a map"},
      {"{" + req + R"(,"card_body_fields":null})", "invalid type: null, expected a sequence"},
      {"{" + req + R"(,"client_order_mode":null})", "invalid type: null, expected string or map"},
      // Field settings: both keys required; array form of exactly two.
      {"{" + req + R"(,"card_header_fields":[{"key":"a"}]})", "missing field `on`"},
      {"{" + req + R"(,"card_header_fields":[{"on":true}]})", "missing field `key`"},
      {"{" + req + R"(,"card_header_fields":[{}]})", "missing field `key`"},
      {"{" + req + R"(,"card_header_fields":[["a"]]})", "invalid length 1, expected struct FieldSetting with 2 elements"},
      {"{" + req + R"(,"card_header_fields":[{"key":"a","on":1}]})", "invalid type: integer `1`, expected a boolean"},
      {"{" + req + R"(,"card_header_fields":[{"key":null,"on":true}]})", "invalid type: null, expected a string"},
      {"{" + req + R"(,"card_header_fields":[{"Key":"a","on":true}]})", "missing field `key`"},
      {"{" + req + R"(,"card_header_fields":[["a",true],{"key":"a","on":true,"extra":0}]})", ""},
      // Tile positions.
      {"{" + req + R"(,"classic_layout":{"t1":{"x":"1","y":2}}})", "invalid type: string \"1\", expected f32"},
      {"{" + req + R"(,"classic_layout":{"t1":{"x":1}}})", "missing field `y`"},
      {"{" + req + R"(,"classic_layout":{"t1":[1]}})", "invalid length 1, expected struct TilePosition with 2 elements"},
      {"{" + req + R"(,"classic_layout":{"t1":[1,2.5e0]}})", ""},
      // Enumerations.
      {"{" + req + R"(,"client_order_mode":"fixed"})", "unknown variant `fixed`, expected `Smart` or `Fixed`"},
      {"{" + req + R"(,"client_order_mode":{"Fixed":0}})", "invalid type: integer `0`, expected unit"},
      {"{" + req + R"(,"occupied_drop_action":"TimeLeft"})",
       "unknown variant `TimeLeft`, expected one of `transfer`, `swap`, `ask`, `nothing`"},
      {"{" + req + R"(,"classic_icon_style":"transfer"})",
       "unknown variant `transfer`, expected one of `Frame`, `Solid`, `Outline`, `Chip`"},
      {"{" + req + R"(,"classic_icon_style":{"Outline":null,"Chip":null}})",
       "invalid value: map, expected map with a single key"},
      // Menu and log switches.
      {"{" + req + R"(,"menu":{"home":null}})", "invalid type: null, expected a boolean"},
      {"{" + req + R"(,"menu":{"dayEnd":true,"day_end":false}})", "duplicate field `dayEnd`"},
      {"{" + req + R"(,"menu":{"day_end":false,"dayEnd":true}})", "duplicate field `dayEnd`"},
      {"{" + req + R"(,"menu":[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true]})",
       "invalid length 23, expected fewer elements in array"},
      {"{" + req + R"(,"logs":[true,true,true,true,true,true,true,true,true]})",
       "invalid length 9, expected fewer elements in array"},
      {"{" + req + R"(,"menu":null})", "invalid type: null, expected struct ViewMenuVisibility"},
      {"{" + req + R"(,"logs":null})", "invalid type: null, expected struct ViewLogsVisibility"},
      // Palettes.
      {"{" + req + R"(,"status_colors":null})", "invalid type: null, expected struct StatusColors"},
      {"{" + req + R"(,"status_colors":{"light":"x"}})", "invalid type: string \"x\", expected struct StatusPalette"},
      {"{" + req + R"(,"status_colors":{"light":{"computers":{"idle":null}}}})", "invalid type: null, expected a string"},
      {"{" + req + R"(,"status_colors":[{},{},{}]})", "invalid length 3, expected fewer elements in array"},
      {"{" + req + R"(,"status_colors":{"light":{"bills":["a","b","c"]}}})",
       "invalid length 3, expected fewer elements in array"},
      {"{" + req + R"(,"status_colors":{"light":{"computers":null}}})",
       "invalid type: null, expected struct ComputerStatusColors"},
      {"[true,true]", "invalid length 2, expected struct ViewSettings with 40 elements"},
      {"[]", "invalid length 0, expected struct ViewSettings with 40 elements"},
      {"5", "invalid type: integer `5`, expected struct ViewSettings"},
  };
  for (auto const& c : cases) {
    // read_both suits this whole table because no case repeats a literal key. The two spellings of
    // `dayEnd` are distinct JSON keys and survive parsing, so both readers see the clash.
    auto const r = read_both<vs::ViewSettings>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(without_place(r.error()), c.error) << c.text;
    }
  }
  // Text alone sees a key repeated; the value keeps its last occurrence.
  std::string const twice = "{" + req + R"(,"client_card_gap":1,"client_card_gap":1})";
  // The two values are equal, which shows that the repeat itself is the error.
  EXPECT_EQ(without_place(jt::from_text<vs::ViewSettings>(twice).error()), "duplicate field `client_card_gap`");
  EXPECT_TRUE(jc::from_json<vs::ViewSettings>(json::parse(twice)));
  // A repeated key of the tile map is no error: the later position wins.
  auto const map = jt::from_text<vs::ViewSettings>("{" + req + R"(,"classic_layout":{"a":[1,1],"a":[2,2]}})");
  ASSERT_TRUE(map) << map.error();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(map->classic_layout.at("a"), (vs::TilePosition{2, 2}));
  // 41 elements: one more than the fields.
  json arr = json::array();
  // The ordered form is needed again, as the array below is matched to fields by position.
  auto const written = jc::to_json<jc::OrderedJson>(vs::ViewSettings{});
  for (auto const& [k, v] : written.items()) arr.push_back(json::parse(v.dump()));
  ASSERT_EQ(arr.size(), 40u);
  // With all 40 positions filled, the result equals the default-constructed section, including its
  // card scale of 80, and not the reading defaults.
  EXPECT_EQ(jc::from_json<vs::ViewSettings>(arr).value(), vs::ViewSettings{});
  arr.push_back(true);
  EXPECT_EQ(jc::from_json<vs::ViewSettings>(arr).error(), "invalid length 41, expected fewer elements in array");
  EXPECT_EQ(without_place(jt::from_text<vs::ViewSettings>(arr.dump()).error()), "trailing characters");
}

TEST(ViewSection, SwitchesAliasesAndPalettes) {
  std::string const req = R"("status_bar":true,"stats_bar":true,"expanded_sidebar":false)";
  // One input combines several rules: an accepted second spelling, an unknown key that resembles a
  // real one, array forms cut short, and a palette name in the wrong case.
  auto const v = read_both<vs::ViewSettings>("{" + req +
                                             R"(,"menu":{"day_end":false,"ai":false,"wifi_sales":false},)"
                                             R"("logs":[false],"status_colors":{"light":{"computers":["#fff","idle "]},)"
                                             R"("Light":{"bills":{"open":"x"}}}})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_FALSE(v->menu.day_end);
  EXPECT_FALSE(v->menu.ai);
  EXPECT_TRUE(v->menu.wifi_sales);  // wifi_sales is not wifiSales
  EXPECT_TRUE(v->menu.logs);        // the log page switch is apart from the log tabs
  // The one-element array reaches just the first log tab; the rest keep their default of true.
  EXPECT_FALSE(v->logs.system);
  EXPECT_TRUE(v->logs.ip_logs);
  // Computer colors are positional too, with offline before idle.
  EXPECT_EQ(v->status_colors.light.computers.offline, "#fff");
  EXPECT_EQ(v->status_colors.light.computers.idle, "idle ");  // stored as given
  // The bill color was given under `Light`, which is an unknown key next to `light`, so nothing of
  // it arrives.
  EXPECT_EQ(v->status_colors.light.bills, vs::BillStatusColors{});
  EXPECT_EQ(v->status_colors.dark, vs::StatusPalette{});
  std::string const text = compact(*v);
  // The field was read as `day_end` but is written as `dayEnd`. The closing brace in the searched
  // text also pins it as the last key of the menu.
  EXPECT_NE(text.find(R"("ai":false,"logs":true,"dayEnd":false})"), std::string::npos);
  EXPECT_EQ(compact(vs::ViewLogsVisibility{}),
            R"({"system":true,"transactions":true,"recyclebin":true,"audit":true,"events":true,"hwid":true,"vac":true,"ip_logs":true})");
  EXPECT_EQ(compact(vs::BillStatusColors{"a", "b"}), R"({"open":"a","idle":"b"})");
  // Here idle is the first field, unlike in the computer colors, so a single element sets it.
  auto const consoles = read_both<vs::ConsoleStatusColors>(R"(["i"])");
  EXPECT_EQ(consoles.value().idle, "i");
}

TEST(ViewSection, TrackedPathsOfFailures) {
  using Step = jc::PathStep;
  // Shorthand for the two kinds of path step, an object key and an array index.
  auto const K = [](char const* k) { return Step::of_key(k); };
  auto const I = [](std::size_t i) { return Step::of_index(i); };
  // The smallest view that reads, so that a failure in a patched document is due to the patch.
  json const base = {{"status_bar", true}, {"stats_bar", true}, {"expanded_sidebar", false}};
  // Patches a copy of the base view and wraps it as a whole settings document, which is why the
  // expected paths start with `view`.
  auto const with = [&](json patch) {
    json v = base;
    // A merge patch treats null as an order to remove the key. A null value therefore cannot be
    // set this way, and the null view below is built directly.
    v.merge_patch(patch);
    return json{{"view", v}};
  };
  struct Case {
    json doc;
    jc::Path path;
    std::string error;
  };
  // A path ends at the thing that is wrong. A bad value adds its own key or index, while a missing
  // field, a wrong length or a duplicate stops at the container. A bad enumeration payload adds
  // the variant name, as in `Fixed`, and a second spelling shows as it was given, `day_end`. With
  // two bad fields, `card_body_fields` is reported although the patch lists `status_colors` first;
  // json keeps its keys sorted. A failure of the document itself has an empty path.
  Case const cases[] = {
      {with({{"client_card_gap", 300}}), {K("view"), K("client_card_gap")}, "invalid value: integer `300`, expected u8"},
      {json{{"view", json::object()}}, {K("view")}, "missing field `status_bar`"},
      {with({{"card_header_fields", {{{"key", "a"}, {"on", true}}, {{"key", "b"}, {"on", true}}, {{"key", "c"}, {"on", "x"}}}}}),
       {K("view"), K("card_header_fields"), I(2), K("on")},
       "invalid type: string \"x\", expected a boolean"},
      {with({{"card_header_fields", {json::array({"a", true}), json::array({"b", true}), json::object()}}}),
       {K("view"), K("card_header_fields"), I(2)},
       "missing field `key`"},
      {with({{"card_header_fields", {json::array({"a", true}), json::array({"b", true}), json::array({"c"})}}}),
       {K("view"), K("card_header_fields"), I(2)},
       "invalid length 1, expected struct FieldSetting with 2 elements"},
      {with({{"classic_layout", {{"pc 1", {{"x", "a"}, {"y", 1}}}}}}),
       {K("view"), K("classic_layout"), K("pc 1"), K("x")},
       "invalid type: string \"a\", expected f32"},
      {with({{"classic_layout", {{"pc 1", {{"x", 1}}}}}}), {K("view"), K("classic_layout"), K("pc 1")}, "missing field `y`"},
      {with({{"client_order_mode", "Other"}}), {K("view"), K("client_order_mode")},
       "unknown variant `Other`, expected `Smart` or `Fixed`"},
      {with({{"client_order_mode", {{"Fixed", 1}}}}), {K("view"), K("client_order_mode"), K("Fixed")},
       "invalid type: integer `1`, expected unit"},
      {with({{"client_order_mode", json::object()}}), {K("view"), K("client_order_mode")},
       "invalid value: map, expected map with a single key"},
      {with({{"menu", {{"dayEnd", true}, {"day_end", true}}}}), {K("view"), K("menu")}, "duplicate field `dayEnd`"},
      {with({{"menu", {{"day_end", 1}}}}), {K("view"), K("menu"), K("day_end")},
       "invalid type: integer `1`, expected a boolean"},
      {with({{"status_colors", 1}, {"card_body_fields", 2}}), {K("view"), K("card_body_fields")},
       "invalid type: integer `2`, expected a sequence"},
      {json{{"view", json::array({true, true})}}, {K("view")}, "invalid length 2, expected struct ViewSettings with 40 elements"},
      {json{{"view", json::array({true, true, false, 300})}}, {K("view"), I(3)}, "invalid value: integer `300`, expected u8"},
      {json{{"view", nullptr}}, {K("view")}, "invalid type: null, expected struct ViewSettings"},
      {with({{"status_colors", {{"dark", {{"consoles", {{"idle", 5}}}}}}}}),
       {K("view"), K("status_colors"), K("dark"), K("consoles"), K("idle")},
       "invalid type: integer `5`, expected a string"},
      {json(7), {}, "invalid type: integer `7`, expected struct Settings"},
  };
  for (auto const& c : cases) {
    // Unlike the plain readers, the tracked one gives an error with a separate message and path,
    // so both are checked.
    auto const r = jc::from_json_tracked<vs::Settings>(c.doc);
    ASSERT_FALSE(r) << c.doc.dump();
    EXPECT_EQ(r.error().message, c.error) << c.doc.dump();
    EXPECT_EQ(r.error().path, c.path) << c.doc.dump();
  }
  // An unknown key never fails and never stands in a path.
  EXPECT_TRUE(jc::from_json_tracked<vs::Settings>(with({{"zz", {{"a", nullptr}}}})));
  // The 41-element form fails at the section itself.
  json arr = json::array();
  auto const written = jc::to_json<jc::OrderedJson>(vs::ViewSettings{});
  for (auto const& [k, v] : written.items()) arr.push_back(json::parse(v.dump()));
  arr.push_back(1);
  // The surplus element has no field to belong to, so the path holds no index step for it.
  auto const r = jc::from_json_tracked<vs::Settings>(json{{"view", arr}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, (jc::Path{K("view")}));
}
