// Region and interface language from the machine's locale settings.

#include "settings/regional.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace rg = VeradAzud::regional;
using Opt = std::optional<std::string>;

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnv {
 public:
  // Variables that the test does not name are unset, so the locale of the machine running the
  // tests cannot influence a result.
  explicit LocaleEnv(std::map<std::string, Opt> const& vars) {
    for (auto const* name : {"LC_ALL", "LC_MONETARY", "LC_MESSAGES", "LANG"}) {
      char const* old = std::getenv(name);
      // The old value is copied at once, because a later setenv may invalidate the pointer from
      // getenv. nullopt records that the variable was unset, which differs from empty.
      saved_[name] = old ? Opt(old) : std::nullopt;
      auto const it = vars.find(name);
      if (it != vars.end() && it->second) {
        ::setenv(name, it->second->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // Puts each variable back, and unsets again those that did not exist before instead of leaving
  // them empty.
  ~LocaleEnv() {
    for (auto const& [name, v] : saved_) {
      if (v) {
        ::setenv(name.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, Opt> saved_;
};

}  // namespace

// The region is a two-letter part after the language, given in upper case: pt_br yields BR. The
// script in zh-Hant-TW and the empty part in en__US are skipped, digits as in es-419 or 1a do not
// count, and encoding and modifier are cut off first.
TEST(Regional, RegionFromTag) {
  std::vector<std::pair<std::string, Opt>> const cases = {
      {"en_US.UTF-8", "US"}, {"zh-Hant-TW", "TW"}, {"sr_RS@latin", "RS"}, {"pt_br", "BR"},
      {"en__US", "US"},      {"es-419", std::nullopt}, {"de", std::nullopt},  {"C.UTF-8", std::nullopt},
      {"x_1a", std::nullopt}, {"de_DE@euro.x", "DE"}};
  for (auto const& [tag, region] : cases) EXPECT_EQ(rg::region_from_tag(tag), region) << tag;
}

// The language is the leading part in lower case, with surrounding blanks removed. Three letters
// pass, as in fil, but C, an empty text and a part with a digit give nothing.
TEST(Regional, LanguageOfLocale) {
  std::vector<std::pair<std::string, Opt>> const cases = {
      {"de_DE.UTF-8", "de"}, {"de-DE", "de"}, {"EN", "en"}, {" ja_JP ", "ja"}, {"C", std::nullopt},
      {"", std::nullopt},    {"1x_DE", std::nullopt}, {"fil_PH", "fil"}, {"sr@latin", "sr"}};
  for (auto const& [locale, lang] : cases) EXPECT_EQ(rg::language_of_locale(locale), lang) << locale;
}

TEST(Regional, DetectionTakesTheFirstUsableVariable) {
  struct Case {
    std::map<std::string, Opt> env;
    Opt locale, country;
  };
  // The reported locale loses its encoding and gets hyphens, so tr_TR.UTF-8 becomes tr-TR, while a
  // modifier such as @latin stays. Blanks are trimmed before the comparison with POSIX, which is
  // why the third case falls through to LANG.
  std::vector<Case> const cases = {
      {{{"LC_MONETARY", "C"}, {"LANG", "tr_TR.UTF-8"}}, "tr-TR", "TR"},
      // Only exact "C" and "POSIX" are passed over; C.UTF-8 is a tag without region.
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "C", std::nullopt},
      {{{"LC_ALL", "  POSIX "}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR", "FR"},
      {{{"LC_ALL", "sr_RS@latin"}}, "sr-RS@latin", "RS"},
      {{}, std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    // Lives for one round of the loop, so the variables of one case are gone before the next sets
    // its own.
    LocaleEnv env(c.env);
    auto const r = rg::platform::read();
    EXPECT_EQ(r.locale, c.locale);
    EXPECT_EQ(r.country, c.country);
    EXPECT_EQ(r.currency_code, std::nullopt);
    EXPECT_EQ(r.currency_symbol, std::nullopt);
  }
}

// Unknown values appear as null instead of being left out, so the reader finds the same keys
// whatever was detected.
TEST(Regional, AnswerToTheWindowHasAllFiveKeysInOrder) {
  LocaleEnv env(std::map<std::string, Opt>{});
  EXPECT_EQ(rg::to_json_text(rg::platform::read()),
            R"({"locale":null,"language":null,"country":null,"currencyCode":null,"currencySymbol":null})");
  EXPECT_EQ(rg::to_json_text({"de-DE", "de", "DE", std::nullopt, std::nullopt}),
            R"({"locale":"de-DE","language":"de","country":"DE","currencyCode":null,"currencySymbol":null})");
}

// Country and language are filled independently. A blank country takes the detected region if
// there is one; a blank language takes the detected one if the interface has it, and otherwise
// "en".
TEST(Regional, DefaultsFillOnlyBlankValues) {
  struct Case {
    std::string country, language;
    rg::SystemRegional detected;
    std::string want_country, want_language;
    bool changed;
  };
  rg::SystemRegional const tr{"tr-TR", "tr", "TR", std::nullopt, std::nullopt};
  rg::SystemRegional const nl{"nl-NL", "nl", "NL", std::nullopt, std::nullopt};
  rg::SystemRegional const none{};
  std::vector<Case> const cases = {
      {"", "", tr, "TR", "tr", true},
      {"  ", "", tr, "TR", "tr", true},          // blanks count as empty
      {"de", "fr", tr, "de", "fr", false},       // set values are never touched, lower case or not
      {"", "", nl, "NL", "en", true},            // nl is no interface language
      {"", "", none, "", "en", true},            // no region: country stays empty
      {"US", "", {"x", "fil", "PH", {}, {}}, "US", "en", true},  // three letters: not an interface code
  };
  for (auto const& c : cases) {
    // The function edits both strings in place, so it works on copies and the case keeps its
    // inputs.
    std::string country = c.country, language = c.language;
    // The result is true when at least one value was filled, as in the last case, where the
    // country was set and the language alone changed.
    EXPECT_EQ(rg::apply_regional_defaults_to(country, language, c.detected), c.changed);
    EXPECT_EQ(country, c.want_country);
    EXPECT_EQ(language, c.want_language);
  }
}

// LC_MESSAGES goes before LANG here, so a Japanese message locale wins over a German general one.
// With nothing but "C" there is no language to report, and no default is put in its place.
TEST(Regional, InterfaceLanguageComesFromTheMessagesLocale) {
  {
    LocaleEnv env({{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(rg::ui_language(), "ja");
  }
  {
    LocaleEnv env(std::map<std::string, Opt>{{"LANG", "C"}});
    EXPECT_EQ(rg::ui_language(), std::nullopt);
  }
}
