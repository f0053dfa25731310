// Pictures become bounded WebP images: the size a picture is fitted to, each
// raster format decoded to the right colours, and pictures that claim more
// pixels than is sane, are cut short or are no picture refused with a code.

#include <gtest/gtest.h>

#include <webp/decode.h>

#include "veradazud_server/models/menu_assets/image_webp.hpp"
#include "image_fixtures.hpp"

namespace {

namespace cmd = veradazud_server::models::menu_assets;
namespace fx = image_fixtures;

TEST(WebpFit, ShrinksIntoTheBoxAndReducesFirstWhenMoreThanThreefold) {
  struct Case {
    std::uint32_t w, h, box_w, box_h;
    cmd::WebpFit fit;
  };
  // Each result lists the final size, whether a first reduction is made, and its size, about twice
  // the final one. 4000 × 3000 shrinks to 1440 × 1080 by about 2.8 and goes in one step; 8000 ×
  // 6000 shrinks by about 5.6 and passes through 2880 × 2160. For 100 × 5000 the width 21.6 rounds
  // to 22, while the reduced width 43.2 becomes 43.
  Case const cases[] = {
      {4000, 3000, 1920, 1080, {1440, 1080, false, 0, 0}},
      {8000, 6000, 1920, 1080, {1440, 1080, true, 2880, 2160}},
      {100, 5000, 1920, 1080, {22, 1080, true, 43, 2160}},  // within 44 x 2160, aspect kept
      {3840, 2160, 1920, 1080, {1920, 1080, false, 0, 0}},
      {1920, 1080, 1920, 1080, {1920, 1080, false, 0, 0}},
      {10, 10, 1920, 1080, {10, 10, false, 0, 0}},  // never enlarged
      {1600, 400, 800, 800, {800, 200, false, 0, 0}},
      {500, 300, 800, 800, {500, 300, false, 0, 0}},
      {4000, 3000, 800, 800, {800, 600, true, 1600, 1200}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cmd::fit_into_box(c.w, c.h, c.box_w, c.box_h), c.fit) << c.w << "x" << c.h;
  }
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
};
// If decoding fails px stays empty, so callers check it before pointing into the pixels. The
// buffer comes from libwebp and is released by it; WebPFree accepts null.
Decoded decode(std::vector<std::uint8_t> const& webp) {
  Decoded d;
  auto* p = WebPDecodeRGBA(webp.data(), webp.size(), &d.w, &d.h);
  if (p) d.px.assign(p, p + std::size_t(d.w) * d.h * 4);
  WebPFree(p);
  return d;
}

// 60 × 30 in a 20 × 20 box is limited by its width and becomes 20 × 10.
TEST(WebpConversion, EveryRasterFormatKeepsItsColourAndFitsTheBox) {
  fx::Colour const teal{20, 160, 140};
  struct Case {
    char const* name;
    std::vector<std::uint8_t> bytes;
  };
  Case const cases[] = {
      {"png", fx::png(60, 30, teal)}, {"jpeg", fx::jpeg(60, 30, teal)}, {"gif", fx::gif(60, 30, teal)},
      {"webp", fx::webp(60, 30, teal)}, {"bmp", fx::bmp(60, 30, teal)},
  };
  for (auto const& c : cases) {
    auto out = cmd::convert_image_to_webp_bounded(c.bytes, 20, 20, 82);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    // A WebP file starts with RIFF and a four-byte length, so its own mark stands at byte 8. The
    // size test comes first because memcmp would otherwise read past a short result.
    ASSERT_TRUE(out->size() > 12 && std::memcmp(out->data() + 8, "WEBP", 4) == 0) << c.name;
    auto const d = decode(*out);
    EXPECT_EQ(d.w, 20) << c.name;
    EXPECT_EQ(d.h, 10) << c.name;
    ASSERT_FALSE(d.px.empty()) << c.name;
    // Row 5, column 10 of a picture 20 wide: pixel 110, at byte 440.
    auto const* mid = d.px.data() + (std::size_t(5) * 20 + 10) * 4;
    // JPEG and WebP at these qualities lose some colour accuracy, so a difference of 12 is
    // allowed; alpha has to be exact.
    EXPECT_NEAR(mid[0], teal.r, 12) << c.name;
    EXPECT_NEAR(mid[1], teal.g, 12) << c.name;
    EXPECT_NEAR(mid[2], teal.b, 12) << c.name;
    EXPECT_EQ(mid[3], 255) << c.name;
  }
}

TEST(WebpConversion, LargePicturesAreReducedBeforeTheFilterAndSmallOnesNeverEnlarged) {
  // 400 × 40 shrinks by eight to 50 × 5, enough for the reduction ahead of the filter.
  auto const strip = cmd::convert_image_to_webp_bounded(fx::png(400, 40, {200, 10, 10}), 50, 50, 65);
  ASSERT_TRUE(strip) << strip.error();
  auto const d = decode(*strip);
  EXPECT_EQ(d.w, 50);
  EXPECT_EQ(d.h, 5);
  // A large JPEG is decoded already scaled down by the decoder (1/8 here),
  // then fitted like any other picture.
  auto const photo = cmd::convert_image_to_webp_bounded(fx::jpeg(1600, 1200, {30, 90, 200}), 100, 100, 82);
  ASSERT_TRUE(photo) << photo.error();
  auto const p = decode(*photo);
  EXPECT_EQ(p.w, 100);
  EXPECT_EQ(p.h, 75);
  ASSERT_FALSE(p.px.empty());
  // Row 37, column 50: pixel 3,750, at byte 15,000, near the centre.
  auto const* mid = p.px.data() + (std::size_t(37) * 100 + 50) * 4;
  EXPECT_NEAR(mid[0], 30, 12);
  EXPECT_NEAR(mid[1], 90, 12);
  EXPECT_NEAR(mid[2], 200, 12);
  // A very flat picture: the tenfold reduction leaves just 3 of its 30 rows, and the short side
  // must still come out right.
  auto const wide = cmd::convert_image_to_webp_bounded(fx::jpeg(1000, 30, {30, 90, 200}), 100, 100, 82);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(decode(*wide).w, 100);
  EXPECT_EQ(decode(*wide).h, 3);
  // The box is far larger than the picture, so its width of 7 must remain.
  auto const small = cmd::convert_image_to_webp_bounded(fx::png(7, 3, {1, 2, 3}), 1920, 1080, 65);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(decode(*small).w, 7);
}

TEST(WebpConversion, HugeClaimsCutFilesAndNonImagesAreRefused) {
  auto const png = fx::png(60, 30, {1, 2, 3});
  // Half of the file still holds a valid header, so the refusal has to come from the missing pixel
  // data.
  auto const cut_png = std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  auto const jpg = fx::jpeg(60, 30, {1, 2, 3});
  // Takes the first 200 bytes, so the encoded JPEG must be at least that long.
  auto const cut_jpg = std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 200);
  struct Case {
    char const* name;
    std::vector<std::uint8_t> bytes;
    // An empty text is found in any string, so those cases check only the error's prefix and leave
    // the decoder's wording open.
    char const* says;  // a part of the refusal's text
  };
  // The 40,000 × 10 PNG claims just 400,000 pixels, far fewer than the 50,000 × 50,000 ones, so it
  // tests the bound on a single side. The bitmap with 4 real rows and 400 claimed has a harmless
  // size and must fail for its missing rows.
  Case const cases[] = {
      {"png header of 50,000 x 50,000", fx::png_claiming(50000, 50000), "too large"},
      {"jpeg header of 50,000 x 50,000", fx::jpeg_claiming(50000, 50000), "too large"},
      {"gif screen of 50,000 x 50,000", fx::gif_claiming(50000, 50000), "too large"},
      {"bmp header of 50,000 x 50,000", fx::bmp(2, 2, {1, 2, 3}, 50000, 50000), "too large"},
      {"png side above the bound", fx::png_claiming(40000, 10), "too large"},
      {"png cut in half", cut_png, ""},
      {"jpeg cut short", cut_jpg, ""},
      {"bmp header claiming more rows than sent", fx::bmp(4, 4, {1, 2, 3}, 0, 400), "truncated"},
      {"BM and nothing else", {'B', 'M', 'x', 'y'}, ""},
      {"plain text", {'h', 'e', 'l', 'l', 'o'}, "unrecognised"},
      {"no bytes", {}, "unrecognised"},
  };
  for (auto const& c : cases) {
    auto const out = cmd::convert_image_to_webp_bounded(c.bytes, 1920, 1080, 65);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(out.error().starts_with("imageDecodeFailed:")) << c.name << ": " << out.error();
    EXPECT_NE(out.error().find(c.says), std::string::npos) << c.name << ": " << out.error();
  }
  // A size of zero is refused under a code of its own without the imageDecodeFailed prefix, so it
  // stands outside the loop.
  EXPECT_EQ(cmd::convert_image_to_webp_bounded(fx::gif_claiming(0, 0), 1920, 1080, 65).error(),
            "imageEncodeWebpInvalidDimensions");
}

}  // namespace
