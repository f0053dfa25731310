// Product photos end to end through the dispatcher, on a real database file:
// pictures sent as bytes or named by a path become one WebP file in the menu
// asset folder named by its checksum, with the size, type and source checks
// and the rights of the photo commands.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <webp/decode.h>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "image_fixtures.hpp"
#include "money_app_support.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace fx = image_fixtures;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace cmd = veradazud_server::models::menu_assets;

constexpr std::size_t LIMIT = 2'097'152;

struct PhotoShop : MoneyApp {
  PhotoShop() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
  }
  fs::path menu_dir() const { return veradazud_server::models::app_paths::paths()->assets_dir / "menu"; }
  std::size_t files() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto const& e : fs::directory_iterator(menu_dir(), ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  Json bytes_call(std::string const& file_name, Json mime, fx::Bytes const& bytes) {
    Json args{{"fileName", file_name}, {"bytes", bytes}};
    if (!mime.is_null()) args["mime"] = std::move(mime);
    return call("register_product_photo_bytes", std::move(args));
  }
  fs::path write(std::string const& name, fx::Bytes const& bytes) {
    auto const p = home.root() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string boss;
};

fx::Bytes padded(fx::Bytes b, std::size_t size) {
  b.resize(size, 0);  // after IEND: not read as picture data
  return b;
}

// [<64 hex>.webp, "image/webp", <64 hex>] whose file holds WebP bytes of
// that checksum.
void expect_registered(PhotoShop& s, Json const& r, int width, int height) {
  ASSERT_TRUE(r.is_array() && r.size() == 3) << r;
  std::string const id = r[0], mime = r[1], sum = r[2];
  EXPECT_TRUE(std::regex_match(sum, std::regex("[0-9a-f]{64}"))) << sum;
  EXPECT_EQ(id, sum + ".webp");
  EXPECT_EQ(mime, "image/webp");
  std::ifstream in(s.menu_dir() / id, std::ios::binary);
  fx::Bytes const stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(cmd::sha256_hex(stored), sum);
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(stored.data(), stored.size(), &w, &h));
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
}

TEST(ProductPhotoCommands, BytesAreCheckedConvertedAndStoredOnce) {
  PhotoShop s;
  auto const picture = padded(fx::png(64, 48, {200, 30, 30}), LIMIT);
  auto const first = s.bytes_call("cola.png", "image/png", picture);
  expect_registered(s, first, 64, 48);
  EXPECT_EQ(s.bytes_call("cola.png", "image/png", picture), first);
  EXPECT_EQ(s.files(), 1u);

  auto over = picture;
  over.push_back(0);
  struct Case {
    char const* name;
    std::string file_name;
    Json mime;
    fx::Bytes bytes;
    char const* code;
  };
  Case const refused[] = {
      {"one byte over the limit, before its type", "x.svg", "image/svg+xml", over, "productPhotoTooLarge"},
      {"svg by type", "x.png", "image/svg+xml", fx::png(4, 4, {1, 2, 3}), "productPhotoInvalidType"},
      {"svg by extension", "x.svg", Json(), fx::Bytes{'<', 's', 'v', 'g', '>'}, "productPhotoInvalidType"},
      {"icon by extension", "x.ICO", Json(), fx::Bytes{0, 0, 1, 0}, "productPhotoInvalidType"},
      {"no type at all", "noextension", Json(), fx::png(4, 4, {1, 2, 3}), "productPhotoInvalidType"},
      {"a leading dot only", ".png", Json(), fx::png(4, 4, {1, 2, 3}), "productPhotoInvalidType"},
      {"no picture under a png name", "notes.png", Json(), fx::Bytes{'h', 'e', 'l', 'l', 'o'},
       "menuAssetImageConvertFailed"},
      {"a header claiming 50,000 x 50,000", "big.png", "image/png", fx::png_claiming(50000, 50000),
       "menuAssetImageConvertFailed"},
  };
  for (auto const& c : refused) {
    EXPECT_EQ(s.bytes_call(c.file_name, c.mime, c.bytes), c.code) << c.name;
  }
  EXPECT_EQ(s.files(), 1u);

  // The type is found from an upper-case extension, a MIME type in any case
  // with parameters, an unknown MIME type's extension; the content decides
  // what is decoded.
  expect_registered(s, s.bytes_call("SHOT.PNG", Json(), fx::png(10, 5, {1, 2, 3})), 10, 5);
  expect_registered(s, s.bytes_call("x", "  IMAGE/PNG; q=1 ", fx::png(11, 5, {1, 2, 3})), 11, 5);
  expect_registered(s, s.bytes_call("x.gif", "application/octet-stream", fx::gif(12, 5, {1, 2, 3})), 12, 5);
  expect_registered(s, s.bytes_call("x.png", "image/png", fx::jpeg(13, 5, {1, 2, 3})), 13, 5);
  expect_registered(s, s.bytes_call("wide.bmp", Json(), fx::bmp(3840, 10, {1, 2, 3})), 1920, 5);
  EXPECT_EQ(s.files(), 6u);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM products WHERE photo_asset_id IS NOT NULL"), 0);
}

