// Assets from outside the menu asset store's own callers: pictures fetched
// from a web address, and background pictures and videos from files, each
// read only up to one byte past its limit and put into place whole.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <webp/decode.h>

#include <filesystem>

#include "http_double.hpp"
#include "image_fixtures.hpp"
#include "veradazud_server/models/menu_assets/background_assets.hpp"
#include "veradazud_server/models/menu_assets/url_import.hpp"

namespace {

namespace ma = veradazud_server::models::menu_assets;
namespace fs = std::filesystem;
namespace fx = image_fixtures;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

// The web double sends its body as a std::string; the iterator pair copies zero bytes too, which a
// C string conversion would cut at.
std::string text_of(fx::Bytes const& b) { return std::string(b.begin(), b.end()); }

// Counts the entries directly in the folder and fails the test for each name with a leading dot,
// taken as a temporary file that was not cleaned up. The folder must exist, as directory_iterator
// throws otherwise.
std::size_t files_in(fs::path const& dir) {
  std::size_t n = 0;
  for (auto const& e : fs::directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "temporary file left: " << e.path();
    ++n;
  }
  return n;
}

// Each path of the double stands for one way a server can describe, or fail to describe, its
// picture. The handler runs on the double's thread and reads png by reference, so png is declared
// before web and outlives it.
TEST(MenuAssetImport, WebPicturesAreBoundedAndTypedByContent) {
  menu_doubles::TempData data;
  auto const png = text_of(fx::png(40, 20, {9, 8, 7}));
  HttpDouble web([&](std::string const& target) {
    Reply r;
    // Three hurdles in one address: an upper-case extension, a query behind it, and a parameter
    // after the media type.
    if (target == "/p.PNG?x=1") {
      r.headers = {{"Content-Type", "image/png; q=1"}};
      r.body = png;
    } else if (target == "/noext") {
      r.body = png;  // no type named anywhere: the content decides
    } else if (target == "/text") {
      r.body = "hello";
    } else if (target == "/stated") {
      // The header states 21 MiB while the body is a tiny valid PNG, so menuAssetTooLarge can only
      // come from the stated length.
      r.stated_length = 21 * 1024 * 1024;
      r.body = png;
    } else if (target == "/unstated.svg") {
      // Here no length is sent and the body ends with the connection, so the excess shows only by
      // counting the bytes that arrive.
      r.state_length = false;
      r.body = std::string(21 * 1024 * 1024, ' ');
    } else if (target == "/moved") {
      r.status = 301;
      r.headers = {{"Location", "/noext"}};
    } else {
      r.status = 404;
    }
    return r;
  });
  // The blanks around the address check that it is trimmed before use.
  auto const got = ma::fetch_client_menu_asset_from_url(" " + web.url("/p.PNG?x=1") + " ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->mime, "image/webp");
  // The id is built from the checksum, so the same picture gets the same id whichever address it
  // came from; the redirect below relies on this.
  EXPECT_EQ(got->asset_id, got->checksum + ".webp");
  auto const moved = ma::fetch_client_menu_asset_from_url(web.url("/moved"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->asset_id, got->asset_id);

  EXPECT_EQ(ma::fetch_client_menu_asset_from_url(web.url("/text")).error(), "menuAssetTypeNotSupported");
  EXPECT_EQ(ma::fetch_client_menu_asset_from_url(web.url("/stated")).error(), "menuAssetTooLarge");
  EXPECT_EQ(ma::fetch_client_menu_asset_from_url(web.url("/unstated.svg")).error(), "menuAssetTooLarge");
  EXPECT_EQ(ma::fetch_client_menu_asset_from_url(web.url("/missing")).error(), "menuAssetFetchStatus");
  for (auto const* bad : {"ftp://127.0.0.1/x.png", "javascript:alert(1)", "", "127.0.0.1/x.png"})
    EXPECT_EQ(ma::fetch_client_menu_asset_from_url(bad).error(), "menuAssetUrlInvalid") << bad;
  // Nothing is expected to listen on port 1, so the connection fails at once. The text after the
  // colon depends on the system, hence the prefix check.
  auto const refused = ma::fetch_client_menu_asset_from_url("http://127.0.0.1:1/x.png");
  EXPECT_TRUE(refused.error().starts_with("menuAssetFetchFailed:")) << refused.error();
  // Both successful fetches end in the same file, and the refused ones must leave nothing behind.
  EXPECT_EQ(files_in(data.assets("menu")), 1u);
}

TEST(MenuAssetImport, MenuFilesAreReadThroughOneBoundedHandle) {
  menu_doubles::TempData data;
  auto const dir = data.root / "src";
  menu_doubles::write_bytes(dir / "a.png", fx::png(10, 10, {1, 2, 3}));
  menu_doubles::write_bytes(dir / "noext", fx::png(10, 10, {1, 2, 3}));
  // 20,971,521 is 20 × 1024 × 1024 + 1, one byte past 20 MiB.
  menu_doubles::sparse_file(dir / "big.svg", 20'971'521);
  menu_doubles::sparse_file(dir / "big.txt", 20'971'521);
  fs::create_directories(dir / "folder.png");
  // Opening a FIFO for reading normally waits for a writer, and none comes here; an import that
  // opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);

  auto const a = ma::store_menu_asset_file(dir / "a.png");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->mime, "image/webp");
  // The content is a valid PNG, yet a file needs an extension, whereas the web import accepts the
  // same kind of content from /noext.
  EXPECT_EQ(ma::store_menu_asset_file(dir / "noext").error(), "menuAssetExtensionRequired");
  EXPECT_EQ(ma::store_menu_asset_file(dir / "big.svg").error(), "menuAssetTooLarge");
  // Just as large as big.svg, but the type is refused first, so the order of the two checks is
  // fixed here.
  EXPECT_EQ(ma::store_menu_asset_file(dir / "big.txt").error(), "menuAssetTypeNotSupported");
  EXPECT_EQ(ma::store_menu_asset_file(dir / "folder.png").error(), "menuAssetSourceNotFound");
  EXPECT_EQ(ma::store_menu_asset_file(dir / "fifo.png").error(), "menuAssetSourceNotFound");
  EXPECT_EQ(ma::store_menu_asset_file(dir / "none.png").error(), "menuAssetSourceNotFound");
}

// Pictures are converted and named by their content, so storing one twice gives one file; videos
// are stored unchanged under a new id each time.
TEST(BackgroundAssets, PicturesOnceVideosEachTimeAndTheLimits) {
  menu_doubles::TempData data;
  auto const dir = data.root / "src";
  menu_doubles::write_bytes(dir / "wall.JPG", fx::jpeg(3840, 2160, {50, 60, 70}));
  menu_doubles::sparse_file(dir / "clip.MP4", 3 * 1024 * 1024);
  menu_doubles::sparse_file(dir / "huge.png", 25 * 1024 * 1024);
  // 157,286,401 is 150 × 1024 × 1024 + 1, one byte past 150 MiB; the picture above is refused at
  // 25 MiB already.
  menu_doubles::sparse_file(dir / "huge.webm", 157'286'401);
  menu_doubles::write_bytes(dir / "fake.png", std::string_view("not a picture"));
  menu_doubles::write_bytes(dir / "x.tiff", std::string_view("II*"));
  menu_doubles::write_bytes(dir / "noext", std::string_view("x"));
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);

  auto const wall = ma::store_client_background_asset(dir / "wall.JPG");
  ASSERT_TRUE(wall) << wall.error();
  EXPECT_EQ(wall->mime, "image/webp");
  EXPECT_EQ(wall->asset_id, wall->checksum + ".webp");
  // Reads the stored file back from disk, so the size check covers what was really written: 3840 ×
  // 2160 halves exactly to 1920 × 1080.
  auto const bytes = [&] {
    std::ifstream in(wall->local_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), &w, &h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
  EXPECT_EQ(ma::store_client_background_asset(dir / "wall.JPG")->asset_id, wall->asset_id);

  auto const v1 = ma::store_client_background_asset(dir / "clip.MP4");
  auto const v2 = ma::store_client_background_asset(dir / "clip.MP4");
  ASSERT_TRUE(v1 && v2);
  EXPECT_NE(v1->asset_id, v2->asset_id);
  // 32 characters of id plus the four of ".mp4", in lower case although the source ends in .MP4.
  // For a video the checksum field is just that id without its extension.
  EXPECT_EQ(v1->asset_id.size(), 32u + 4u);
  EXPECT_TRUE(v1->asset_id.ends_with(".mp4"));
  EXPECT_EQ(v1->checksum, v1->asset_id.substr(0, 32));
  EXPECT_EQ(v1->mime, "video/mp4");
  EXPECT_EQ(v1->size, 3u * 1024 * 1024);
  EXPECT_EQ(fs::file_size(v1->local_path), 3u * 1024 * 1024);

  EXPECT_EQ(ma::store_client_background_asset(dir / "huge.png").error(), "backgroundAssetTooLarge");
  EXPECT_EQ(ma::store_client_background_asset(dir / "huge.webm").error(), "backgroundAssetTooLarge");
  // The name passes the type check and only the conversion finds that the bytes are no picture, so
  // the code differs from that of x.tiff.
  EXPECT_EQ(ma::store_client_background_asset(dir / "fake.png").error(), "backgroundAssetImageConvertFailed");
  EXPECT_EQ(ma::store_client_background_asset(dir / "x.tiff").error(), "backgroundAssetTypeNotSupported");
  EXPECT_EQ(ma::store_client_background_asset(dir / "noext").error(), "backgroundAssetExtensionRequired");
  EXPECT_EQ(ma::store_client_background_asset(dir / "fifo.mp4").error(), "backgroundAssetSourceNotFound");
  EXPECT_EQ(ma::store_client_background_asset(dir).error(), "backgroundAssetSourceNotFound");
  // One picture shared by both wall.JPG calls, plus two copies of the video.
  EXPECT_EQ(files_in(data.assets("background")), 3u);
}

}  // namespace
