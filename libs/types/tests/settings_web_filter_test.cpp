// The web-filter section of the settings document: its JSON form, equality,
// and the canonical form of domains, keywords, categories and MAC lists.

#include <gtest/gtest.h>

#include "settings_test_support.hpp"
#include "veradazud_types/types/settings/web_filter.hpp"

namespace {

using namespace veradazud_types::types::web_filter;
using namespace vz_settings_test;

using Texts = std::vector<std::string>;
using Mode = InternetProtectionMode;

// Builds labels of an exact length for the limits of 63 bytes per label and 253 bytes per domain.
std::string label(std::size_t n) { return std::string(n, 'a'); }

TEST(WebFilterSettings, DefaultsAreWrittenWithEveryKeyInOrder) {
  // Each row pairs the writer for one record type with its exact text. Speed limits differ between
  // the two: the section starts at 0, whereas a profile starts with null and so has no value of
  // its own.
  DefaultCase const cases[] = {
      {written_default<WebFilterSettings>,
       R"({"mode":null,"pending_gateway":false,"categories":[],"allow_domains":[],"block_domains":[],)"
       R"("block_keywords":[],"profiles":[],"block_browser_bypass":true,"fail_closed":false,"download_kbps":0,)"
       R"("upload_kbps":0,"scope":"all","scope_macs":[],"block_digit_count":0})"},
      {written_default<WebFilterProfile>,
       R"({"id":"","name":"","macs":[],"categories":[],"download_kbps":null,"upload_kbps":null})"},
  };
  check_defaults(cases);
}

TEST(WebFilterSettings, MissingKeysReadAsTheDefault) {
  // A null mode equals a missing one because the field is optional. "allow_keywords" and "Mode"
  // are not keys of the section, so their values are skipped without a type check.
  DefaultReadCase const cases[] = {
      {reads_as_default<WebFilterSettings>, "{}"},
      {reads_as_default<WebFilterSettings>, "[]"},
      {reads_as_default<WebFilterSettings>, R"({"mode":null})"},
      {reads_as_default<WebFilterSettings>, R"({"allow_keywords":["x"],"Mode":"clients"})"},
      {reads_as_default<WebFilterProfile>, "{}"},
      {reads_as_default<WebFilterProfile>, R"({"download_kbps":null,"upload_kbps":null})"},
  };
  check_default_reads(cases);
}

TEST(WebFilterSettings, ReadingErrors) {
  // Null is refused for scope although mode accepts it, since scope has no empty state.
  // block_digit_count is an 8-bit number, so 256 is the first value that fails. Arrays may be
  // short but not long: 15 values for the section's 14 fields and 7 for a profile's 6 are refused.
  // An error in a profile comes through with the same text as one in the section itself.
  ErrorCase const cases[] = {
      {read_error<WebFilterSettings>, R"({"mode":"Clients"})",
       "unknown variant `Clients`, expected one of `clients`, `gateway`, `off`"},
      {read_error<WebFilterSettings>, R"({"scope":"All"})",
       "unknown variant `All`, expected one of `all`, `all_except`, `only_selected`"},
      {read_error<WebFilterSettings>, R"({"scope":1})", "invalid type: integer `1`, expected string or map"},
      {read_error<WebFilterSettings>, R"({"scope":null})", "invalid type: null, expected string or map"},
      {read_error<WebFilterSettings>, R"({"download_kbps":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<WebFilterSettings>, R"({"download_kbps":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<WebFilterSettings>, R"({"upload_kbps":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {read_error<WebFilterSettings>, R"({"block_digit_count":256})", "invalid value: integer `256`, expected u8"},
      {read_error<WebFilterSettings>, R"({"categories":null})", "invalid type: null, expected a sequence"},
      {read_error<WebFilterSettings>, R"({"block_domains":[1]})", "invalid type: integer `1`, expected a string"},
      {read_error<WebFilterSettings>, R"({"pending_gateway":null})", "invalid type: null, expected a boolean"},
      {read_error<WebFilterSettings>, R"({"profiles":[5]})", "invalid type: integer `5`, expected struct WebFilterProfile"},
      {read_error<WebFilterSettings>, R"({"profiles":[{"id":"p","upload_kbps":"x"}]})",
       "invalid type: string \"x\", expected u32"},
      {read_error<WebFilterSettings>, R"([null,false,[],[],[],[],[],true,false,0,0,"all",[],0,0])",
       "invalid length 15, expected fewer elements in array"},
      {read_error<WebFilterProfile>, R"(["p","n",[],[],null,null,1])", "invalid length 7, expected fewer elements in array"},
      {read_error<WebFilterSettings>, "null", "invalid type: null, expected struct WebFilterSettings"},
  };
  check_errors(cases);
}

// Covers the largest numbers and both input forms, and shows that reading and writing leave values
// in their raw form. Putting them into canonical form is the separate step tested further down.
TEST(WebFilterSettings, ReadsAndWritesValues) {
  auto const s = read<WebFilterSettings>(
      R"({"mode":{"clients":null},"scope":"only_selected","download_kbps":4294967295,"block_digit_count":255,)"
      R"("profiles":[{"id":"p"}]})");
  EXPECT_EQ(s.mode, Mode::Clients);
  EXPECT_EQ(s.scope, WebFilterScope::OnlySelected);
  EXPECT_EQ(s.download_kbps, 4294967295u);
  EXPECT_EQ(s.block_digit_count, 255);
  // After a failed read the helper returns a default record without profiles, so the size must be
  // confirmed before the first profile is used.
  ASSERT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(written(s.profiles[0]),
            R"({"id":"p","name":"","macs":[],"categories":[],"download_kbps":null,"upload_kbps":null})");

  // Three values fill mode, pending_gateway and categories. The later fields keep their defaults,
  // which is why block_browser_bypass is still true.
  auto const positional = read<WebFilterSettings>(R"(["gateway",true,["ads"]])");
  EXPECT_EQ(positional.mode, Mode::Gateway);
  EXPECT_TRUE(positional.pending_gateway);
  EXPECT_EQ(positional.categories, Texts{"ads"});
  EXPECT_TRUE(positional.block_browser_bypass);

  // The doubled category, the capital letter and the incomplete MAC would not all pass clean-up
  // unchanged, yet they must come back exactly as set.
  WebFilterSettings full;
  full.mode = Mode::Off;
  full.categories = {"x", "x"};
  full.block_keywords = {"Ä"};
  // One limit is 0 and the other absent, so the round trip fails if the two are mixed up.
  full.profiles = {WebFilterProfile{"a", "b", {"m"}, {"ads"}, 0u, std::nullopt}};
  full.fail_closed = true;
  full.scope = WebFilterScope::AllExcept;
  full.scope_macs = {"AA"};
  EXPECT_TRUE(round_trips(full));
}

// Equality does not normalise: the same domains in another order, or one MAC in another case, make
// two sections different. Code that compares sections for changes has to bring both into canonical
// form first if such differences should not count.
TEST(WebFilterSettings, EqualityComparesListsInOrderAndByBytes) {
  WebFilterSettings a;
  a.block_domains = {"a.com", "b.com"};
  WebFilterSettings b = a;
  EXPECT_EQ(a, b);
  b.block_domains = {"b.com", "a.com"};
  EXPECT_NE(a, b);
  b = a;
  a.scope_macs = {"aa:bb"};
  b.scope_macs = {"AA:BB"};
  EXPECT_NE(a, b);
  // Makes the two records equal again, so that the extra profile is the only difference in the
  // next check.
  b = a;
  b.profiles.push_back(WebFilterProfile{});
  EXPECT_NE(a, b);
  a.profiles.push_back(WebFilterProfile{});
  EXPECT_EQ(a, b);
  a.profiles[0].upload_kbps = 0u;  // a limit of 0 is not the same as none
  EXPECT_NE(a, b);
}

// A domain is reduced to its bare lower-case host name. An input that cannot become one gives an
// empty optional rather than an error text.
TEST(WebFilterNormalisation, Domains) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Three labels of 63, one of 61 and three dots: 189 + 61 + 3 = 253. Adding one letter makes the
  // last label 62, still a legal length, so that case is refused for the total alone.
  std::string const max_domain = label(63) + "." + label(63) + "." + label(63) + "." + label(61);  // 253 bytes
  Case const cases[] = {
      {"https://user:pw@Example.COM:8443/path?q=1#f", "example.com"},
      {"*.Example.COM.", "example.com"},
      {"*.*.example.com", "example.com"},
      {"*example.com", std::nullopt},
      {"..example.com..", "example.com"},
      {"www.example.com", "www.example.com"},
      {"intranet", std::nullopt},
      {"192.168.1.10", "192.168.1.10"},
      {"a..b.com", std::nullopt},
      {"my_host.-x-.com", "my_host.-x-.com"},
      {label(63) + ".com", label(63) + ".com"},
      {label(64) + ".com", std::nullopt},
      {max_domain, max_domain},
      {max_domain + "a", std::nullopt},
      {"bücher.de", std::nullopt},
      {"xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"example.com:8080", "example.com"},
      {"[::1]", std::nullopt},
      {"[2001:db8::1]:443", std::nullopt},
      {"example.com/go?to=https://other.org/x", "other.org"},  // "://" is looked for before the path is cut
      {"   ", std::nullopt},
      {"\u00A0Example.com\u3000", "example.com"},
  };
  for (auto const& c : cases) EXPECT_EQ(normalize_domain(c.in), c.out) << c.in;
}

TEST(WebFilterNormalisation, KeywordsCategoriesAndUnique) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Keywords are trimmed and need at least three characters with no white space inside, the
  // no-break space included. Lower-casing touches ASCII letters only: "CASINO" becomes "casino"
  // but "Ärger" keeps its capital.
  Case const cases[] = {
      {"ab", std::nullopt},          {"abc", "abc"},           {"ébc", "ébc"},  // 3 characters, 4 bytes
      {"two words", std::nullopt},   {"  CASINO  ", "casino"}, {"Ärger", "Ärger"},
      {"   ", std::nullopt},         {"a\u00A0bc", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(normalize_keyword(c.in), c.out) << c.in;

  // Names are trimmed and lower-cased before the lookup, unknown ones are dropped, and repeats
  // keep their first place. A space is not turned into an underscore, so "vpn proxy" is unknown
  // while "vpn_proxy" is kept.
  EXPECT_EQ(known_categories({" Adult ", "ADULT", "unknown", "", "vpn proxy", "vpn_proxy", "DOH"}),
            (Texts{"adult", "vpn_proxy", "doh"}));
  // The comparison is by exact bytes, so "A" stays beside "a". Lists that should ignore case must
  // be lower-cased before this step.
  EXPECT_EQ(unique({"a", "b", "a", "A"}), (Texts{"a", "b", "A"}));
}

TEST(WebFilterNormalisation, NormalizedSection) {
  WebFilterSettings in;
  in.mode = Mode::Clients;
  in.pending_gateway = true;
  in.categories = {" Adult ", "ADULT", "cooking", ""};
  // The first two entries differ as typed but reduce to the same domain. Repeats must therefore be
  // removed after normalising, not before. "intranet" has one label and is dropped.
  in.allow_domains = {"https://user@Example.com:80/x?y", "example.com", "intranet"};
  in.block_domains = {"example.com"};  // may stand in both lists
  in.block_keywords = {"ab", "two words", " Casino ", "casino"};
  // A profile whose id is blank after trimming is dropped whole, even with a name. In the second,
  // the two MAC spellings become one entry, the empty one goes, and the unknown category "x" is
  // removed.
  in.profiles = {WebFilterProfile{"   ", "dropped", {}, {}, std::nullopt, std::nullopt},
                 WebFilterProfile{" p1 ", " Name ", {"AA:BB:CC:DD:EE:FF ", " aa:bb:cc:dd:ee:ff", ""},
                                  {"Social", "x"}, std::nullopt, 100u},
                 WebFilterProfile{"p1", "", {"aa:bb:cc:dd:ee:ff"}, {}, 0u, 0u}};
  in.scope_macs = {"AA-BB-CC-DD-EE-FF", " aa-bb-cc-dd-ee-ff ", ""};
  in.download_kbps = 4294967295u;
  in.block_digit_count = 7;

  auto const out = in.normalized();
  EXPECT_EQ(out.mode, Mode::Clients);
  EXPECT_TRUE(out.pending_gateway);
  EXPECT_EQ(out.categories, Texts{"adult"});
  EXPECT_EQ(out.allow_domains, Texts{"example.com"});
  EXPECT_EQ(out.block_domains, Texts{"example.com"});
  EXPECT_EQ(out.block_keywords, Texts{"casino"});
  ASSERT_EQ(out.profiles.size(), 2u);  // same id twice: both kept
  EXPECT_EQ(out.profiles[0],
            (WebFilterProfile{"p1", "Name", {"aa:bb:cc:dd:ee:ff"}, {"social"}, std::nullopt, 100u}));
  EXPECT_EQ(out.profiles[1].macs, Texts{"aa:bb:cc:dd:ee:ff"});  // a MAC may stand in several profiles
  EXPECT_EQ(out.scope_macs, Texts{"aa-bb-cc-dd-ee-ff"});       // separators are not rewritten
  // Limits are not clamped, so the largest 32-bit number passes through.
  EXPECT_EQ(out.download_kbps, 4294967295u);
  EXPECT_EQ(out.block_digit_count, 7);
  EXPECT_TRUE(out.block_browser_bypass);
  // Canonical form is stable: normalising the result once more gives an equal section.
  EXPECT_EQ(out.normalized(), out);
}

// The flag starts as true in each case, so the clearing is done by normalized() alone. An unset
// mode counts as not being clients mode.
TEST(WebFilterNormalisation, PendingGatewayIsKeptOnlyInClientsMode) {
  struct Case {
    std::optional<Mode> mode;
    bool expected;
  };
  Case const cases[] = {{Mode::Clients, true}, {Mode::Gateway, false}, {Mode::Off, false}, {std::nullopt, false}};
  for (auto const& c : cases) {
    WebFilterSettings s;
    s.mode = c.mode;
    s.pending_gateway = true;
    EXPECT_EQ(s.normalized().pending_gateway, c.expected);
  }
}

}  // namespace
