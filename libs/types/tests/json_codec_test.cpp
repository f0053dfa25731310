/*
 * Checks how structs and enumerations turn into JSON values and back, working on already parsed
 * values rather than on text. The sample types describe themselves through free functions that
 * take a typed pointer just to select the overload; the codec finds them by argument-dependent
 * lookup, so they must stay in the namespace of their type. Encoding goes through to_json and
 * decoding through from_json, or through decode when an object already exists. Error messages are
 * compared whole, so a change of wording in the codec shows up here.
 */
#include "veradazud_types/json_codec.hpp"

#include <gtest/gtest.h>

namespace jc = veradazud_types::json_codec;
using veradazud_types::record::field;

namespace sample {
enum class Kind { Walkin, Member };
constexpr auto enum_names(Kind const*) {
  // The order of the pairs is also the order in which an unknown name's error lists them: `walkin`
  // or `member`.
  return std::array{std::pair{Kind::Walkin, std::string_view{"walkin"}},
                    std::pair{Kind::Member, std::string_view{"member"}}};
}

struct Inner {
  // An 8-bit member gives the range tests their edges: 0 and 255 fit, -1 and 256 do not.
  std::uint8_t level = 0;
};
constexpr std::string_view record_name(Inner const*) { return "Inner"; }
constexpr auto fields(Inner const*) { return std::tuple{field("level", &Inner::level)}; }

struct Outer {
  std::string name;
  // A missing key leaves this optional empty even though its field below has no default mark.
  std::optional<std::int64_t> amount_minor;
  Kind kind = Kind::Walkin;
  std::vector<Inner> items;
  bool active = true;
  float ratio = 0.1f;
};
constexpr std::string_view record_name(Outer const*) { return "Outer"; }
constexpr auto fields(Outer const*) {
  using namespace veradazud_types::record;
  // This order decides the key order when writing and the position of each value in the array
  // form. Fields marked with a default may be left off the end of an array, so they belong last.
  return std::tuple{field("name", &Outer::name),
                    field("amount_minor", &Outer::amount_minor),
                    field("kind", &Outer::kind),
                    field("items", &Outer::items),
                    field("active", &Outer::active, DEFAULT_IF_MISSING),
                    field("ratio", &Outer::ratio, DEFAULT_IF_MISSING)};
}
}  // namespace sample

TEST(JsonCodec, EncodesInFieldOrderWithNullForAbsentOptional) {
  sample::Outer o;
  o.name = "a";
  o.items = {{3}};
  auto const j = jc::to_json<jc::OrderedJson>(o);
  // ratio must come out as 0.1. The float widened to double is about 0.10000000149, so the codec
  // has to shorten it first.
  EXPECT_EQ(j.dump(), R"({"name":"a","amount_minor":null,"kind":"walkin","items":[{"level":3}],"active":true,"ratio":0.1})");
}

TEST(JsonCodec, RoundTripsObjectAndPositionalForms) {
  sample::Outer o;
  o.name = "x";
  o.amount_minor = -5;
  o.kind = sample::Kind::Member;
  o.items = {{1}, {255}};
  o.active = false;
  // Without the ordered type the keys need not come in field order, so decoding has to find fields
  // by name.
  auto const back = jc::from_json<sample::Outer>(jc::to_json(o));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->amount_minor, -5);
  EXPECT_EQ(back->kind, sample::Kind::Member);
  EXPECT_EQ(back->items.size(), 2u);
  EXPECT_FALSE(back->active);

  // Four values for six fields: active and ratio are filled from their defaults.
  auto const pos = jc::from_json<sample::Outer>(jc::Json::parse(R"(["y", 7, "walkin", []])"));
  ASSERT_TRUE(pos) << pos.error();
  EXPECT_EQ(pos->name, "y");
  EXPECT_TRUE(pos->active);  // trailing defaulted fields may be left out
}

