// The older record: sizes and variants, command bytes, the byte layout, the
// text fields with their code pages and marks, and zlib decompression.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "legacy_test_support.hpp"
#include "veradazud_legacy_protocol/compression.hpp"
#include "veradazud_legacy_protocol/shortstr.hpp"

namespace {

namespace lp = veradazud_legacy_protocol;
namespace wire = lp::wire;
using wire::ClientData;
using wire::CodePage;
using wire::Variant;
using lp::error::ErrorKind;

constexpr auto CP1254 = CodePage::Windows1254;
constexpr auto CP1252 = CodePage::Windows1252;

std::vector<std::uint8_t> frame_of(std::size_t n, std::uint8_t command = 6) {
  std::vector<std::uint8_t> f(n, 0);
  if (n > 11) f[11] = command;
  return f;
}

TEST(LegacyWire, FrameLengthDecidesTheVariant) {
  struct Case {
    std::size_t length;
    bool ok;
    Variant variant;
  };
  for (auto const& c : {Case{1267, true, Variant::Standard}, Case{1337, true, Variant::Extended},
                        Case{1300, false, {}}, Case{0, false, {}}, Case{1338, false, {}}}) {
    auto const r = ClientData::decode(frame_of(c.length), CP1254);
    ASSERT_EQ(r.has_value(), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(r->variant, c.variant);
      // Extension fields are all present in an extended record, all absent in a standard one.
      bool const ext = c.variant == Variant::Extended;
      EXPECT_EQ(r->info.ext_number_a.has_value(), ext);
      EXPECT_EQ(r->info.ext_text_a.has_value(), ext);
      EXPECT_EQ(r->info.ext_text_b.has_value(), ext);
      EXPECT_EQ(r->info.ext_number_b.has_value(), ext);
    } else {
      EXPECT_EQ(r.error().display(), "frame too short: expected 1337, got " + std::to_string(c.length));
    }
  }
}

TEST(LegacyWire, DecodeWithVariantIgnoresTrailingBytesAndRefusesShortOnes) {
  auto f = frame_of(1400);
  f[0] = 3;
  f[1] = 'a', f[2] = 'b', f[3] = 'c';
  f[1300] = 0xFF;
  auto const r = ClientData::decode_with_variant(f, CP1254, Variant::Standard);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "abc");
  EXPECT_EQ(r->info.data.size(), wire::DATA_SIZE);
  auto const shorter = ClientData::decode_with_variant(frame_of(1300), CP1254, Variant::Extended);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), lp::LegacyProtocolError::frame_too_short(1337, 1300));
}

TEST(LegacyWire, CommandBytesOutsideTheValidSetFailTheDecode) {
  for (int b = 0; b < 256; ++b) {
    bool const valid = b <= 58 || b == 67 || b == 74 || b == 75;
    auto const r = ClientData::decode(frame_of(1267, static_cast<std::uint8_t>(b)), CP1254);
    ASSERT_EQ(r.has_value(), valid) << b;
    if (!valid) {
      EXPECT_EQ(r.error().kind, ErrorKind::UnknownCommand);
      EXPECT_EQ(r.error().display(), "unknown legacy command byte: " + std::to_string(b));
    }
  }
}

