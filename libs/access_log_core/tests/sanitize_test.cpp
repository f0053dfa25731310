// Field clean-up: control and invisible characters, the 256-byte bound and
// domain normalisation.

#include "veradazud_access_log_core/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace veradazud_access_log_core::sanitize;

// Counts characters in UTF-8 by skipping continuation bytes, whose top two bits are 10. Zoë has
// four bytes but counts as 3. A stray lead byte also counts as one, just like the U+FFFD that
// replaces it.
std::size_t char_count(std::string const& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The NUL row passes its length because a plain literal would end at the NUL. The DEL row splits
// its literal because the letter b would otherwise be read as a further hex digit.
TEST(AccessLogSanitize, SanitizeFieldTableOfCases) {
  struct Case {
    char const* what;
    std::string in;
    std::string out;
  } const cases[] = {
      {"plain text stays", "PC-01 Zoë 日本 🙂", "PC-01 Zoë 日本 🙂"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", "a b c d"},
      {"NUL and the other C0 controls", std::string("a\0b\x1f", 4), "a b "},
      {"DEL and C1 controls", "a\x7f" "b\u0085c\u009f", "a b c "},
      {"soft hyphen and joiners", "x\u00ADy\u034Fz\u061C\u180E", "x y z  "},
      {"zero-width and direction marks", "\u200B\u200F\u2028\u202E\u2060\u2064", "      "},
      {"isolates and deprecated format", "\u2066\u2069\u206A\u206F", "    "},
      {"variation selectors and BOM", "a\uFE00\uFE0F\uFEFF\uFFF9\uFFFB", "a     "},
      {"shorthand format, musical, tags, supplementary selectors",
       "\U0001BCA0\U0001BCA3\U0001D173\U0001D17A\U000E0000\U000E007F\U000E0100\U000E01EF", "        "},
      {"neighbours of the ranges stay", "\u200A\u2065\uFE10\uFFFC", "\u200A\u2065\uFE10\uFFFC"},
      {"ordinary spaces and NBSP stay", " \u00A0 ", " \u00A0 "},
      {"a byte that is not UTF-8 becomes U+FFFD", "a\xC3(b", "a\uFFFD(b"},
  };
  for (auto const& c : cases) {
    auto const out = sanitize_field(c.in);
    EXPECT_EQ(out, c.out) << c.what;
    // Each unwanted character becomes exactly one space and none is dropped. The byte length may
    // still shrink: a zero-width space takes three bytes and its replacement one.
    EXPECT_EQ(char_count(out), char_count(c.in)) << c.what;
    EXPECT_EQ(out.find_first_of("\t\n\r"), std::string::npos) << c.what;
  }
}

// The bound counts bytes but never splits a character. With 254 letters before a three-byte
// character, that character would end at byte 257, so the cut falls back to 254; with 253 letters
// it ends at 256 and stays.
TEST(AccessLogSanitize, BoundFieldTableOfCases) {
  std::string const euro = "\u20AC";  // three bytes
  struct Case {
    char const* what;
    std::string in;
    std::size_t kept;
  } const cases[] = {
      {"300 ASCII characters keep 256", std::string(300, 'a'), 256},
      {"exactly 256 bytes unchanged", std::string(256, 'b'), 256},
      {"empty unchanged", "", 0},
      {"short text unchanged", "host", 4},
      {"a three-byte character starting at byte 255 is dropped", std::string(255, 'c') + euro, 255},
      {"a three-byte character starting at byte 254 is dropped", std::string(254, 'd') + euro + "x", 254},
      {"a three-byte character ending at byte 256 stays", std::string(253, 'e') + euro + "x", 256},
      {"a two-byte character across the bound", std::string(255, 'f') + "é", 255},
  };
  for (auto const& c : cases) {
    auto const out = bound_field(c.in);
    EXPECT_EQ(out.size(), c.kept) << c.what;
    // The result must be a prefix of the input, so shortening may not change or add a byte.
    EXPECT_EQ(out, c.in.substr(0, c.kept)) << c.what;
  }
}

// Blanks and trailing dots at the edges are removed, but a bad character inside empties the whole
// result. Blanks go before dots, or the dot in "host.lan. " would survive. Lower-casing comes
// before the refusal of non-ASCII letters, which is why the Kelvin sign passes as k. An overlong
// name is cut to 253 letters, not refused.
TEST(AccessLogSanitize, NormalizeDomainTableOfCases) {
  struct Case {
    char const* what;
    std::string in;
    std::string out;
  } const cases[] = {
      {"mixed case, blanks and trailing dots", "  Example.COM.. ", "example.com"},
      {"already clean", "dns.google", "dns.google"},
      {"inner space", "exa mple.com", ""},
      {"non-ASCII letter", "bücher.de", ""},
      {"lone dot", ".", ""},
      {"only blanks", " \t ", ""},
      {"replacement character", "exa\uFFFDmple.com", ""},
      {"bytes that are not UTF-8", "exa\xFFmple.com", ""},
      {"300 letters keep the first 253", std::string(300, 'a'), std::string(253, 'a')},
      {"trailing tab and line feed", "example.com\t\n", "example.com"},
      {"zero-width space at the start", "\u200Bexample.com", "example.com"},
      {"zero-width space inside", "exam\u200Bple.com", ""},
      {"no-break space around", "\u00A0Example.org\u3000", "example.org"},
      {"the Kelvin sign lower-cases to k", "\u212Aey.com", "key.com"},
      {"dots before a trailing blank", "host.lan. ", "host.lan"},
      {"empty", "", ""},
  };
  for (auto const& c : cases) EXPECT_EQ(normalize_domain(c.in), c.out) << c.what;
}

TEST(AccessLogSanitize, TrimTakesUnicodeWhiteSpace) {
  // Blanks are taken from both ends only, and ASCII and wider Unicode ones may be mixed in any
  // order.
  EXPECT_EQ(trim_white_space(" \t\u00A0\u3000 203.0.113.5 \u2029\n"), "203.0.113.5");
  EXPECT_EQ(trim_white_space("\u200B x \u200B"), "\u200B x \u200B");  // zero-width space is no white space
  EXPECT_EQ(trim_white_space("   "), "");
  // These two bytes are the start of U+3000, which is E3 80 80, so trimming has to look at whole
  // characters rather than single bytes.
  EXPECT_EQ(trim_white_space("a\xE3\x80"), "a\xE3\x80");  // a cut character is not a blank
}

}  // namespace
