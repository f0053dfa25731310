// The menu asset store on its own: the content's signature decides the type,
// raster pictures become WebP, SVG and icons are kept as they are, the size
// and type limits, and one file per content however often it is stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "image_fixtures.hpp"
#include "http_double.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

namespace cmd = veradazud_server::models::menu_assets;
namespace fs = std::filesystem;
namespace fx = image_fixtures;
using Opt = std::optional<std::string_view>;

TEST(MenuAssetTypes, MimeByItsBeginningElseTheWholeExtension) {
  struct Case {
    Opt mime, ext;
    std::optional<std::pair<std::string_view, std::string_view>> type;
  };
  using P = std::pair<std::string_view, std::string_view>;
  Case const cases[] = {
      {" IMAGE/JPG ", std::nullopt, P{"image/jpeg", "jpg"}},
      {"image/png; charset=x", "gif", P{"image/png", "png"}},
      {"image/vnd.microsoft.icon", std::nullopt, P{"image/x-icon", "ico"}},
      {"image/svg+xml ", std::nullopt, P{"image/svg+xml", "svg"}},
      {"image/x", "JPEG", P{"image/jpeg", "jpg"}},  // fewer than nine characters: the extension decides
      {"application/octet-stream", " webp ", P{"image/webp", "webp"}},
      {std::nullopt, "jpgx", std::nullopt},
      {"text/plain", std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cmd::canonical_menu_asset_type(c.mime, c.ext), c.type) << c.mime.value_or("-") << c.ext.value_or("-");
  }
  EXPECT_TRUE(cmd::is_raster_image_asset("image/bmp", ""));
  EXPECT_TRUE(cmd::is_raster_image_asset("", "jpeg"));
  EXPECT_FALSE(cmd::is_raster_image_asset("image/svg+xml", "svg"));
  EXPECT_FALSE(cmd::is_raster_image_asset("IMAGE/PNG", "PNG"));  // callers pass canonical values
  EXPECT_EQ(cmd::file_name_extension("/a.b/c.D.PnG"), "png");
  EXPECT_EQ(cmd::file_name_extension("a.b\\noext"), std::nullopt);
  EXPECT_EQ(cmd::file_name_extension(".png"), std::nullopt);
}

TEST(MenuAssetStore, ContentDecidesAndEachContentIsStoredOnce) {
  menu_doubles::TempData data;
  auto const dir = veradazud_server::models::app_paths::paths()->assets_dir / "menu";

  auto const png = fx::png(30, 10, {5, 6, 7});
  auto const as_svg = cmd::store_menu_asset_bytes(png, "image/svg+xml", "svg", png.size());
  ASSERT_TRUE(as_svg) << as_svg.error();
  EXPECT_EQ(as_svg->mime, "image/webp");
  EXPECT_EQ(as_svg->asset_id, as_svg->checksum + ".webp");
  EXPECT_EQ(as_svg->local_path, (dir / as_svg->asset_id).string());
  EXPECT_EQ(fs::file_size(dir / as_svg->asset_id), as_svg->size);

  std::string const svg_text = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  fx::Bytes const svg(svg_text.begin(), svg_text.end());
  auto const kept = cmd::store_menu_asset_bytes(svg, "IMAGE/SVG+XML ", std::nullopt, svg.size());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->mime, "image/svg+xml");
  EXPECT_EQ(kept->asset_id, cmd::sha256_hex(svg) + ".svg");
  EXPECT_EQ(kept->size, svg.size());
  auto const icon = cmd::store_menu_asset_bytes(fx::Bytes{0, 0, 1, 0, 1}, std::nullopt, "ICO", 5);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->mime, "image/x-icon");
  EXPECT_TRUE(icon->asset_id.ends_with(".ico"));

  // The same content again: the same answer, and the file is left as it is.
  auto const before = fs::last_write_time(dir / kept->asset_id);
  auto const again = cmd::store_menu_asset_bytes(svg, "image/svg+xml", "svg", svg.size());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->asset_id, kept->asset_id);
  EXPECT_EQ(fs::last_write_time(dir / kept->asset_id), before);

  fx::Bytes const text{'h', 'i'};
  EXPECT_EQ(cmd::store_menu_asset_bytes(text, std::nullopt, "txt", 2).error(), "menuAssetTypeNotSupported");
  EXPECT_EQ(cmd::store_menu_asset_bytes(text, std::nullopt, "txt", 20'971'521).error(), "menuAssetTypeNotSupported");
  EXPECT_EQ(cmd::store_menu_asset_bytes(svg, "image/svg+xml", "svg", 20'971'521).error(), "menuAssetTooLarge");
  EXPECT_TRUE(cmd::store_menu_asset_bytes(svg, "image/svg+xml", "svg", 20'971'520));
  EXPECT_EQ(cmd::store_menu_asset_bytes(fx::Bytes{'B', 'M', 1, 2}, std::nullopt, "svg", 4).error(),
            "menuAssetImageConvertFailed");

  // A WebP input is encoded again: its id is the digest of the new bytes.
  auto const webp = fx::webp(12, 12, {1, 2, 3});
  auto const reencoded = cmd::store_menu_asset_bytes(webp, "image/webp", "webp", webp.size());
  ASSERT_TRUE(reencoded);
  EXPECT_NE(reencoded->checksum, cmd::sha256_hex(webp));

  std::size_t files = 0;
  for (auto const& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "temporary file left: " << e.path();
    ++files;
  }
  EXPECT_EQ(files, 4u);
}

}  // namespace