TEST(LegacyWire, FieldsSitAtTheirOffsetsInBothVariants) {
  for (auto const v : {Variant::Standard, Variant::Extended}) {
    auto r = ClientData::new_with_variant("KEY", lp::CafeCommand{16}, v);
    r.info.mac = "aa:bb:cc:dd:ee:ff";
    r.info.status = -2;
    r.info.start_time = 45000.25;
    r.info.remain_time = 0x01020304;
    r.info.account_type = 3;
    r.info.used_time = 77;
    r.info.aux_flag = 4;
    r.info.version = "3.4.01";
    r.info.protection_active = 1;
    r.info.amount = 19.99;
    r.info.message = "selam";
    r.info.data = {9, 8, 7};
    if (v == Variant::Extended) {
      r.info.ext_text_a = "a";
      r.info.ext_text_b = "b";
      r.info.ext_number_b = -1;
    }
    auto const bytes = *r.encode(CP1254);
    ASSERT_EQ(bytes.size(), wire::frame_size(v));
    std::size_t const B = 12 + (v == Variant::Extended ? 70 : 0);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[11], 16);
    EXPECT_EQ(bytes[B], 17);
    EXPECT_EQ(bytes[B + 1], 'a');
    EXPECT_EQ(bytes[B + 154], 0x04);  // remain_time, little-endian
    EXPECT_EQ(bytes[B + 157], 0x01);
    EXPECT_EQ(bytes[B + 158], 3);
    EXPECT_EQ(bytes[B + 163], 4);
    EXPECT_EQ(bytes[B + 164], 6);
    EXPECT_EQ(bytes[B + 230], 9);
    EXPECT_EQ(bytes[B + 232], 7);
    if (v == Variant::Extended) {
      // 1946 in bytes 12 to 15 of every new extended record.
      EXPECT_EQ(bytes[12], 0x9A);
      EXPECT_EQ(bytes[13], 0x07);
      EXPECT_EQ(bytes[14], 0);
    }
    auto back = ClientData::decode(bytes, CP1254);
    ASSERT_TRUE(back);
    auto expected = r;
    expected.info.data.resize(wire::DATA_SIZE, 0);  // comes back whole, trailing zeros included
    EXPECT_EQ(*back, expected);
  }
}

TEST(LegacyWire, TextFieldsCutLongTextsAndHonourLengthAndMarks) {
  std::array<std::uint8_t, 18> mac{};
  ASSERT_TRUE(lp::shortstr::encode("aa:bb:cc:dd:ee:ff0", 17, CP1254, mac));
  EXPECT_EQ(mac[0], 17);
  EXPECT_EQ(*lp::shortstr::decode(mac, 17, CP1254), "aa:bb:cc:dd:ee:ff");

  std::array<std::uint8_t, 11> key{};
  key[0] = 200;
  for (std::size_t i = 1; i < 11; ++i) key[i] = static_cast<std::uint8_t>('0' + i - 1);
  EXPECT_EQ(*lp::shortstr::decode(key, 10, CP1254), "0123456789");

  std::array<std::uint8_t, 31> host{};
  std::string const utf8 = "\xEF\xBB\xBF" "Kas\xC4\xB1r";  // mark, then "Kasır" in UTF-8
  host[0] = static_cast<std::uint8_t>(utf8.size());
  std::copy(utf8.begin(), utf8.end(), host.begin() + 1);
  EXPECT_EQ(*lp::shortstr::decode(host, 30, CP1254), "Kas\xC4\xB1r");

  std::array<std::uint8_t, 31> wide{};
  std::vector<std::uint8_t> const le = {0xFF, 0xFE, 'P', 0, 'C', 0, 0x31, 0x01};  // "PCı"
  wide[0] = static_cast<std::uint8_t>(le.size());
  std::copy(le.begin(), le.end(), wide.begin() + 1);
  EXPECT_EQ(*lp::shortstr::decode(wide, 30, CP1254), "PC\xC4\xB1");

  // Zero bytes inside the window stay; nothing is trimmed.
  std::array<std::uint8_t, 11> zeros{3, 'a', 0, 'b'};
  EXPECT_EQ(*lp::shortstr::decode(zeros, 10, CP1254), std::string("a\0b", 3));

  std::array<std::uint8_t, 10> small{};
  auto const too_small = lp::shortstr::decode(small, 10, CP1254);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error(), lp::LegacyProtocolError::frame_too_short(11, 10));
}

TEST(LegacyWire, CodePagesWriteReferencesForWhatTheyLack) {
  struct Case {
    CodePage cp;
    std::string text;
    std::vector<std::uint8_t> bytes;
  };
  std::string const s_cedilla = "\xC5\x9F";  // U+015F
  for (auto const& c : {Case{CP1252, s_cedilla, {'&', '#', '3', '5', '1', ';'}}, Case{CP1254, s_cedilla, {0xFE}},
                        Case{CP1254, "\xC4\x9F\xC4\xB0", {0xF0, 0xDD}},          // ğ İ
                        Case{CP1252, "\xE2\x82\xAC\xC3\xA9", {0x80, 0xE9}},      // € é
                        Case{CP1254, "\xC5\xBD", {'&', '#', '3', '8', '1', ';'}}}) {  // Ž is only in 1252
    std::array<std::uint8_t, 31> f{};
    ASSERT_TRUE(lp::shortstr::encode(c.text, 30, c.cp, f));
    ASSERT_EQ(f[0], c.bytes.size()) << c.text;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), f.begin() + 1)) << c.text;
    if (c.bytes.front() != '&') {
      EXPECT_EQ(*lp::shortstr::decode(f, 30, c.cp), c.text);
    }
  }
}