TEST(JsonCodec, DecodeErrors) {
  struct Case { char const* text; char const* error; };
  // The row with ["a"] fails at position 1 because amount_minor, though optional, needs a place in
  // an array, if only as null. Seven values are one too many for the six fields. An enumeration
  // given as an object must have one key whose value is null, so {"member":true} fails on the
  // value and not on the name.
  Case const cases[] = {
      {R"({"amount_minor":1,"kind":"walkin","items":[]})", "missing field `name`"},
      {R"({"name":"a","kind":"vip","items":[]})", "unknown variant `vip`, expected `walkin` or `member`"},
      {R"({"name":"a","kind":"walkin","items":[{"level":256}]})", "invalid value: integer `256`, expected u8"},
      {R"({"name":"a","kind":"walkin","items":[{"level":-1}]})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":5,"kind":"walkin","items":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","amount_minor":1.5,"kind":"walkin","items":[]})", "invalid type: floating point `1.5`, expected i64"},
      {R"(null)", "invalid type: null, expected struct Outer"},
      {R"(["a"])", "invalid length 1, expected struct Outer with 6 elements"},
      {R"(["a",null,"walkin",[],true,1.0,9])", "invalid length 7, expected fewer elements in array"},
      {R"({"name":"a","kind":"walkin","items":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"name":"a","kind":5,"items":[]})", "invalid type: integer `5`, expected string or map"},
      {R"({"name":"a","kind":{},"items":[]})", "invalid value: map, expected map with a single key"},
      {R"({"name":"a","kind":{"vip":null},"items":[]})", "unknown variant `vip`, expected `walkin` or `member`"},
      {R"({"name":"a","kind":{"member":true},"items":[]})", "invalid type: boolean `true`, expected unit"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<sample::Outer>(jc::Json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonCodec, UnknownKeysAreSkipped) {
  auto const r = jc::from_json<sample::Outer>(
      jc::Json::parse(R"({"zzz":[1,2],"name":"a","kind":"member","items":[]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->amount_minor.has_value());
}

namespace sample {
enum class Speed { Slow, Fast };
constexpr auto enum_names(Speed const*) {
  return std::array{std::pair{Speed::Slow, std::string_view{"slow"}}, std::pair{Speed::Fast, std::string_view{"fast"}}};
}
// An alias is accepted when reading but not used when writing: "quick" reads as Fast, and Fast is
// written "fast".
constexpr auto enum_aliases(Speed const*) { return std::array{std::pair{Speed::Fast, std::string_view{"quick"}}}; }

// A record whose missing keys take other values than its default.
struct Lamp {
  bool on = false;
  Speed speed = Speed::Slow;
  std::uint16_t level = 0;
};
constexpr std::string_view record_name(Lamp const*) { return "Lamp"; }
constexpr auto fields(Lamp const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("on", &Lamp::on, DEFAULT_IF_MISSING), field("speed", &Lamp::speed, DEFAULT_IF_MISSING),
                    field("level", &Lamp::level)};
}
// The codec takes missing values from here instead of from a default-made Lamp. The level given
// here does not make that key optional, since its field has no default mark.
inline Lamp json_missing_defaults(Lamp const*) { return Lamp{true, Speed::Fast, 0}; }
}  // namespace sample

TEST(JsonCodec, MissingKeysTakePerKeyDefaultsWhateverTheStartingValue) {
  // The starting values are the opposite of the missing-key defaults, so a decode that left absent
  // keys alone would fail the checks below.
  sample::Lamp lamp{false, sample::Speed::Slow, 9};
  ASSERT_TRUE(jc::decode(jc::Json::parse(R"({"level":3})"), lamp));
  EXPECT_TRUE(lamp.on);
  EXPECT_EQ(lamp.speed, sample::Speed::Fast);
  EXPECT_EQ(lamp.level, 3);
  // A short array names the position of the first missing value without a default.
  auto const r = jc::from_json<sample::Lamp>(jc::Json::parse("[true]"));
  ASSERT_FALSE(r);
  // The array holds one value, yet the message says 2: position 0 is read, position 1 takes its
  // default, and position 2, level, is the first that cannot be filled.
  EXPECT_EQ(r.error(), "invalid length 2, expected struct Lamp with 3 elements");
}

TEST(JsonCodec, EnumerationsReadNamesAliasesAndTheOneKeyObjectForm) {
  struct Case { char const* in; std::optional<sample::Speed> value; char const* error; };
  // The list in the error contains the alias after the names, and with three entries the wording
  // changes from "`a` or `b`" to "one of".
  Case const cases[] = {
      {R"("fast")", sample::Speed::Fast, nullptr},
      {R"("quick")", sample::Speed::Fast, nullptr},
      {R"({"slow":null})", sample::Speed::Slow, nullptr},
      {R"("Fast")", std::nullopt, "unknown variant `Fast`, expected one of `slow`, `fast`, `quick`"},
      {R"({"slow":{}})", std::nullopt, "invalid type: map, expected unit"},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"(null)", std::nullopt, "invalid type: null, expected string or map"},
  };
  for (auto const& c : cases) {
    auto const r = jc::from_json<sample::Speed>(jc::Json::parse(c.in));
    if (c.value) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.value) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
  EXPECT_EQ(jc::to_json(sample::Speed::Fast), "fast");
}

TEST(JsonCodec, EnumReadsFromOneEntryMapWithNull) {
  auto const r = jc::from_json<sample::Outer>(jc::Json::parse(R"({"name":"a","kind":{"member":null},"items":[]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, sample::Kind::Member);
}
