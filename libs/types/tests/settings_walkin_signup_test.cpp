/*
 * Checks the walk-in signup settings in two layers: the JSON reader and writer, and the clean-up
 * done by cap and sanitized(). The reader enforces only JSON types and integer widths, so
 * out-of-range numbers and blank texts pass through it unchanged. Calling sanitized() on a record
 * then returns a copy with numbers clamped, texts trimmed and cut, and perks filtered. The tests
 * follow that order and share nothing but the small text helper.
 */
#include "veradazud_types/types/settings/walkin_signup.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;
using vs::WalkinFieldMode;

namespace {

// Counts copies, not bytes: 60 copies of a two-byte character give 120 bytes. A count of zero or
// less gives an empty text.
std::string repeat(std::string const& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(SettingsWalkinSignup, DefaultIsWrittenWithEveryKeyInOrder) {
  // Keys stand in declaration order here, with the nested form fields last. The text is compared
  // exactly, so moving a field changes the result.
  EXPECT_EQ(written(vs::WalkinSignupSettings{}),
            R"({"enabled":false,"convert_prepaid":false,"gift_minutes":0,"title":"","message":"","perks":[],)"
            R"("show_at":"session_start","show_after_minutes":10,"reshow":"never","reshow_after_minutes":30,)"
            R"("require_cashier_approval":false,"welcome_package_id":null,"password_min_length":4,)"
            R"("desktop_window_position":"bottom_right","form_fields":{"full_name":"required","phone":"optional",)"
            R"("email":"off","birth_date":"off","gender":"off","national_id":"off"}})");
  // The same default taken through a JSON value has its keys in alphabetical order, inside
  // form_fields too. The values must agree with the text above.
  EXPECT_EQ(settings_test::written_as_value(vs::WalkinSignupSettings{}),
            R"({"convert_prepaid":false,"desktop_window_position":"bottom_right","enabled":false,)"
            R"("form_fields":{"birth_date":"off","email":"off","full_name":"required","gender":"off",)"
            R"("national_id":"off","phone":"optional"},"gift_minutes":0,"message":"","password_min_length":4,)"
            R"("perks":[],"require_cashier_approval":false,"reshow":"never","reshow_after_minutes":30,)"
            R"("show_after_minutes":10,"show_at":"session_start","title":"","welcome_package_id":null})");
}

TEST(SettingsWalkinSignup, MissingKeysTakeTheirDefaults) {
  // In the third text neither key is known: "Enabled" differs in case from the real key, so
  // enabled stays false.
  for (char const* text : {"{}", "[]", R"({"unknown":[{}],"Enabled":true})"}) {
    auto const w = decode<vs::WalkinSignupSettings>(text);
    ASSERT_TRUE(w) << text << ": " << w.error();
    EXPECT_EQ(*w, vs::WalkinSignupSettings{}) << text;
  }
  // Defaults of the nested record apply key by key. Giving only email must not reset its
  // neighbours, so full_name stays required and phone stays optional.
  auto const form = decode<vs::WalkinSignupSettings>(R"({"form_fields":{"email":"required"}})");
  ASSERT_TRUE(form) << form.error();
  // The initialiser follows the declaration order: full_name, phone, email, birth_date, gender,
  // national_id. The third value is the one that was read.
  EXPECT_EQ(form->form_fields, (vs::WalkinFormFields{WalkinFieldMode::Required, WalkinFieldMode::Optional,
                                                     WalkinFieldMode::Required, WalkinFieldMode::Off,
                                                     WalkinFieldMode::Off, WalkinFieldMode::Off}));
  auto const first = decode<vs::WalkinSignupSettings>("[true]");
  ASSERT_TRUE(first);
  vs::WalkinSignupSettings expected;
  expected.enabled = true;
  EXPECT_EQ(*first, expected);
}

// Reading does not clamp. A gift of 4294967295 and a password length of 0 are kept here, and only
// sanitized() turns them into 600 and 1. The blank perk " " likewise survives until then.
TEST(SettingsWalkinSignup, ReadsValuesAsWrittenWithoutLimits) {
  auto const w = decode<vs::WalkinSignupSettings>(
      R"({"gift_minutes":4294967295,"show_at":{"on_request":null},"welcome_package_id":null,"reshow":"once",)"
      R"("desktop_window_position":"center","password_min_length":0,"perks":[" ","a"]})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->gift_minutes, 4294967295u);
  EXPECT_EQ(w->show_at, vs::WalkinShowAt::OnRequest);
  EXPECT_FALSE(w->welcome_package_id.has_value());
  EXPECT_EQ(w->reshow, vs::WalkinReshow::Once);
  EXPECT_EQ(w->desktop_window_position, vs::WalkinWindowPosition::Center);
  EXPECT_EQ(w->password_min_length, 0u);
  EXPECT_EQ(w->perks, (std::vector<std::string>{" ", "a"}));
  // The mode came in as an object with one null member and goes out as the plain name.
  EXPECT_NE(written(*w).find(R"("show_at":"on_request")"), std::string::npos);

  // The quotes, the line break and the non-ASCII letter need correct escaping or encoding to
  // survive the trip through text. Several other fields are moved off their defaults so that a
  // lost key is noticed.
  vs::WalkinSignupSettings full;
  full.enabled = true;
  full.convert_prepaid = true;
  full.gift_minutes = 15;
  full.title = "Join us \"now\"";
  full.message = "Line one\nLine two";
  full.perks = {"Free tea", "Ünlimited"};
  full.show_at = vs::WalkinShowAt::AfterMinutes;
  full.welcome_package_id = 7;
  full.form_fields.gender = WalkinFieldMode::Optional;
  full.form_fields.full_name = WalkinFieldMode::Off;
  EXPECT_TRUE(settings_test::round_trips(full)) << written(full);
}

TEST(SettingsWalkinSignup, InvalidValuesFailWithTheReadersText) {
  // An error inside form_fields carries the same bare text as one at the top level, without the
  // path to the key. Lists of two names are joined by "or", longer ones start with "one of". The
  // last case passes 16 values for 15 fields, and the nested array 7 values for 6.
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct WalkinSignupSettings"},
      {R"({"show_at":"Session_Start"})",
       "unknown variant `Session_Start`, expected one of `session_start`, `after_minutes`, `on_request`"},
      {R"({"reshow":"twice"})", "unknown variant `twice`, expected `never` or `once`"},
      {R"({"desktop_window_position":"top"})",
       "unknown variant `top`, expected one of `bottom_right`, `bottom_left`, `center`"},
      {R"({"form_fields":{"phone":"mandatory"}})",
       "unknown variant `mandatory`, expected one of `off`, `optional`, `required`"},
      {R"({"form_fields":null})", "invalid type: null, expected struct WalkinFormFields"},
      {R"({"form_fields":["off","off","off","off","off","off","off"]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"gift_minutes":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"gift_minutes":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"gift_minutes":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"gift_minutes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"perks":["a",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"perks":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"welcome_package_id":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {"[false,false,0,\"\",\"\",[],\"session_start\",10,\"never\",30,false,null,4,\"center\",{},true]",
       "invalid length 16, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const r = decode<vs::WalkinSignupSettings>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// The limit is in characters, and white space is removed both before and after the cut.
TEST(SettingsWalkinSignup, CapCountsCharactersAndTrims) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  std::string const two_byte = "\xC3\xA9";  // é
  // Trimming first matters in the first case: with three leading spaces counted, only 57 letters
  // would fit in 60. Trimming again matters in the fifth: 59 letters, a space and "b" are 61
  // characters, the cut leaves the space at the end, and 59 letters remain. Sixty two-byte
  // characters stay whole although they take 120 bytes. A limit of 0 gives an empty text.
  Case const cases[] = {
      {"   " + repeat("a", 70) + "  ", 60, repeat("a", 60)},
      {repeat("a", 61), 60, repeat("a", 60)},
      {repeat(two_byte, 60), 60, repeat(two_byte, 60)},
      {repeat(two_byte, 61), 60, repeat(two_byte, 60)},
      {repeat("a", 59) + " b", 60, repeat("a", 59)},
      {"  \n", 60, ""},
      {"\n Hello\nworld \t", 160, "Hello\nworld"},
      {"\xE3\x80\x80" "x" "\xC2\xA0", 5, "x"},  // ideographic space and no-break space are white space
      {"abc", 0, ""},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(vs::cap(c.text, c.max), c.expected) << c.text;
  }
}

// The ranges are 0 to 600 for gift minutes, 1 to 120 for the first delay, 5 to 120 for the
// repeated one and 1 to 32 for the password length.
TEST(SettingsWalkinSignup, SanitizedBringsValuesIntoRange) {
  struct Case {
    std::uint32_t gift, show_after, reshow_after, password;
    std::uint32_t want_gift, want_show_after, want_reshow_after, want_password;
  };
  // The first row lies at or below the lower bounds, the second on the bounds themselves, the
  // third just above the upper ones. So 601 becomes 600, 121 becomes 120 and 33 becomes 32, while
  // a gift of 0 is allowed and stays 0.
  Case const cases[] = {
      {0, 0, 0, 0, 0, 1, 5, 1},
      {600, 120, 5, 32, 600, 120, 5, 32},
      {601, 121, 121, 33, 600, 120, 120, 32},
      {4294967295u, 10, 3, 40, 600, 10, 5, 32},
      {15, 1, 4, 1, 15, 1, 5, 1},
      {15, 55, 500, 4, 15, 55, 120, 4},
  };
  for (auto const& c : cases) {
    vs::WalkinSignupSettings w;
    w.gift_minutes = c.gift;
    w.show_after_minutes = c.show_after;
    w.reshow_after_minutes = c.reshow_after;
    w.password_min_length = c.password;
    auto const s = w.sanitized();
    EXPECT_EQ(s.gift_minutes, c.want_gift) << c.gift;
    EXPECT_EQ(s.show_after_minutes, c.want_show_after) << c.show_after;
    EXPECT_EQ(s.reshow_after_minutes, c.want_reshow_after) << c.reshow_after;
    EXPECT_EQ(s.password_min_length, c.want_password) << c.password;
  }
}

TEST(SettingsWalkinSignup, SanitizedCapsTextsAndKeepsThreePerks) {
  vs::WalkinSignupSettings w;
  w.enabled = true;
  w.convert_prepaid = true;
  w.title = "   " + repeat("T", 70) + "  ";
  w.message = " " + repeat("m", 200);
  // Blank perks are dropped before the limit of three is applied. Of six entries " \t " and "" go,
  // which leaves four: "A", the B text cut from 51 to 50, "C" and "D". The first three are kept in
  // order, so "D" falls away.
  w.perks = {" \t ", "A", "", repeat("B", 51), "C", "D"};
  w.show_at = vs::WalkinShowAt::OnRequest;
  w.reshow = vs::WalkinReshow::Once;
  w.require_cashier_approval = true;
  w.welcome_package_id = 9;
  w.desktop_window_position = vs::WalkinWindowPosition::BottomLeft;
  w.form_fields.national_id = WalkinFieldMode::Required;

  auto const s = w.sanitized();
  EXPECT_EQ(s.title, repeat("T", 60));
  EXPECT_EQ(s.message, repeat("m", 160));
  EXPECT_EQ(s.perks, (std::vector<std::string>{"A", repeat("B", 50), "C"}));
  // Everything else is copied unchanged; the input is left alone.
  EXPECT_TRUE(s.enabled && s.convert_prepaid && s.require_cashier_approval);
  EXPECT_EQ(s.show_at, vs::WalkinShowAt::OnRequest);
  EXPECT_EQ(s.reshow, vs::WalkinReshow::Once);
  EXPECT_EQ(s.welcome_package_id, 9u);
  EXPECT_EQ(s.desktop_window_position, vs::WalkinWindowPosition::BottomLeft);
  EXPECT_EQ(s.form_fields, w.form_fields);
  EXPECT_EQ(w.perks.size(), 6u);
  // Cleaning a cleaned record changes nothing, so it may be applied repeatedly.
  EXPECT_EQ(s.sanitized(), s);
  // The defaults already lie within the ranges. A default moved outside them would be altered by
  // the first clean-up.
  EXPECT_EQ(vs::WalkinSignupSettings{}.sanitized(), vs::WalkinSignupSettings{});
}
