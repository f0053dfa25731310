// The client link's binary encoding: worked values and every failure kind.
#include "veradazud_types/network/wire.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace wire = veradazud_types::network::wire;
using wire::Bytes;
using wire::DecodeError;

namespace sample {
enum class Four { A, B, C, D };
constexpr auto enum_names(Four const*) {
  using namespace std::string_view_literals;
  return std::array{std::pair{Four::A, "A"sv}, std::pair{Four::B, "B"sv}, std::pair{Four::C, "C"sv},
                    std::pair{Four::D, "D"sv}};
}
constexpr std::string_view record_name(Four const*) { return "Four"; }

struct Pair {
  std::string name;
  std::vector<std::uint8_t> data;
  friend bool operator==(Pair const&, Pair const&) = default;
};
constexpr std::string_view record_name(Pair const*) { return "Pair"; }
constexpr auto fields(Pair const*) {
  using veradazud_types::record::field;
  return std::tuple{field("name", &Pair::name), field("data", &Pair::data)};
}

struct WithTail {
  std::string id;
  bool flag = false;
  std::uint64_t rate = 0;
  std::vector<bool> marks;
  friend bool operator==(WithTail const&, WithTail const&) = default;
};
constexpr std::string_view record_name(WithTail const*) { return "WithTail"; }
constexpr auto fields(WithTail const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("id", &WithTail::id), field("flag", &WithTail::flag, WIRE_TRAILING),
                    field("rate", &WithTail::rate, WIRE_TRAILING), field("marks", &WithTail::marks, WIRE_TRAILING)};
}
}  // namespace sample

