#include "veradazud_remote/clipboard_bridge.hpp"

#include <gtest/gtest.h>

namespace cb = veradazud_remote::clipboard_bridge;
namespace cd = veradazud_remote::capture_decode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClipboardBridge, ProgressOfOneStagePassesEvery150MsAndANewStageAtOnce) {
  auto const t0 = std::chrono::steady_clock::now();
  cb::ProgressThrottle t(t0);
  EXPECT_TRUE(t.admit("transferring", t0));
  EXPECT_FALSE(t.admit("transferring", t0 + 100ms));
  EXPECT_TRUE(t.admit("transferring", t0 + 160ms));
  EXPECT_TRUE(t.admit("applying", t0 + 170ms));
  EXPECT_FALSE(t.admit("applying", t0 + 170ms + 149ms));
}

TEST(ClipboardBridge, StaleFoldersAreOldAndNotOnTheClipboard) {
  fs::path const root = "/tmp/VeradAzud/remote-clipboard";
  std::vector<fs::path> clip{root / "kept" / "a.txt", root / "kept" / "b", "/home/x/root-outside", root,
                             root / ".." / "elsewhere"};
  auto refs = cb::referenced_temp_names(clip, root);
  EXPECT_EQ(refs, (std::set<std::string>{"kept"}));
  std::vector<cb::TempEntry> entries{{"kept", 100h},
                                     {"old", 86'400s + 1ns},
                                     {"edge", 86'400s},
                                     {"future", 0ns},
                                     {"older", 48h}};
  EXPECT_EQ(cb::stale_dirs(entries, cb::TEMP_MAX_AGE, refs), (std::vector<std::string>{"old", "older"}));
  // An unreadable clipboard spares nothing that is old.
  EXPECT_EQ(cb::stale_dirs(entries, cb::TEMP_MAX_AGE, {}), (std::vector<std::string>{"kept", "old", "older"}));
}

TEST(ClipboardBridge, PicturesAreDecodedOnlyWithinTheirPixelLimit) {
  cd::RgbaImage img;
  img.width = 3;
  img.height = 2;
  img.pixels.assign(24, 0x7F);
  auto png = cd::encode_rgba_png(img);
  ASSERT_TRUE(png) << png.error();
  auto back = cb::decode_png_max_pixels(*png, 6);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_EQ(cb::decode_png_max_pixels(*png, 5).error(), "imageTooLarge");
  // A header claiming 4000 x 4001 is refused before anything is decoded.
  auto big = *png;
  big[16] = 0, big[17] = 0, big[18] = 0x0F, big[19] = 0xA0;
  big[20] = 0, big[21] = 0, big[22] = 0x0F, big[23] = 0xA1;
  EXPECT_EQ(cb::decode_png_max_pixels(big, 16'000'000).error(), "imageTooLarge");
  std::vector<std::uint8_t> junk(40, 1);
  EXPECT_EQ(cb::decode_png_max_pixels(junk, 16'000'000).error(), "invalidImage");
}
