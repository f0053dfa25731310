#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/settings/welcome_message.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
namespace st = veradazud_types::types::settings;

namespace {

veradazud_types::Result<st::WelcomeMessageConfig> read(char const* text) {
  return jc::from_json<st::WelcomeMessageConfig>(jc::Json::parse(text));
}

}  // namespace

TEST(WelcomeMessage, EmptyObjectReadsAsTheDefault) {
  auto const r = read("{}");
  ASSERT_TRUE(r) << r.error();
  st::WelcomeMessageConfig const def;
  EXPECT_EQ(*r, def);
  EXPECT_FALSE(def.enabled);
  EXPECT_EQ(def.accent_color, "#3b82f6");
  EXPECT_EQ(def.default_locale, "en");
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(def).dump(),
            R"({"enabled":false,"audience":"Members","frequency":"EveryLogin","require_accept":false,)"
            R"("require_scroll":false,"min_read_secs":0,"auto_close_secs":0,"style":"Card","accent_color":"#3b82f6",)"
            R"("image_asset_id":"","image_asset_mime":"","image_asset_checksum":"","default_locale":"en",)"
            R"("contents":[],"timing":"AfterLogin"})");
  // A value tree keeps its keys sorted.
  EXPECT_EQ(jc::to_json(def).dump().substr(0, 40), R"({"accent_color":"#3b82f6","audience":"Me)");
}

TEST(WelcomeMessage, ReadsAndRoundTrips) {
  auto const r = read(R"({"contents":[{},{"locale":"de","Title":"x"}],"style":{"Banner":null},"frequency":"OncePerDay",)"
                      R"("min_read_secs":4294967295,"Enabled":true})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->enabled);
  EXPECT_EQ(r->contents, (std::vector<st::WelcomeContent>{{}, {"de", "", "", "", ""}}));
  EXPECT_EQ(r->style, st::WelcomeStyle::Banner);
  EXPECT_EQ(static_cast<int>(r->frequency), 3);
  EXPECT_EQ(r->min_read_secs, 4294967295u);
  auto const back = jc::from_json<st::WelcomeMessageConfig>(jc::to_json(*r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *r);

  auto const arr = read("[true]");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_TRUE(arr->enabled);
  EXPECT_EQ(arr->timing, st::WelcomeTiming::AfterLogin);
}

TEST(WelcomeMessage, ReadErrors) {
  struct Case { char const* in; char const* error; };
  Case const cases[] = {
      {R"({"audience":"members"})", "unknown variant `members`, expected one of `Members`, `Guests`, `All`"},
      {R"({"frequency":"every_login"})",
       "unknown variant `every_login`, expected one of `EveryLogin`, `FirstLogin`, `OnChange`, `OncePerDay`"},
      {R"({"style":{"Banner":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"style":{"Banner":null,"Card":null}})", "invalid value: map, expected map with a single key"},
      {R"({"min_read_secs":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"min_read_secs":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"min_read_secs":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"min_read_secs":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"min_read_secs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"accent_color":null})", "invalid type: null, expected a string"},
      {R"({"contents":[{"title":null}]})", "invalid type: null, expected a string"},
      {R"({"contents":[{},5]})", "invalid type: integer `5`, expected struct WelcomeContent"},
      {R"([false,"Members","EveryLogin",false,false,0,0,"Card","","","","","en",[],"AfterLogin",1])",
       "invalid length 16, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct WelcomeMessageConfig"},
  };
  for (auto const& c : cases) {
    auto const r = read(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(WelcomeMessage, CompactContentTextEscapesExactly) {
  struct Case { st::WelcomeContent in; char const* text; };
  Case const cases[] = {
      {{}, R"({"locale":"","title":"","body_markdown":"","accept_label":"","button_label":""})"},
      {{"en", "a\"b\\c\td\ne", "x\b\f\r\x01\x1f\x7f/é", "", ""},
       R"({"locale":"en","title":"a\"b\\c\td\ne","body_markdown":"x\b\f\r\u0001\u001f)"
       "\x7f/é"
       R"(","accept_label":"","button_label":""})"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(st::welcome_content_compact_text(c.in), c.text);
    // The same text the JSON writer produces for the record.
    EXPECT_EQ(st::welcome_content_compact_text(c.in), jc::to_json<jc::OrderedJson>(c.in).dump());
  }
  EXPECT_EQ(st::welcome_contents_compact_text({}), "[]");
  EXPECT_EQ(st::welcome_contents_compact_text({cases[0].in, cases[0].in}),
            std::string("[") + cases[0].text + "," + cases[0].text + "]");
}