namespace {

Bytes hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

template <class T>
Bytes enc(T const& v) {
  return wire::encode_wire(v).value();
}

template <class T>
DecodeError fails(Bytes const& in, std::uint64_t limit = wire::MESSAGE_LIMIT) {
  auto r = wire::decode_wire<T>(in, limit);
  EXPECT_FALSE(r) << "decoded although it should fail";
  return r ? DecodeError{} : r.error();
}

struct EncodeCase {
  std::string what;
  std::function<Bytes()> encode;
  std::string bytes;
};

TEST(Wire, WorkedValuesEncodeByteForByte) {
  std::vector<EncodeCase> const cases = {
      {"unsigned 250", [] { return enc(std::uint64_t{250}); }, "FA"},
      {"unsigned 251", [] { return enc(std::uint64_t{251}); }, "FB FB 00"},
      {"unsigned 300", [] { return enc(std::uint32_t{300}); }, "FB 2C 01"},
      {"unsigned 65535", [] { return enc(std::uint64_t{65535}); }, "FB FF FF"},
      {"unsigned 65536", [] { return enc(std::uint64_t{65536}); }, "FC 00 00 01 00"},
      {"unsigned 4294967295", [] { return enc(std::uint64_t{4294967295u}); }, "FC FF FF FF FF"},
      {"unsigned 4294967296", [] { return enc(std::uint64_t{4294967296u}); }, "FD 00 00 00 00 01 00 00 00"},
      {"u16 65535", [] { return enc(std::uint16_t{65535}); }, "FB FF FF"},
      {"signed -1", [] { return enc(std::int64_t{-1}); }, "01"},
      {"signed 1", [] { return enc(std::int32_t{1}); }, "02"},
      {"signed -126", [] { return enc(std::int64_t{-126}); }, "FB FB 00"},
      {"signed 125", [] { return enc(std::int64_t{125}); }, "FA"},
      {"i32 minimum", [] { return enc(std::numeric_limits<std::int32_t>::min()); }, "FC FF FF FF FF"},
      {"i64 minimum", [] { return enc(std::numeric_limits<std::int64_t>::min()); }, "FD FF FF FF FF FF FF FF FF"},
      {"i64 maximum", [] { return enc(std::numeric_limits<std::int64_t>::max()); }, "FD FE FF FF FF FF FF FF FF"},
      {"u8 is one raw byte", [] { return enc(std::uint8_t{255}); }, "FF"},
      {"text abc", [] { return enc(std::string("abc")); }, "03 61 62 63"},
      {"empty text", [] { return enc(std::string()); }, "00"},
      {"absent optional text", [] { return enc(std::optional<std::string>{}); }, "00"},
      {"present empty text", [] { return enc(std::optional<std::string>{""}); }, "01 00"},
      {"boolean true", [] { return enc(true); }, "01"},
      {"variant 3 without data", [] { return enc(sample::Four::D); }, "03"},
      {"f32 12.5", [] { return enc(12.5f); }, "00 00 48 41"},
      {"f64 2.0", [] { return enc(2.0); }, "00 00 00 00 00 00 00 40"},
      {"byte list", [] { return enc(Bytes{1, 2, 3}); }, "03 01 02 03"},
      {"fixed 16 bytes have no length",
       [] {
         std::array<std::uint8_t, 16> a{};
         for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(i);
         return enc(a);
       },
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {"list of texts", [] { return enc(std::vector<std::string>{"a", ""}); }, "02 01 61 00"},
      {"record fields back to back", [] { return enc(sample::Pair{"x", {9}}); }, "01 78 01 09"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.encode(), hex(c.bytes)) << c.what;
  }
}

TEST(Wire, SizePassMatchesWritePassAndReadsBack) {
  for (std::uint64_t v : {0ull, 250ull, 251ull, 65535ull, 65536ull, 4294967295ull, 4294967296ull, ~0ull}) {
    auto const b = enc(v);
    EXPECT_EQ(b.size(), wire::encoded_size(v));
    auto const back = wire::decode_wire<std::uint64_t>(b, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, v);
    EXPECT_EQ(back->consumed, b.size());
  }
  for (std::int64_t v : std::initializer_list<std::int64_t>{0, -1, 1, -126, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max()}) {
    auto const back = wire::decode_wire<std::int64_t>(enc(v), wire::MESSAGE_LIMIT);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, v);
  }
  auto const m = wire::decode_wire<std::int32_t>(hex("FC FF FF FF FF"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->value, std::numeric_limits<std::int32_t>::min());
}

TEST(Wire, LongerIntegerFormsAreAccepted) {
  auto const a = wire::decode_wire<std::uint64_t>(hex("FB 05 00"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, 5u);
  auto const b = wire::decode_wire<std::string>(hex("FC 01 00 00 00 61"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, "a");
}

struct WidthCase {
  std::string what;
  std::function<DecodeError()> decode;
  std::uint16_t read;
  std::uint16_t announced;
  bool is_signed;
};

TEST(Wire, IntegerMarkersWiderThanTheFieldFail) {
  std::vector<WidthCase> const cases = {
      {"u32 given 253", [] { return fails<std::uint32_t>(hex("FD 01 00 00 00 00 00 00 00")); }, 32, 64, false},
      {"u16 given 252", [] { return fails<std::uint16_t>(hex("FC 01 00 00 00")); }, 16, 32, false},
      {"u16 given 253", [] { return fails<std::uint16_t>(hex("FD")); }, 16, 64, false},
      {"u64 given 254", [] { return fails<std::uint64_t>(hex("FE")); }, 64, 128, false},
      {"u64 given 255", [] { return fails<std::uint64_t>(hex("FF")); }, 64, 0, false},
      {"u16 given 255", [] { return fails<std::uint16_t>(hex("FF")); }, 16, 0, false},
      {"i32 given 253", [] { return fails<std::int32_t>(hex("FD 00 00 00 00 00 00 00 00")); }, 32, 64, true},
      {"i64 given 254", [] { return fails<std::int64_t>(hex("FE")); }, 64, 128, true},
      {"text length given 254", [] { return fails<std::string>(hex("FE")); }, 64, 128, false},
      {"enumeration index given 253", [] { return fails<sample::Four>(hex("FD 00 00 00 00 00 00 00 00")); }, 32, 64,
       false},
  };
  for (auto const& c : cases) {
    auto const e = c.decode();
    EXPECT_EQ(e.kind, wire::ErrorKind::IntegerWidth) << c.what;
    EXPECT_EQ(e.width_read, c.read) << c.what;
    EXPECT_EQ(e.width_announced, c.announced) << c.what;
    EXPECT_EQ(e.is_signed, c.is_signed) << c.what;
  }
  EXPECT_EQ(fails<std::int32_t>(hex("FD")).text(), "invalid integer width: reading i32, found the marker of i64");
  EXPECT_EQ(fails<std::uint64_t>(hex("FF")).text(), "invalid integer width: reading u64, found the marker of reserved");
}

struct FailCase {
  std::string what;
  std::function<DecodeError()> decode;
  DecodeError expected;
};

TEST(Wire, EveryFailureKindIsReportedWithItsValues) {
  std::vector<FailCase> const cases = {
      {"empty input", [] { return fails<std::uint64_t>({}); }, DecodeError::end_of_input(1)},
      {"marker without its bytes", [] { return fails<std::uint64_t>(hex("FC 01")); }, DecodeError::end_of_input(3)},
      {"text longer than the rest", [] { return fails<std::string>(hex("0A 61 62 63 64")); },
       DecodeError::end_of_input(6)},
      {"boolean 02", [] { return fails<bool>(hex("02")); }, DecodeError::invalid_bool(2)},
      {"option tag 02", [] { return fails<std::optional<std::string>>(hex("02")); },
       DecodeError::unknown_variant("Option<String>", 1, 2)},
      {"option tag of a byte list", [] { return fails<std::optional<Bytes>>(hex("07")); },
       DecodeError::unknown_variant("Option<Vec<u8>>", 1, 7)},
      {"enumeration index 4 of four", [] { return fails<sample::Four>(hex("04")); },
       DecodeError::unknown_variant("Four", 3, 4)},
      {"text C3 28", [] { return fails<std::string>(hex("02 C3 28")); }, DecodeError::invalid_text(0, 1)},
      {"text ending inside a sequence", [] { return fails<std::string>(hex("03 61 E2 82")); },
       DecodeError::invalid_text(1, std::nullopt)},
      {"surrogate ED A0 80", [] { return fails<std::string>(hex("03 ED A0 80")); }, DecodeError::invalid_text(0, 1)},
      {"overlong C0 80", [] { return fails<std::string>(hex("02 C0 80")); }, DecodeError::invalid_text(0, 1)},
      {"above U+10FFFF", [] { return fails<std::string>(hex("04 F4 90 80 80")); }, DecodeError::invalid_text(0, 1)},
      {"bad third byte", [] { return fails<std::string>(hex("0B 61 62 63 64 65 66 67 68 E2 82 41")); },
       DecodeError::invalid_text(8, 2)},
      {"byte list longer than the limit, bytes missing",
       [] { return fails<Bytes>(hex("FC 01 00 00 08")); }, DecodeError::limit_exceeded()},
      {"list count beyond the limit", [] { return fails<std::vector<std::string>>(hex("FC 00 00 00 10")); },
       DecodeError::limit_exceeded()},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(c.decode(), c.expected) << c.what << ": " << c.decode().text();
  }
}

TEST(Wire, TheLimitIsClaimedBeforeAnyAllocationAndMayBeReachedExactly) {
  // A byte list claims 8 for its length, then its length, before storage.
  Bytes in = hex("05 01 02 03 04 05");
  EXPECT_TRUE(wire::decode_wire<Bytes>(in, 13));  // 8 + 5 = the limit exactly
  EXPECT_EQ(fails<Bytes>(in, 12), DecodeError::limit_exceeded());  // even though the bytes are there
  // A length of 134217729 fails on the claim, not on the missing input.
  EXPECT_EQ(fails<Bytes>(hex("FC 01 00 00 08 00 00")), DecodeError::limit_exceeded());
  // A list claims count times the element size up front.
  auto const big = enc(std::uint64_t{wire::MESSAGE_LIMIT / sizeof(std::string)});
  EXPECT_EQ(fails<std::vector<std::string>>(big), DecodeError::limit_exceeded());
  // A present optional of a u64 claims 1 + 8.
  EXPECT_EQ(fails<std::optional<std::uint64_t>>(hex("01 05"), 8), DecodeError::limit_exceeded());
  EXPECT_TRUE(wire::decode_wire<std::optional<std::uint64_t>>(hex("01 05"), 9));
}

TEST(Wire, BytesAfterACompleteValueAreLeftUnread) {
  auto const r = wire::decode_wire<std::string>(hex("01 61 FF FF"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "a");
  EXPECT_EQ(r->consumed, 2u);
}

TEST(Wire, TrailingFieldsReadLenientlyOnlyAtTheEndOfInput) {
  sample::WithTail full{"a", true, 300, {true, false}};
  auto const bytes = enc(full);
  EXPECT_EQ(bytes, hex("01 61 01 FB 2C 01 02 01 00"));
  struct Case {
    std::string what;
    std::size_t keep;
    sample::WithTail expected;
  };
  std::vector<Case> const cases = {
      {"ends after the leading field", 2, {"a", false, 0, {}}},
      {"ends after the flag", 3, {"a", true, 0, {}}},
      {"ends inside the rate", 4, {"a", true, 0, {}}},
      {"ends after the rate", 6, {"a", true, 300, {}}},
      {"ends inside the list", 8, {"a", true, 300, {}}},
      {"complete", 9, full},
  };
  for (auto const& c : cases) {
    Bytes const cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
    auto const r = wire::decode_wire<sample::WithTail>(cut, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(r->value, c.expected) << c.what;
  }
  // A leading field cut short still fails; a bad byte in a trailing field fails.
  EXPECT_EQ(fails<sample::WithTail>(hex("02 61")), DecodeError::end_of_input(1));
  EXPECT_EQ(fails<sample::WithTail>(hex("01 61 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<sample::WithTail>(hex("01 61 01 05 01 02")), DecodeError::invalid_bool(2));
  // The limit is not forgiven at a trailing field.
  EXPECT_EQ(fails<sample::WithTail>(hex("01 61"), 9), DecodeError::limit_exceeded());
}

TEST(Wire, FailureTextsNameTheirValues) {
  EXPECT_EQ(DecodeError::end_of_input(6).text(), "unexpected end of input: 6 more bytes needed");
  EXPECT_EQ(DecodeError::unknown_variant("Command", 204, 205).text(),
            "unknown variant of Command: expected 0 to 204, found 205");
  EXPECT_EQ(DecodeError::invalid_bool(2).text(), "invalid boolean value: expected 0 or 1, found 2");
  EXPECT_EQ(DecodeError::invalid_text(3, 1).text(), "invalid UTF-8 text: valid up to byte 3, invalid sequence of 1 bytes");
  EXPECT_EQ(DecodeError::limit_exceeded().text(), "size limit exceeded");
}

}  // namespace