TEST(ProductPhotoCommands, PathsAreRegularFilesWithinTheLimit) {
  PhotoShop s;
  auto const picture = fx::png(30, 20, {10, 200, 10});
  auto const by_bytes = s.bytes_call("a.png", Json(), picture);
  auto const good = s.write("good.PNG", picture);
  EXPECT_EQ(s.call("register_product_photo_from_path", {{"srcPath", good.string()}}), by_bytes);
  EXPECT_EQ(s.files(), 1u);

  auto const fifo = s.home.root() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(s.home.root() / "folder.png");
  auto const big = s.write("big.svg", padded(picture, LIMIT + 1));
  struct Case {
    char const* name;
    fs::path path;
    char const* code;
  };
  Case const refused[] = {
      {"missing", s.home.root() / "missing.png", "productPhotoSourceNotFound"},
      {"a folder", s.home.root() / "folder.png", "productPhotoSourceNotFound"},
      {"a FIFO, never waited on", fifo, "productPhotoSourceNotFound"},
      {"over the limit, before its type", big, "productPhotoTooLarge"},
      {"svg", s.write("x.svg", fx::Bytes{'<', 's', 'v', 'g', '/', '>'}), "productPhotoInvalidType"},
      {"no picture", s.write("x.jpg", fx::Bytes{'n', 'o'}), "menuAssetImageConvertFailed"},
  };
  for (auto const& c : refused) {
    EXPECT_EQ(s.call("register_product_photo_from_path", {{"srcPath", c.path.string()}}), c.code) << c.name;
  }
  EXPECT_EQ(s.files(), 1u);
}

TEST(ProductPhotoCommands, AFileThatGrowsAfterItsSizeWasSeenIsNotReadPastTheLimit) {
  PhotoShop s;
  auto const path = s.write("growing.png", fx::Bytes(100, 7));
  auto opened = cmd::open_regular_file(path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 100u);
  {
    std::ofstream grow(path, std::ios::binary | std::ios::app);
    std::string const more(1000, 'x');
    grow.write(more.data(), static_cast<std::streamsize>(more.size()));
  }
  auto const read = cmd::read_opened_file(*opened, 500);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->has_value());

  auto again = cmd::open_regular_file(path);
  ASSERT_TRUE(again);
  auto const whole = cmd::read_opened_file(*again, 1100);
  ASSERT_TRUE(whole && whole->has_value());
  EXPECT_EQ((*whole)->size(), 1100u);
}

TEST(ProductPhotoCommands, RightsOfTheRegisteringCommands) {
  PhotoShop s;
  auto const picture = fx::png(8, 8, {1, 2, 3});
  auto const good = s.write("p.png", picture);
  auto const maker = s.add_role("Maker", [](gen::CashierRole& r) { r.payment_mask = 0x1 | 0x2; });
  auto const reader = s.add_role("Reader", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  s.sign_in(s.add_cashier("maker", rt::Role{maker}));
  expect_registered(s, s.bytes_call("p.png", Json(), picture), 8, 8);
  s.sign_in(s.add_cashier("reader", rt::Role{reader}));
  EXPECT_EQ(s.bytes_call("p.png", Json(), picture), "cashierPermissionDenied");
  EXPECT_EQ(s.call("register_product_photo_from_path", {{"srcPath", good.string()}}), "cashierPermissionDenied");
  EXPECT_EQ(s.call("get_product_photos"), Json::array());
  s.state->server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_EQ(s.bytes_call("p.png", Json(), picture), "cashierRequired");
}

}  // namespace
