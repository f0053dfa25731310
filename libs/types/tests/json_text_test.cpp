/*
 * Checks the text side of JSON: parsing with exact error places, reading records straight from
 * text, and writing floats, strings and layouts. parse builds a value, while from_text fills a
 * record and steps over members it does not know, so the two differ on nesting depth, repeated
 * keys and some messages. The writer tests feed their output back to the parser where exactness
 * matters. Expected errors include line and column, so even a shift of one byte fails a case.
 */
#include "veradazud_types/json_text.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace jt = veradazud_types::json_text;
namespace jc = veradazud_types::json_codec;
using veradazud_types::record::field;

namespace sample {
struct Point {
  std::int32_t x = 0;
  std::optional<std::string> label;
  std::vector<std::uint8_t> tags;
};
constexpr std::string_view record_name(Point const*) { return "Point"; }
constexpr auto fields(Point const*) {
  using namespace veradazud_types::record;
  // x must be present; the other two may be missing, which is why [1] reads as a whole Point.
  return std::tuple{field("x", &Point::x), field("label", &Point::label, DEFAULT_IF_MISSING),
                    field("tags", &Point::tags, DEFAULT_IF_MISSING)};
}
}  // namespace sample

TEST(JsonTextReader, SyntaxErrorsCarryTheirPlace) {
  struct Case {
    char const* text;
    char const* error;
  };
  Case const cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // an encoded surrogate
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{\n  \"a\": [\n    1,\n    ]\n}", "trailing comma at line 4 column 5"},
  };
  for (auto const& c : cases) {
    auto const r = jt::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonTextReader, ValuesReadAsTheValueReaderHoldsThem) {
  auto const r = jt::parse(R"({"b":[1,-2,1.5,true,null,"\u00e9\ud83d\ude00\n"],"a":{},"b2":18446744073709551615,"n":-9223372036854775808,"big":123456789012345678901234})");
  ASSERT_TRUE(r) << r.error();
  auto const& v = *r;
  EXPECT_EQ(v.begin().key(), "a");  // objects keep their keys sorted
  // A number without a minus sign is held as unsigned, so code that tests the kind of a value must
  // expect both integer kinds.
  EXPECT_TRUE(v["b"][0].is_number_unsigned());
  EXPECT_EQ(v["b"][1].get<std::int64_t>(), -2);
  EXPECT_EQ(v["b"][5].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v["b2"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v["n"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v["big"].is_number_float());  // beyond 64 bits: a float
  EXPECT_EQ(jt::parse("1e-400")->get<double>(), 0.0);  // underflow is zero, not an error
  // A key repeated in one object keeps its last value.
  EXPECT_EQ((*jt::parse(R"({"k":1,"k":2})"))["k"], 2);
}

TEST(JsonTextReader, NestingIsLimitedWhenReadButNotWhenSkipped) {
  // 127 levels are accepted and 128 are not; the error points at column 128, the bracket that goes
  // one level too deep.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(jt::parse(deep));
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  auto const r = jt::parse(too_deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");

  // An unrecognised member is skipped however deep it nests.
  std::string const skipped = "{\"zz\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"x\":3}";
  auto const p = jt::from_text<sample::Point>(skipped);
  ASSERT_TRUE(p) << p.error();
  // Reaching x shows that the skip ended at the matching bracket, after 100000 levels, and that
  // reading went on from there.
  EXPECT_EQ(p->x, 3);
}

TEST(JsonTextReader, SkippedValuesAreStillCheckedForSyntax) {
  struct Case {
    char const* text;
    char const* error;
  };
  // Skipping words some errors differently: [1,] is a "trailing comma" when read but "expected
  // value" when skipped, and {"a":1,} gives "key must be a string". Bringing the two paths
  // together would change these messages.
  Case const cases[] = {
      {R"({"zz":[1,],"x":1})", "expected value at line 1 column 10"},
      {R"({"zz":{"a":1,},"x":1})", "key must be a string at line 1 column 14"},
      {R"({"zz":[1 2],"x":1})", "expected `,` or `]` at line 1 column 10"},
      {R"({"zz":{"a" 1},"x":1})", "expected `:` at line 1 column 12"},
      {R"({"zz":01,"x":1})", "invalid number at line 1 column 8"},
      {R"({"zz":"\q","x":1})", "invalid escape at line 1 column 9"},
      {R"({"zz":[[[)", "EOF while parsing a value at line 1 column 9"},
  };
  for (auto const& c : cases) {
    auto const r = jt::from_text<sample::Point>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // Out-of-range numbers are only a problem where they are used.
  EXPECT_TRUE(jt::from_text<sample::Point>(R"({"zz":1e999,"x":1})"));
}

TEST(JsonTextReader, RecordRulesFromText) {
  struct Case {
    char const* text;
    char const* error;  // nullptr: reads
  };
  // The codec's messages gain a place here. A repeated known key is refused at the end of its
  // second name, column 10, although parse keeps the last value. A missing field is noticed at the
  // closing brace. 2147483648 is 2^31, one above the i32 range. Keys match by case, so "X" is an
  // unknown key and not a second x. One value too many is a syntax error here, where the codec
  // speaks of a length.
  Case const cases[] = {
      {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 10"},
      {R"({"label":null})", "missing field `x` at line 1 column 14"},
      {R"({"x":"1"})", "invalid type: string \"1\", expected i32 at line 1 column 8"},
      {R"({"x":[1]})", "invalid type: sequence, expected i32 at line 1 column 5"},
      {R"({"x":1.0})", "invalid type: floating point `1.0`, expected i32 at line 1 column 8"},
      {R"({"x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {R"({"x":1,"tags":[1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
      {R"({"x":1,"tags":{}})", "invalid type: map, expected a sequence at line 1 column 14"},
      {R"([])", "invalid length 0, expected struct Point with 3 elements at line 1 column 2"},
      {R"([1])", nullptr},
      {R"([1,null,[2],4])", "trailing characters at line 1 column 13"},
      {R"([1,null,[2],])", "trailing comma at line 1 column 13"},
      {R"(7)", "invalid type: integer `7`, expected struct Point at line 1 column 1"},
      {R"({"x":1,"X":"ignored","label":"a"})", nullptr},
  };
  for (auto const& c : cases) {
    auto const r = jt::from_text<sample::Point>(c.text);
    if (c.error == nullptr) {
      // The streamed r.error() is evaluated only if the check fails, so it is not asked of a
      // result that holds a value.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonTextWriter, FloatsInTheirShortestExactForm) {
  struct Case {
    double value;
    char const* text;
  };
  // Whole numbers keep ".0" so that they read back as floats. Plain digits are used for 1e15 and
  // 0.00001, an exponent from 1e16 upwards and from 0.000001 downwards. The sign of -0.0 is kept.
  // Infinity and NaN have no JSON form and become null.
  Case const cases[] = {
      {1.0, "1.0"},          {15.0, "15.0"},         {0.1, "0.1"},           {-2.5, "-2.5"},
      {0.0, "0.0"},          {-0.0, "-0.0"},         {1e15, "1000000000000000.0"}, {1e16, "1e16"},
      {1.5e17, "1.5e17"},    {0.0001, "0.0001"},     {0.00001, "0.00001"}, {0.000001, "1e-6"},      {1.25e-7, "1.25e-7"},
      {123.456, "123.456"},  {5e-324, "5e-324"},     {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (auto const& c : cases) EXPECT_EQ(jt::format_double(c.value), c.text) << c.value;
  // A 32-bit float written through the codec keeps its short form.
  EXPECT_EQ(jt::format_double(jc::float_as_written(1.1f)), "1.1");
  EXPECT_EQ(jt::format_double(jc::float_as_written(0.1f)), "0.1");
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold; the literal is already rounded to
  // 16777216 before the call.
  EXPECT_EQ(jt::format_double(jc::float_as_written(16777217.0f)), "16777216.0");
  EXPECT_EQ(jt::format_double(jc::float_as_written(3.4028235e38f)), "3.4028235e38");
}

TEST(JsonTextWriter, ShortFloatsReadBackExactly) {
  // Every float written by the codec reads back (as a double, then narrowed,
  // as the reader does) to the same float; sampled over the whole range.
  std::uint32_t bits = 1;
  for (int i = 0; i < 200000; ++i) {
    // Unsigned arithmetic wraps at 2^32, and the fixed start makes each run test the same
    // sequence, so a failure can be repeated.
    bits = bits * 1664525u + 1013904223u;
    float f;
    // Copying the bits turns any pattern into a float, which brings in negative and very small
    // values that ordinary ranges would miss.
    std::memcpy(&f, &bits, sizeof f);
    // Infinities and NaN are written as null and cannot come back as numbers.
    if (!std::isfinite(f)) continue;
    std::string const text = jt::format_double(jc::float_as_written(f));
    auto const back = jt::parse(text);
    ASSERT_TRUE(back) << text;
    float const g = static_cast<float>(back->get<double>());
    // Comparing bytes rather than values also catches a lost sign on zero, since -0.0 == 0.0.
    ASSERT_EQ(std::memcmp(&f, &g, sizeof f), 0) << text;
    // Never the 17 digits of a widened float: at most 9 significant digits.
    std::string digits;
    // The exponent is cut off first, as its digits are not part of the precision. Without an 'e',
    // find gives npos and substr keeps the whole text.
    for (char const c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') digits += c;
    }
    // Zeros at either end do not count as significant: 16777216.0 gives the digits 167772160 and,
    // once stripped, 8 of them. Nine digits are enough to identify any 32-bit float.
    digits.erase(0, digits.find_first_not_of('0'));
    digits.erase(digits.find_last_not_of('0') + 1);
    ASSERT_LE(digits.size(), 9u) << text;
  }
}

TEST(JsonTextWriter, PrettyAndCompactLayout) {
  // The ordered type keeps keys as they were inserted, so b is expected before a. Empty containers
  // stay on one line even in the pretty layout.
  jc::OrderedJson v = jc::OrderedJson::object();
  v["b"] = jc::OrderedJson::array({1, "x"});
  v["a"] = jc::OrderedJson::object();
  v["c"] = jc::OrderedJson::array();
  v["d"] = {{"e", nullptr}};
  EXPECT_EQ(*jt::write_pretty(v), "{\n  \"b\": [\n    1,\n    \"x\"\n  ],\n  \"a\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}");
  EXPECT_EQ(*jt::write_compact(v), R"({"b":[1,"x"],"a":{},"c":[],"d":{"e":null}})");
}

TEST(JsonTextWriter, StringsEscapedAsJsonAndRefusedWhenNotUtf8) {
  std::string const s = std::string("q\"b\\s/\b\f\n\r\t") + '\x01' + '\x1f' + "\x7f\xC3\xA9";
  auto const out = jt::write_compact(jc::Json(s));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
  EXPECT_EQ(jt::parse(*out)->get<std::string>(), s);
  // The byte ff cannot occur in UTF-8, so the writer returns an error instead of text that would
  // not parse. The key below is a lead byte without its second byte.
  EXPECT_FALSE(jt::write_pretty(jc::Json(std::string("\xff"))));
  EXPECT_FALSE(jt::write_pretty(jc::Json{{std::string("\xC3"), 1}}));  // keys too
}
