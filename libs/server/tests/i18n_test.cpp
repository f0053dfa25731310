/*
 * Checks how language tags become codes, how texts are found and filled in, and what the built-in
 * locales hold. Three tests build a small catalogue from four documents in which the languages
 * besides English are incomplete or cannot be parsed, so the fallbacks show. The last test reads
 * the built-in texts through the namespace functions instead, and so depends on their exact
 * wording.
 */
#include "veradazud_server/i18n.hpp"

#include <gtest/gtest.h>

#include <array>

namespace i18n = veradazud_server::i18n;

namespace {

i18n::Catalogue fixture() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> DOCS = {{
      {"en", R"({"a":{"b":"English B","two":"{x} and {y}","open":"brace { left"},"portal":{"title":"Connect","error":{"expired":"Expired"},"hide":"Hide"}})"},
      {"pt", R"({"a":{"b":"Portugues B"},"portal":{"title":"Conectar"}})"},
      {"tr", R"({"portal":{"title":"Baglan","hide":"Gizle","error":{"expired":"Suresi doldu"}}})"},
      {"de", R"({"broken": )"},
  }};
  return i18n::Catalogue::build(DOCS);
}

}  // namespace

TEST(I18n, TagsToCodes) {
  struct Case {
    char const* tag;
    char const* code;
  };
  // The code is the part before the first - or _; when that part is empty the result is en.
  Case const cases[] = {{"pt-BR", "pt"}, {"zh_CN", "zh"}, {"de", "de"}, {"", "en"}, {"-x", "en"}, {"_", "en"}};
  for (auto const& c : cases) EXPECT_EQ(i18n::code_of_tag(c.tag), c.code) << c.tag;
}

TEST(I18n, LookupFallsBackToEnglishThenTheKey) {
  auto const c = fixture();
  EXPECT_EQ(c.t("pt-BR", "a.b"), "Portugues B");
  EXPECT_EQ(c.t("xx", "a.b"), "English B");
  EXPECT_EQ(c.t("de", "a.b"), "English B");  // unparsable document left out
  EXPECT_FALSE(c.has("de"));
  EXPECT_EQ(c.t("en", "a.missing"), "a.missing");
  EXPECT_EQ(c.t("en", "a"), "a");          // a group, not a text
  EXPECT_EQ(c.t("en", "a.b.c"), "a.b.c");  // runs through a text
  EXPECT_EQ(c.t("en", "a..b"), "a..b");    // empty segment
}

TEST(I18n, PlaceholderFilling) {
  auto const c = fixture();
  EXPECT_EQ(c.t("en", "a.two"), "{x} and {y}");
  EXPECT_EQ(c.t("en", "a.two", {{"x", "1"}}), "1 and {y}");
  // Filled-in values are not searched again, so the {x} put in for y stays as it is. Of two values
  // for the same name the first one counts.
  EXPECT_EQ(c.t("en", "a.two", {{"y", "{x}"}, {"x", "A"}, {"x", "B"}}), "A and {x}");
  // A brace that is never closed is plain text, even when a value named left is given.
  EXPECT_EQ(c.t("en", "a.open", {{"left", "L"}}), "brace { left");
}

TEST(I18n, PortalStringsMergeOverEnglish) {
  auto const c = fixture();
  auto const tr = c.portal_strings("tr");
  EXPECT_EQ(tr.at("title"), "Baglan");
  // Nested groups become dotted keys with the leading "portal" left out.
  EXPECT_EQ(tr.at("error.expired"), "Suresi doldu");
  auto const pt = c.portal_strings("pt");
  EXPECT_EQ(pt.at("title"), "Conectar");
  EXPECT_EQ(pt.at("hide"), "Hide");
  EXPECT_EQ(c.portal_strings("xx"), c.portal_strings("en"));
}

TEST(I18n, BuiltinEnglishCarriesTheServerKeys) {
  // The counts are exact: adding a locale, or a portal text further down, means changing the
  // number here.
  EXPECT_EQ(i18n::locale_codes().size(), 27u);
  EXPECT_EQ(i18n::locale_codes().front(), "en");
  EXPECT_EQ(i18n::locale_codes().back(), "bg");
  EXPECT_EQ(i18n::t("en", "printers.receipt.order_number", {{"id", "42"}}), "Order #42");
  EXPECT_EQ(i18n::t("en", "printers.receipt.order_number"), "Order #{id}");
  EXPECT_EQ(i18n::t("fr", "onlinePay.methodName"), "Card via QR");
  EXPECT_EQ(i18n::t("en", "reporting.categories.session_start_change"), "Start time change");
  EXPECT_EQ(i18n::t("en", "reporting.categories.unknown"), "reporting.categories.unknown");
  auto const portal = i18n::portal_strings("en");
  EXPECT_EQ(portal.size(), 43u);
  EXPECT_EQ(portal.at("session.speedValue"), "Up to {value} Mbps");
  EXPECT_EQ(i18n::lookup("en", "language"), "English");
}