TEST(LegacyWire, DataIsCutToItsField) {
  auto r = legacy_test::record(7, "m");
  r.info.data.assign(2000, 0xAB);
  auto const bytes = *r.encode(CP1254);
  ASSERT_EQ(bytes.size(), 1267u);
  EXPECT_EQ(bytes[12 + 230 + 1024], 0xAB);
  EXPECT_EQ(ClientData::decode(bytes, CP1254)->info.data, std::vector<std::uint8_t>(1025, 0xAB));
}

TEST(LegacyWire, EncodingNamesAndVariantNames) {
  struct Case {
    std::string name;
    CodePage cp;
  };
  for (auto const& c : {Case{"Windows_1252", CP1252}, Case{"1252", CP1252}, Case{"CP1252", CP1252},
                        Case{"cp1254", CP1254}, Case{"windows-1254", CP1254}, Case{"CP_1254", CP1254},
                        Case{"", CP1254}, Case{" cp1252", CP1254}})
    EXPECT_EQ(wire::wire_encoding(c.name), c.cp) << c.name;

  EXPECT_EQ(wire::variant_from_str(""), Variant::Standard);
  EXPECT_EQ(wire::variant_from_str("standard"), Variant::Standard);
  EXPECT_EQ(wire::variant_from_str(" STE \n"), Variant::Extended);
  EXPECT_EQ(wire::variant_from_str("Extended"), Variant::Extended);
}

bool valid_utf8(std::string const& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto const b = static_cast<unsigned char>(s[i]);
    std::size_t const len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Stations' texts go on into client-link messages, whose texts must be
// valid UTF-8: whatever bytes and marks a field holds, it decodes to some.
TEST(LegacyWire, ArbitraryFieldsDecodeToValidUtf8) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> f(1337);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    f[11] = 6;
    // Now and then a mark at the start of the key and of each extension text.
    if (round % 3 == 0) f[1] = 0xEF, f[2] = 0xBB, f[3] = 0xBF;
    if (round % 3 == 1) f[1] = 0xFF, f[2] = 0xFE, f[16] = 0xFE, f[17] = 0xFF;
    auto const r = ClientData::decode(f, round % 2 ? CP1252 : CP1254);
    ASSERT_TRUE(r);
    for (auto const* t : {&r->key, &r->info.mac, &r->info.host, &r->info.user, &r->info.password,
                          &r->info.extra_password, &r->info.version, &r->info.message, &*r->info.ext_text_a,
                          &*r->info.ext_text_b})
      ASSERT_TRUE(valid_utf8(*t)) << round;
  }
}

std::vector<std::uint8_t> zlib_of(std::vector<std::uint8_t> const& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

TEST(LegacyCompression, DecompressesStreamsAndReportsDamage) {
  auto const record = legacy_test::encoded(legacy_test::record(6, "aa"));
  auto const z = zlib_of(record);
  EXPECT_EQ(*lp::compression::decompress(z), record);

  auto damaged = z;
  damaged[0] = 0x00;
  auto const bad = lp::compression::decompress(damaged);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::Compression);
  EXPECT_EQ(bad.error().display(), "compression error: incorrect header check");

  auto const truncated = lp::compression::decompress(std::span(z).first(z.size() - 3));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ErrorKind::Compression);

  // A stream that would grow past the bound fails without growing further.
  std::vector<std::uint8_t> const big(1 << 20, 0);
  auto const bounded = lp::compression::decompress(zlib_of(big), 5348);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().display(), "compression error: output exceeds 5348 bytes");
}

}  // namespace
