// The screenshot re-encoding: the ladders, the size limit, pictures that are
// not pictures, and headers that claim more pixels than are decoded.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "veradazud_server/models/cloud_link/image.hpp"

namespace {

namespace cl = veradazud_server::models::cloud_link;

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// Width and height from a JPEG's frame header.
std::pair<int, int> jpeg_size(std::vector<std::uint8_t> const& j) {
  for (std::size_t i = 2; i + 9 < j.size();) {
    if (j[i] != 0xFF) return {0, 0};
    auto const marker = j[i + 1];
    auto const len = (j[i + 2] << 8) | j[i + 3];
    if (marker >= 0xC0 && marker <= 0xC2) return {(j[i + 7] << 8) | j[i + 8], (j[i + 5] << 8) | j[i + 6]};
    i += 2 + static_cast<std::size_t>(len);
  }
  return {0, 0};
}

std::uint32_t crc32_of(std::uint8_t const* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

TEST(Reencode, AFullHdPngGoesDownTheStandardLadder) {
  auto const png = png_of(1920, 1080);
  auto const out = cl::reencode_jpeg(png, "low");
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  EXPECT_LE(out.size(), cl::MAX_SHOT_BYTES);
  EXPECT_EQ(jpeg_size(out), std::pair(640, 360));
}

TEST(Reencode, ANarrowPictureIsNotEnlargedOnTheHighLadder) {
  auto const out = cl::reencode_jpeg(png_of(500, 300), "high");
  EXPECT_EQ(jpeg_size(out), std::pair(500, 300));
  // "High" is not "high": the standard ladder's first rung is 640 wide.
  auto const other = cl::reencode_jpeg(png_of(1000, 500), "High");
  EXPECT_EQ(jpeg_size(other), std::pair(640, 320));
}

TEST(Reencode, BytesThatAreNoPictureComeBackUnchanged) {
  std::vector<std::uint8_t> const junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(cl::reencode_jpeg(junk, "high"), junk);
  std::vector<std::uint8_t> const empty;
  EXPECT_EQ(cl::reencode_jpeg(empty, "high"), empty);
}

TEST(Reencode, AHeaderClaimingFiftyThousandSquaredIsNotDecoded) {
  auto png = png_of(2, 2);
  // IHDR: length(4) "IHDR"(4) width(4) height(4) ... crc(4), after the 8-byte signature.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    png[at] = static_cast<std::uint8_t>(v >> 24);
    png[at + 1] = static_cast<std::uint8_t>(v >> 16);
    png[at + 2] = static_cast<std::uint8_t>(v >> 8);
    png[at + 3] = static_cast<std::uint8_t>(v);
  };
  put32(16, 50'000);
  put32(20, 50'000);
  put32(29, crc32_of(png.data() + 12, 17));
  auto const out = cl::reencode_jpeg(png, "high");
  EXPECT_EQ(out, png) << "passed through without decoding 2.5 billion pixels";
}

}  // namespace
