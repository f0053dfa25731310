#include "veradazud_remote/clipboard_helpers.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace cp = veradazud_remote::clipboard_plan;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The signature and an IHDR chunk of the given size, then nothing: enough
// for the size check, never decodable.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (auto v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

Bytes gray_png(std::uint32_t w, std::uint32_t h, Bytes const& gray) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, gray.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, gray.data(), 0, nullptr));
  out.resize(size);
  return out;
}

const Bytes PIXELS = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128, 1, 2, 3, 4, 200, 100, 50, 0};

}  // namespace

TEST(ClipboardPng, EncodedPixelsDecodeBackUnchanged) {
  auto png = cp::encode_png_rgba(3, 2, PIXELS);
  ASSERT_TRUE(png) << png.error();
  auto back = cp::decode_png_limited(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->rgba, PIXELS);
  // The caller's own bound holds below the general one.
  EXPECT_EQ(cp::decode_png_max_pixels(*png, 5).error(), "imageTooLarge");
  auto bounded = cp::decode_png_max_pixels(*png, 6);
  ASSERT_TRUE(bounded) << bounded.error();
  EXPECT_EQ(bounded->rgba, PIXELS);
  // A station's picture is held to its own bound from the header: 4000 x
  // 4001 is refused before anything is decoded, 4000 x 4000 gets as far as
  // its (missing) pixels.
  EXPECT_EQ(cp::decode_png_max_pixels(png_header(4'000, 4'001), cp::STATION_CLIPBOARD_IMAGE_PIXELS).error(),
            "imageTooLarge");
  EXPECT_EQ(cp::decode_png_max_pixels(png_header(4'000, 4'000), cp::STATION_CLIPBOARD_IMAGE_PIXELS).error(),
            "invalidImage");
}

TEST(ClipboardPng, EncodingRefusesEmptyHugeAndMismatchedPictures) {
  struct Case {
    std::uint64_t w, h;
    std::size_t bytes;
    char const* error;
  };
  for (auto const& c : std::initializer_list<Case>{
           {0, 1, 0, "imageTooLarge"},
           {1, 0, 0, "imageTooLarge"},
           {1ull << 40, 1ull << 40, 0, "imageTooLarge"},  // the product overflows
           {50'000'001, 1, 0, "imageTooLarge"},           // checked before the pixel data
           {1, 1, 3, "invalidImage"},
           {2, 1, 12, "invalidImage"},
       }) {
    Bytes px(c.bytes, 7);
    auto r = cp::encode_png_rgba(c.w, c.h, px);
    ASSERT_FALSE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r.error(), c.error) << c.w << "x" << c.h;
  }
}

TEST(ClipboardPng, DecodingChecksTheHeaderBeforeAnyPixel) {
  struct Case {
    Bytes data;
    char const* error;
  };
  Bytes not_ihdr = png_header(2, 2);
  not_ihdr[12] = 'I', not_ihdr[13] = 'D', not_ihdr[14] = 'A', not_ihdr[15] = 'T';
  Bytes short_header = png_header(2, 2);
  short_header.resize(23);
  for (auto const& c : std::initializer_list<Case>{
           {png_header(8'000, 6'250), "invalidImage"},  // 50,000,000 pixels pass the size check
           {png_header(8'001, 6'250), "imageTooLarge"},
           {png_header(50'000, 50'000), "imageTooLarge"},
           {png_header(0, 100), "imageTooLarge"},
           {png_header(100, 0), "imageTooLarge"},
           {Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
            "invalidImage"},
           {short_header, "invalidImage"},
           {not_ihdr, "invalidImage"},
       }) {
    auto r = cp::decode_png_limited(c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A picture whose data is cut short fails cleanly.
  auto png = cp::encode_png_rgba(3, 2, PIXELS);
  ASSERT_TRUE(png);
  Bytes cut(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(png->size() / 2));
  EXPECT_EQ(cp::decode_png_limited(cut).error(), "invalidImage");
}

TEST(ClipboardPng, GrayPicturesComeOutAsOpaqueRgba) {
  auto png = gray_png(2, 1, Bytes{10, 250});
  auto r = cp::decode_png_limited(png);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rgba, (Bytes{10, 10, 10, 255, 250, 250, 250, 255}));
}

TEST(PushFileName, TheGivenNameOrTheSourcesLastComponentWhenSafe) {
  struct Case {
    std::filesystem::path source;
    std::optional<std::string> given;
    std::optional<std::string> expected;
  };
  for (auto const& c : std::initializer_list<Case>{
           {"/srv/menu.pdf", std::nullopt, "menu.pdf"},
           {"/srv/menu.pdf", "price list.pdf", "price list.pdf"},
           {"/srv/\xff\xfe.pdf", std::nullopt, std::nullopt},  // not UTF-8
           {"/srv/\xff\xfe.pdf", "ok.pdf", "ok.pdf"},
           {"/", std::nullopt, std::nullopt},
           {"/srv/..", std::nullopt, std::nullopt},
           {"/srv/menu.pdf", "", std::nullopt},
           {"/srv/menu.pdf", ".", std::nullopt},
           {"/srv/menu.pdf", "..", std::nullopt},
           {"/srv/menu.pdf", "a/b", std::nullopt},
           {"/srv/menu.pdf", "a\\b", std::nullopt},
           {"/srv/menu.pdf", std::string("a\0b", 3), std::nullopt},
       }) {
    EXPECT_EQ(cp::push_file_name(c.source, c.given), c.expected) << c.source << " " << c.given.value_or("(none)");
  }
}
