#include "veradazud_remote/capture_decode.hpp"

#include <gtest/gtest.h>
#include <lz4.h>
#include <zstd.h>

#include <cstring>

namespace cd = veradazud_remote::capture_decode;
using B = cd::Bytes;

namespace {
void put32(B& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
B packet(char const* magic, std::uint32_t w, std::uint32_t h, std::uint32_t raw_len, B const& payload) {
  B b(magic, magic + 4);
  put32(b, w);
  put32(b, h);
  put32(b, raw_len);
  put32(b, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
B zstd_of(B const& raw) {
  B out(ZSTD_compressBound(raw.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}
B lz4_of(B const& raw, std::uint32_t stored) {
  B out;
  put32(out, stored);
  std::vector<char> block(LZ4_compressBound(static_cast<int>(raw.size())));
  int n = LZ4_compress_default(reinterpret_cast<char const*>(raw.data()), block.data(), static_cast<int>(raw.size()),
                               static_cast<int>(block.size()));
  out.insert(out.end(), block.begin(), block.begin() + n);
  return out;
}
const B PIXELS = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128};
}  // namespace

TEST(RawCapture, ValidPacketsDecodeToTheirPixels) {
  for (auto const& p : {packet("MCZ1", 2, 2, 16, zstd_of(PIXELS)), packet("MCL4", 2, 2, 16, lz4_of(PIXELS, 16))}) {
    auto img = cd::decode_raw_capture_packet(p);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width, 2u);
    EXPECT_EQ(img->pixels, PIXELS);
    auto png = cd::encode_rgba_png(*img);
    ASSERT_TRUE(png);
    EXPECT_TRUE(cd::is_encoded_image(*png));
  }
}

TEST(RawCapture, BadPacketsHaveTheirTexts) {
  B big_raw(64, 0);  // inflates past the 16 bytes the header allows
  B abcd = packet("ABCD", 2, 2, 16, zstd_of(PIXELS));
  struct Case {
    B bytes;
    std::string error;
  } cases[] = {
      {B{1, 2}, "Screenshot packet too small"},
      {[] { auto p = packet("MCZ1", 2, 2, 16, zstd_of(PIXELS)); p.resize(p.size() - 1); return p; }(),
       "Screenshot packet payload out of range"},
      {packet("MCZ1", 0, 2, 0, {}), "Screenshot frame too large: 0x2"},
      {packet("MCZ1", 8193, 8193, 0, {}), "Screenshot frame too large: 8193x8193"},
      {packet("MCZ1", 2, 2, 15, zstd_of(PIXELS)), "Screenshot raw_len mismatch. header=15, expected=16"},
      {packet("MCL4", 2, 2, 16, lz4_of(PIXELS, 12)), "Screenshot lz4 size mismatch. prepended=12, expected=16"},
      {abcd, "Invalid screenshot magic: 0x44434241"},
  };
  for (auto const& c : cases) {
    auto r = cd::decode_raw_capture_packet(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Payloads that inflate past raw_len fail inside the 16-byte buffer.
  EXPECT_FALSE(cd::decode_raw_capture_packet(packet("MCZ1", 2, 2, 16, zstd_of(big_raw))));
  EXPECT_FALSE(cd::decode_raw_capture_packet(packet("MCL4", 2, 2, 16, lz4_of(big_raw, 16))));
}

TEST(ClientErrorReply, CodeOrCaptureFailed) {
  auto reply = [](std::string s) { return B(s.begin(), s.end()); };
  struct Case {
    std::string bytes, code;
  } cases[] = {{"MCERNoDisplay", "NoDisplay"},
               {"MCERNo Display", "captureFailed"},
               {"MCER", "captureFailed"},
               {"MCER" + std::string(33, 'a'), "captureFailed"},
               {"MCER" + std::string(32, 'a'), std::string(32, 'a')}};
  for (auto const& c : cases) {
    EXPECT_TRUE(cd::is_client_error_reply(reply(c.bytes)));
    EXPECT_EQ(cd::client_error_code(reply(c.bytes)), c.code) << c.bytes;
  }
}

TEST(CaptureNames, SanitisedMacAndExtension) {
  EXPECT_EQ(cd::screenshot_file_name("AA:BB:CC:DD:EE:FF", "png"), "AA_BB_CC_DD_EE_FF.png");
  EXPECT_EQ(cd::window_capture_file_name("AA:BB:CC:DD:EE:FF", 4242, "png"), "AA_BB_CC_DD_EE_FF_window_4242.png");
  EXPECT_EQ(cd::sanitize_filename("a/é"), "a__");  // one "_" per character
  EXPECT_EQ(cd::capture_extension(B{0xFF, 0xD8, 0xFF, 0}), "jpg");
  EXPECT_EQ(cd::capture_extension(B{0x89, 'P'}), "png");
}
