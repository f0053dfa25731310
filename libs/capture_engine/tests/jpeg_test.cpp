// JPEG pictures of the server PC's screen: encoded without alpha, decoded
// back to RGBA, and a header claiming too many pixels refused before any
// pixel is decoded.

#include "veradazud_capture_engine/jpeg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace jp = veradazud_capture_engine::jpeg;
namespace sc = veradazud_capture_engine::screen;

namespace {
sc::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  sc::RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 17});
  return img;
}
}  // namespace

TEST(ServerJpeg, APictureComesBackOpaqueAndCloseToItsColours) {
  auto jpeg = jp::encode_rgba(solid(16, 8, 200, 30, 90), 82);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_TRUE(jp::looks_like_jpeg(*jpeg));
  auto back = jp::decode_to_rgba(*jpeg);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 16u);
  EXPECT_EQ(back->height, 8u);
  ASSERT_EQ(back->pixels.size(), 16u * 8u * 4u);
  int const want[3] = {200, 30, 90};
  for (std::size_t i = 0; i < back->pixels.size(); i += 4) {
    for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(int{back->pixels[i + c]} - want[c]), 4) << i;
    EXPECT_EQ(back->pixels[i + 3], 255);  // the alpha channel is not kept
  }
}

TEST(ServerJpeg, BadPicturesAndOversizedHeadersAreRefused) {
  EXPECT_FALSE(jp::encode_rgba(sc::RgbaImage{2, 2, std::vector<std::uint8_t>(15)}, 82));
  EXPECT_FALSE(jp::encode_rgba(sc::RgbaImage{}, 82));
  std::vector<std::uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  auto r = jp::decode_to_rgba(garbage);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());

  // The frame header of a small picture made to claim 8000 × 8000.
  auto jpeg = jp::encode_rgba(solid(8, 8, 1, 2, 3), 82);
  ASSERT_TRUE(jpeg);
  bool patched = false;
  for (std::size_t i = 0; i + 9 < jpeg->size(); ++i) {
    if ((*jpeg)[i] != 0xFF || (*jpeg)[i + 1] != 0xC0) continue;
    for (std::size_t at : {i + 5, i + 7}) (*jpeg)[at] = 0x1F, (*jpeg)[at + 1] = 0x40;
    patched = true;
    break;
  }
  ASSERT_TRUE(patched);
  auto big = jp::decode_to_rgba(*jpeg);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "imageTooLarge:8000x8000");
}
