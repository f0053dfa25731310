// The client menu's pictures, videos, idle screen and links through the
// dispatcher, against a simulated station on loopback, a real database file,
// real files in the data folder and a web server on loopback for the pages,
// pictures and favicon services.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <webp/decode.h>

#include <filesystem>
#include <fstream>

#include "http_double.hpp"
#include "image_fixtures.hpp"
#include "menu_cafe.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/menu_links/website_preview.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace cm = veradazud_types::types::client_menu;
namespace cmd = cs::command;
namespace fs = std::filesystem;
namespace fx = image_fixtures;
namespace links = veradazud_server::models::menu_links;
namespace wire = veradazud_types::network::wire;
using menu_doubles::HttpDouble;
using menu_doubles::Reply;

namespace {

// Registers pictures and videos for the menu and the idle screen, and checks the answers, the
// files in the asset folders, the rows in the database and the menus pushed to a station.
// AssetCafe points the application's paths at the test's own folder and keeps the source files
// apart from the stored ones. An HttpDouble plays the web sites and icon services, and a handler
// inside the test decides its replies. Most checks count something before and after a command,
// such as pushes, files, requests or log lines, so the order of the steps within a test matters.
// Log lines are cleared before a step whose messages are counted.
bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct AssetCafe : menu_cafe::MenuCafe {
  // The base class is built first, so h.dir exists here. assets() reads the paths set by this call
  // and must not be used before it.
  AssetCafe() { veradazud_server::models::app_paths::init(h.dir, {}); }

  fs::path src(std::string const& name) const { return h.dir / "src" / name; }
  static fs::path assets(std::string const& kind) {
    return veradazud_server::models::app_paths::paths()->assets_dir / kind;
  }
  // Counts the entries and fails the test on a name that starts with a dot, which is how an
  // unfinished copy would show. With the error code passed in, a missing folder counts as 0 and
  // does not throw.
  static std::size_t files_in(fs::path const& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto const& e : fs::directory_iterator(dir, ec)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "temporary file left: " << e.path();
      ++n;
    }
    return n;
  }
  // Writes the row directly, for settings that have to be in place before a command reads them.
  void setting(std::string const& key, std::string const& value) {
    auto c = h.app->db->get_conn();
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  // The idle screen as a station asking for its menu gets it.
  std::vector<cm::IdleScreenItem> station_idle_items() {
    // Goes over the station's own connection, so it covers encoding and decoding as well as the
    // query. An answer without data gives an empty list.
    auto asked = h.run(st->request(srv::Command{cmd::GetClientMenu{}}));
    EXPECT_TRUE(asked && srv::response_ok(*asked));
    if (!asked || !asked->data) return {};
    auto own = wire::decode_wire<cm::ClientMenuData>(*asked->data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(own);
    return own ? own->value.idle_screen.items : std::vector<cm::IdleScreenItem>{};
  }
};

// Reads width and height from the file's header without decoding the picture. For a file that is
// not WebP both stay 0.
std::pair<int, int> webp_size(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::string const b((std::istreambuf_iterator<char>(in)), {});
  int w = 0, h = 0;
  WebPGetInfo(reinterpret_cast<std::uint8_t const*>(b.data()), b.size(), &w, &h);
  return {w, h};
}

}  // namespace

TEST(MenuAssetCommands, MenuPicturesFromFilesAndWebAddresses) {
  AssetCafe cafe;
  ASSERT_TRUE(cafe.st);
  menu_doubles::write_bytes(cafe.src("photo.png"), fx::png(4000, 3000, {10, 120, 200}));
  // A proper PNG inside, so the missing extension is the only reason to refuse it.
  menu_doubles::write_bytes(cafe.src("noext"), fx::png(8, 8, {1, 1, 1}));
  // Claims 2,500,000,000 pixels. The conversion has to turn it down, as unpacking that many would
  // take gigabytes of memory.
  menu_doubles::write_bytes(cafe.src("bomb.png"), fx::png_claiming(50'000, 50'000));
  // A folder with a picture's extension, to show that the name alone is not enough.
  fs::create_directories(cafe.src("folder.png"));
  // Opening a named pipe for reading blocks until somebody writes to it. The command has to see
  // that this is no regular file before it opens it, or the test would hang.
  ASSERT_EQ(::mkfifo(cafe.src("fifo.png").c_str(), 0600), 0);
  auto const pushes = cafe.menus();

  auto const reg = cafe.ok_call("register_client_menu_asset", {{"srcPath", cafe.src("photo.png").string()}});
  auto const id = reg["assetId"].get<std::string>();
  // 64 hexadecimal digits and the 5 characters of ".webp". The digits are also the checksum in the
  // answer.
  EXPECT_EQ(id.size(), 64u + 5u);
  EXPECT_TRUE(is_hex(id.substr(0, 64)) && id.ends_with(".webp")) << id;
  EXPECT_EQ(reg["checksum"], id.substr(0, 64));
  EXPECT_EQ(reg["mime"], "image/webp");
  EXPECT_EQ(reg["localPath"], (AssetCafe::assets("menu") / id).string());
  EXPECT_EQ(reg["size"], fs::file_size(AssetCafe::assets("menu") / id));
  // 4000 × 3000 is scaled by 0.36 on both sides to 1440 × 1080, so the proportions stay as they
  // were.
  EXPECT_EQ(webp_size(reg["localPath"]), (std::pair{1440, 1080}));
  // The stored name follows from the content, so registering the same picture again gives the same
  // answer and adds no second file.
  EXPECT_EQ(cafe.ok_call("register_client_menu_asset", {{"srcPath", cafe.src("photo.png").string()}}), reg);
  EXPECT_EQ(AssetCafe::files_in(AssetCafe::assets("menu")), 1u);

  struct Case {
    char const* file;
    char const* error;
  };
  // A folder and a pipe are reported just like a file that does not exist.
  Case const cases[] = {
      {"noext", "menuAssetExtensionRequired"},     {"folder.png", "menuAssetSourceNotFound"},
      {"fifo.png", "menuAssetSourceNotFound"},     {"missing.png", "menuAssetSourceNotFound"},
      {"bomb.png", "menuAssetImageConvertFailed"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(cafe.error_of("register_client_menu_asset", {{"srcPath", cafe.src(c.file).string()}}), c.error)
        << c.file;

  // From the web: a loopback site with a picture and a missing one.
  auto const png = fx::png(64, 32, {200, 10, 10});
  // Serves one picture and answers 404 to anything else. It also counts the requests, which the
  // end of the test uses.
  HttpDouble web([&](std::string const& target) {
    Reply r;
    if (target == "/logo.png") {
      r.headers = {{"Content-Type", "image/png"}};
      r.body.assign(png.begin(), png.end());
    } else {
      r.status = 404;
    }
    return r;
  });
  // The blanks around the address and the scheme in capitals have to be accepted.
  auto const fetched =
      cafe.ok_call("register_client_menu_asset_from_url", {{"url", " HTTP://127.0.0.1:" + std::to_string(web.port()) + "/logo.png "}});
  EXPECT_EQ(fetched["mime"], "image/webp");
  EXPECT_TRUE(fs::is_regular_file(fetched["localPath"].get<std::string>()));
  // Cleared so that the counts below belong to this one request.
  e2e::captured().clear();
  EXPECT_EQ(cafe.error_of("register_client_menu_asset_from_url", {{"url", web.url("/gone.png")}}),
            "menuAssetFetchStatus");
  // The caller gets only the code, while the status 404 goes to the log.
  EXPECT_EQ(e2e::captured().count("menuAssetFetchStatus: non-2xx response"), 1u);
  EXPECT_EQ(e2e::captured().count("status=404"), 1u);
  for (auto const* bad : {"ftp://127.0.0.1/logo.png", "javascript:alert(1)", "  "})
    EXPECT_EQ(cafe.error_of("register_client_menu_asset_from_url", {{"url", bad}}), "menuAssetUrlInvalid") << bad;
  // An https address in capitals is taken; this plain site cannot speak TLS.
  auto const tls =
      cafe.error_of("register_client_menu_asset_from_url", {{"url", " HTTPS://127.0.0.1:" + std::to_string(web.port()) + "/logo.png"}});
  EXPECT_TRUE(tls.starts_with("menuAssetFetchFailed:")) << tls;

  // None of it is a change of the menu.
  EXPECT_EQ(cafe.menus(), pushes);

  auto const clerk = cafe.add_cashier("clerk", rt::Default{});
  // With nobody signed in a cashier is asked for; with an ordinary cashier signed in, an
  // administrator is.
  for (auto const& [who, error] : {std::pair{std::optional<std::string>{}, "cashierRequired"},
                                   std::pair{std::optional<std::string>{clerk}, "adminRequired"}}) {
    cafe.sign_in(who);
    EXPECT_EQ(cafe.error_of("register_client_menu_asset", {{"srcPath", cafe.src("photo.png").string()}}), error);
    EXPECT_EQ(cafe.error_of("register_client_menu_asset_from_url", {{"url", web.url("/logo.png")}}), error);
    EXPECT_EQ(cafe.error_of("register_client_background_asset", {{"srcPath", cafe.src("photo.png").string()}}), error);
  }
  // Still the one request from the successful fetch, so the refused callers did not make the
  // server load anything.
  EXPECT_EQ(web.count("/logo.png"), 1u);
}

// Pictures and videos take different paths: a picture is converted and named after its content, a
// video is copied as it is under a new name each time it is registered.
TEST(MenuAssetCommands, BackgroundPicturesAndVideos) {
  AssetCafe cafe;
  ASSERT_TRUE(cafe.st);
  // Only a size is given for these files and no content, so the type of a video can only come from
  // its extension, here in capitals. A video of 100 MiB is accepted.
  menu_doubles::sparse_file(cafe.src("intro.MP4"), 100ull * 1024 * 1024);
  // The same 25 MiB as the WebM clip, which is accepted: the limit that refuses this file applies
  // to pictures and not to videos.
  menu_doubles::sparse_file(cafe.src("huge.png"), 25ull * 1024 * 1024);
  menu_doubles::sparse_file(cafe.src("clip.webm"), 25ull * 1024 * 1024);
  menu_doubles::write_bytes(cafe.src("wall.png"), fx::png(100, 50, {3, 4, 5}));
  menu_doubles::write_bytes(cafe.src("notes.txt"), std::string_view("x"));
  ASSERT_EQ(::mkfifo(cafe.src("fifo.mp4").c_str(), 0600), 0);

  // The folder is answered to anyone, made when missing.
  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.ok_call("get_background_assets_dir_path", Json::object()), AssetCafe::assets("background").string());
  EXPECT_TRUE(fs::is_directory(AssetCafe::assets("background")));
  // The commands that follow need an administrator again.
  cafe.sign_in(cafe.add_cashier("boss2", rt::Admin{}));

  auto const first = cafe.ok_call("register_client_background_asset", {{"srcPath", cafe.src("intro.MP4").string()}});
  auto const second = cafe.ok_call("register_client_background_asset", {{"srcPath", cafe.src("intro.MP4").string()}});
  for (auto const& v : {first, second}) {
    auto const id = v["assetId"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    // 32 hexadecimal digits and ".mp4" make 36 characters. For a video the checksum field repeats
    // these digits, and as they differ between two copies of one file they say nothing about its
    // content.
    EXPECT_TRUE(is_hex(id.substr(0, 32)) && id.ends_with(".mp4")) << id;
    EXPECT_EQ(v["checksum"], id.substr(0, 32));
    EXPECT_EQ(v["mime"], "video/mp4");
    EXPECT_EQ(v["size"], 100ull * 1024 * 1024);
    EXPECT_EQ(fs::file_size(v["localPath"].get<std::string>()), 100ull * 1024 * 1024);
  }
  EXPECT_NE(first["assetId"], second["assetId"]);
  EXPECT_EQ(cafe.ok_call("register_client_background_asset", {{"srcPath", cafe.src("clip.webm").string()}})["mime"],
            "video/webm");
  auto const wall = cafe.ok_call("register_client_background_asset", {{"srcPath", cafe.src("wall.png").string()}});
  // A picture's id is its checksum plus the extension, so the second registration on the next line
  // gives the same answer.
  EXPECT_EQ(wall["assetId"], wall["checksum"].get<std::string>() + ".webp");
  EXPECT_EQ(cafe.ok_call("register_client_background_asset", {{"srcPath", cafe.src("wall.png").string()}}), wall);
  // Two copies of intro.MP4, one clip and one picture. The repeated picture added nothing.
  EXPECT_EQ(AssetCafe::files_in(AssetCafe::assets("background")), 4u);

  struct Case {
    char const* file;
    char const* error;
  };
  Case const cases[] = {
      {"huge.png", "backgroundAssetTooLarge"},       {"notes.txt", "backgroundAssetTypeNotSupported"},
      {"fifo.mp4", "backgroundAssetSourceNotFound"}, {"missing.mp4", "backgroundAssetSourceNotFound"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(cafe.error_of("register_client_background_asset", {{"srcPath", cafe.src(c.file).string()}}), c.error)
        << c.file;
  // The refused files left nothing behind, and files_in has also looked for temporary ones.
  EXPECT_EQ(AssetCafe::files_in(AssetCafe::assets("background")), 4u);
}

// Follows a playlist of three items through adding, reordering, changing and deleting, and keeps a
// running count of pushes. Items one and two show the same picture and three another, which is
// what the deletions at the end depend on.
TEST(MenuAssetCommands, IdleScreenPlaylist) {
  AssetCafe cafe;
  ASSERT_TRUE(cafe.st);
  menu_doubles::write_bytes(cafe.src("a.png"), fx::png(40, 40, {1, 2, 3}));
  menu_doubles::write_bytes(cafe.src("b.png"), fx::png(40, 40, {9, 9, 9}));
  auto const pushes = cafe.menus();
  // Duration and transition time are sent as 0, to show that a zero is stored as it is and not
  // replaced by a default.
  auto const add = [&](std::string const& file, char const* transition, char const* fit) {
    return cafe.ok_call("add_idle_screen_item", {{"srcPath", cafe.src(file).string()},
                                                 {"durationSecs", 0},
                                                 {"transition", transition},
                                                 {"transitionDurationMs", 0},
                                                 {"objectFit", fit}});
  };
  auto const one = add("a.png", "CROSSFADE", "fill");
  // Letter case is ignored, but the word itself has to match: " slide" with its blank and
  // "cross-fade" with its hyphen both become "Fade" below. For the fit, the unknown "fill" becomes
  // "Cover".
  EXPECT_EQ(one["transition"], "CrossFade");
  EXPECT_EQ(one["object_fit"], "Cover");
  EXPECT_EQ(one["duration_secs"], 0);
  EXPECT_EQ(one["sort_order"], 0);
  EXPECT_EQ(cafe.menus(), pushes + 1);
  auto const two = add("a.png", " slide", "Contain");
  EXPECT_EQ(two["transition"], "Fade");
  EXPECT_EQ(two["object_fit"], "Contain");
  EXPECT_EQ(two["sort_order"], 1);
  // Two rows point to one stored file, so deleting a row must not simply delete its file.
  EXPECT_EQ(two["asset_id"], one["asset_id"]);
  auto const three = add("b.png", "cross-fade", "STRETCH");
  EXPECT_EQ(three["transition"], "Fade");
  EXPECT_EQ(three["object_fit"], "Stretch");
  EXPECT_EQ(cafe.menus(), pushes + 3);
  EXPECT_EQ(cafe.station_idle_items().size(), 3u);
  // 65536 is one more than 16 bits can hold, so the argument is refused before the missing file
  // x.png matters.
  EXPECT_TRUE(cafe.error_of("add_idle_screen_item", {{"srcPath", "x.png"}, {"durationSecs", 65536},
                                                     {"transition", "fade"}, {"transitionDurationMs", 0},
                                                     {"objectFit", "cover"}})
                  .starts_with("invalid args `durationSecs` for command `add_idle_screen_item`"));
  EXPECT_EQ(cafe.error_of("add_idle_screen_item", {{"srcPath", cafe.src("none.png").string()}, {"durationSecs", 1},
                                                   {"transition", "fade"}, {"transitionDurationMs", 0},
                                                   {"objectFit", "cover"}}),
            "backgroundAssetSourceNotFound");

  auto const listed = cafe.ok_call("get_idle_screen_items", Json::object());
  ASSERT_EQ(listed["items"].size(), 3u);
  // The paths are keyed by the item's id and not by the asset's, as two items may share one asset.
  EXPECT_EQ(listed["paths"][one["id"].get<std::string>()],
            (AssetCafe::assets("background") / one["asset_id"].get<std::string>()).string());
  // Item two is not in the list and ends up behind the two that are.
  EXPECT_EQ(cafe.ok_call("reorder_idle_screen_items", {{"ids", {three["id"], one["id"]}}}), Json());
  // Only the fields that are sent are changed; the transition is left out here.
  EXPECT_EQ(cafe.ok_call("update_idle_screen_item", {{"id", two["id"]}, {"durationSecs", 30}, {"objectFit", "CONTAIN"}}),
            Json());
  // An id that does not exist is no error when updating, and it still sends a menu.
  EXPECT_EQ(cafe.ok_call("update_idle_screen_item", {{"id", "nobody"}, {"durationSecs", 5}}), Json());
  auto const after = cafe.ok_call("get_idle_screen_items", Json::object())["items"];
  EXPECT_EQ(after[0]["id"], three["id"]);
  EXPECT_EQ(after[1]["id"], one["id"]);
  EXPECT_EQ(after[2]["duration_secs"], 30);
  // Three additions, the reordering and two updates make 6. The two refused additions sent
  // nothing.
  EXPECT_EQ(cafe.menus(), pushes + 6);
  EXPECT_EQ(cafe.ok_call("get_idle_item_thumbnail", {{"assetId", one["asset_id"]}}), "");
  // A name that leads out of the folder gets the same empty answer as a picture without a
  // thumbnail.
  EXPECT_EQ(cafe.ok_call("get_idle_item_thumbnail", {{"assetId", ".."}}), "");

  // The file goes with the last item that shows it, unless the menu's
  // background shows it too.
  auto const file_a = AssetCafe::assets("background") / one["asset_id"].get<std::string>();
  auto const file_b = AssetCafe::assets("background") / three["asset_id"].get<std::string>();
  {
    auto s = vs::global_settings()->snapshot();
    // Makes the menu's background use the picture of item three. This is set directly in the live
    // settings and sends no menu, so the count of pushes goes on undisturbed.
    s.client_settings.background.media_asset_id = three["asset_id"].get<std::string>();
    vs::global_settings()->replace(std::move(s));
  }
  EXPECT_EQ(cafe.ok_call("delete_idle_screen_item", {{"id", one["id"]}}), Json());
  // Item two still shows this picture, so the file has to outlive the deletion of item one.
  EXPECT_TRUE(fs::exists(file_a));
  EXPECT_EQ(cafe.ok_call("delete_idle_screen_item", {{"id", two["id"]}}), Json());
  EXPECT_FALSE(fs::exists(file_a));
  EXPECT_EQ(cafe.ok_call("delete_idle_screen_item", {{"id", three["id"]}}), Json());
  // No item shows this picture any more, but the menu's background does.
  EXPECT_TRUE(fs::exists(file_b));
  EXPECT_EQ(cafe.menus(), pushes + 9);
  // Unlike an update, deleting an id that is gone is an error, and no menu is sent for it.
  EXPECT_FALSE(cafe.error_of("delete_idle_screen_item", {{"id", three["id"]}}).empty());
  EXPECT_EQ(cafe.menus(), pushes + 9);
  EXPECT_TRUE(cafe.station_idle_items().empty());

  auto const clerk = cafe.add_cashier("clerk", rt::Default{});
  cafe.sign_in(clerk);
  EXPECT_EQ(cafe.error_of("delete_idle_screen_item", {{"id", "x"}}), "adminRequired");
  EXPECT_EQ(cafe.error_of("reorder_idle_screen_items", {{"ids", Json::array()}}), "adminRequired");
  // Reading the playlist is open to an ordinary cashier; only changing it needs an administrator.
  EXPECT_TRUE(cafe.ok_call("get_idle_screen_items", Json::object())["items"].empty());
}

// The listing drops a row only when its file is known to be missing. If the folder is away or the
// check itself fails, the row has to stay, since the picture may still come back.
TEST(MenuAssetCommands, IdleScreenListingMendsOnlyWhatIsSurelyGone) {
  AssetCafe cafe;
  ASSERT_TRUE(cafe.st);
  menu_doubles::write_bytes(cafe.src("a.png"), fx::png(40, 40, {1, 2, 3}));
  menu_doubles::write_bytes(cafe.src("b.png"), fx::png(40, 40, {4, 5, 6}));
  auto const add = [&](std::string const& file) {
    return cafe.ok_call("add_idle_screen_item", {{"srcPath", cafe.src(file).string()},
                                                 {"durationSecs", 5},
                                                 {"transition", "fade"},
                                                 {"transitionDurationMs", 500},
                                                 {"objectFit", "cover"}});
  };
  auto const kept = add("a.png");
  auto const gone = add("b.png");
  // A row whose name the file system cannot report on (too long a name).
  {
    auto c = cafe.h.app->db->get_conn();
    // The name has 305 characters, more than the 255 that common file systems allow, so the check
    // ends in an error and not in "not found". The sort order of 9 puts the row behind the two
    // real items.
    EXPECT_TRUE(c->exec("INSERT INTO idle_screen_items (id, asset_id, mime, checksum, sort_order) "
                        "VALUES ('long', ?1, 'image/webp', 'x', 9)",
                        std::string(300, 'a') + ".webp"));
  }
  auto pushes = cafe.menus();

  // The whole folder missing (a data folder not mounted yet): made anew, and
  // every row stays.
  auto const folder = AssetCafe::assets("background");
  // Moved aside and not deleted, so the same files can be put back for the second half of the
  // test.
  fs::rename(folder, cafe.h.dir / "away");
  auto const blind = cafe.ok_call("get_idle_screen_items", Json::object());
  EXPECT_EQ(blind["items"].size(), 3u);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(cafe.menus(), pushes);
  // The listing has just made this folder anew. It is removed so that the real one can take its
  // place.
  fs::remove_all(folder);
  fs::rename(cafe.h.dir / "away", folder);

  // A file removed by hand: its row goes, with one push.
  fs::remove(folder / gone["asset_id"].get<std::string>());
  auto const mended = cafe.ok_call("get_idle_screen_items", Json::object());
  // Stops here on a wrong count, because the lines below read the items by position.
  ASSERT_EQ(mended["items"].size(), 2u);
  EXPECT_EQ(mended["items"][0]["id"], kept["id"]);
  EXPECT_EQ(mended["items"][1]["id"], "long");
  EXPECT_FALSE(mended["paths"].contains(gone["id"].get<std::string>()));
  // The row is gone from the table and not merely left out of the answer.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM idle_screen_items"), 2);
  // The push may arrive after the command has answered, so it is waited for.
  EXPECT_TRUE(eventually([&] { return cafe.menus() == pushes + 1; }));
  pushes = cafe.menus();
  // With nothing left to mend, a second listing sends no menu. Without this, reading the list
  // would keep disturbing the stations.
  EXPECT_EQ(cafe.ok_call("get_idle_screen_items", Json::object())["items"].size(), 2u);
  EXPECT_EQ(cafe.menus(), pushes);
}

TEST(MenuAssetCommands, WebsitePreviewsAndLinkFavicons) {
  AssetCafe cafe;
  ASSERT_TRUE(cafe.st);
  auto const png = fx::png(48, 48, {0, 200, 0});
  // Atomic because the web server's handler may read it on another thread while the test changes
  // it.
  std::atomic<bool> icon_found{false};
  HttpDouble web([&](std::string const& target) {
    Reply r;
    r.headers = {{"Content-Type", "text/html"}};
    if (target == "/page") {
      // Capitals in the tag and the property name have to be understood, and the blanks around the
      // title removed.
      r.body = R"(<html><head><META PROPERTY="OG:TITLE" CONTENT=" Hello "></head></html>)";
    } else if (target == "/pic") {
      // The picture's address is relative and has to come back complete with scheme, host and
      // port.
      r.body = R"(<meta property="og:image" content="/i.png"><meta name="description" content="About">)";
    } else if (target == "/big") {
      // 5 MiB are 5,242,880 bytes, so the stated length is one byte more. The body itself is tiny,
      // which means the page is turned down for the length it announces.
      r.stated_length = 5'242'881;
      r.body = "<title>x</title>";
    } else if (target == "/json") {
      r.headers = {{"Content-Type", "application/json"}};
      r.body = R"({"title":"x"})";
    } else if (target.starts_with("/s2/favicons?") && icon_found) {
      r.headers = {{"Content-Type", "image/png"}};
      r.body.assign(png.begin(), png.end());
    } else {
      r.status = 404;
    }
    return r;
  });
  // All three services point to the double, so the test does not depend on the internet and can
  // count their requests.
  cafe.setting(links::LOGO_SERVICE_KEY, web.origin());
  cafe.setting(links::FAVICON_SERVICE_KEY, web.origin());
  cafe.setting(links::FAVICON_ICO_SERVICE_KEY, web.origin());

  // Previews need nobody signed in.
  cafe.sign_in(std::nullopt);
  // The page names no picture, so the address falls back to the logo service followed by the host,
  // here without its port.
  EXPECT_EQ(cafe.ok_call("resolve_website_preview", {{"url", web.url("/page")}}),
            (Json{{"title", "Hello"}, {"text", nullptr}, {"imageUrl", web.origin() + "/127.0.0.1"}}));
  EXPECT_EQ(cafe.ok_call("resolve_website_preview", {{"url", web.url("/pic")}}),
            (Json{{"title", nullptr}, {"text", "About"}, {"imageUrl", web.url("/i.png")}}));
  // A page that is too large or not HTML gives null, meaning no preview, while the missing page
  // below is an error.
  EXPECT_EQ(cafe.ok_call("resolve_website_preview", {{"url", web.url("/big")}}), Json());
  EXPECT_EQ(cafe.ok_call("resolve_website_preview", {{"url", web.url("/json")}}), Json());
  e2e::captured().clear();
  EXPECT_EQ(cafe.error_of("resolve_website_preview", {{"url", web.url("/missing")}}), "websitePreviewFetchStatus");
  EXPECT_EQ(e2e::captured().count("websitePreviewFetchStatus: non-2xx response"), 1u);
  for (auto const* bad : {"   ", "javascript:alert(1)"})
    EXPECT_EQ(cafe.error_of("resolve_website_preview", {{"url", bad}}), "menuAssetUrlInvalid") << bad;

  // Favicons: administrators only, an application id and an address first.
  EXPECT_EQ(cafe.error_of("enqueue_link_favicon_sync", {{"appId", "x"}, {"url", "   "}}), "cashierRequired");
  cafe.sign_in(cafe.add_cashier("boss2", rt::Admin{}));
  EXPECT_EQ(cafe.error_of("enqueue_link_favicon_sync", {{"appId", "  "}, {"url", web.url("/")}}), "menuAppIdRequired");
  EXPECT_EQ(cafe.error_of("enqueue_link_favicon_sync", {{"appId", "x"}, {"url", "javascript:alert(1)"}}),
            "menuAssetUrlInvalid");

  auto const cat = cafe.category("Links");
  auto const app = cafe.app(cat, "shop");
  // Kept to show that a run in which no icon is found leaves the application as it was.
  auto const before = cafe.menu_app(app);
  auto const pushes = cafe.menus();
  // Every candidate fails: six on the site (its port dropped, so nothing
  // answers), two at the services (404).
  e2e::captured().clear();
  // The id is sent with blanks around it, and the log lines counted below carry it without them.
  // The command answers at once and the search for an icon goes on in the background.
  EXPECT_EQ(cafe.ok_call("enqueue_link_favicon_sync", {{"appId", " " + app + " "}, {"url", web.url("/shop")}}), Json());
  // Counts by the application's id, so that lines about another application would not be included.
  auto const failed = [&] { return e2e::captured().count("Favicon candidate failed for app " + app + ": "); };
  EXPECT_TRUE(eventually([&] { return failed() == 8; }, std::chrono::seconds(30))) << failed();
  // Leaves time for a ninth attempt, which would show up in the count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(failed(), 8u);
  EXPECT_EQ(cafe.menu_app(app), before);
  EXPECT_EQ(cafe.menus(), pushes);
  EXPECT_EQ(web.count("/s2/favicons?domain_url=http%3A%2F%2F127.0.0.1&sz=256"), 1u);
  EXPECT_EQ(web.count("/ip3/127.0.0.1.ico"), 1u);

  // The first service answers: its icon becomes the application's, one push.
  icon_found = true;
  e2e::captured().clear();
  EXPECT_EQ(cafe.ok_call("enqueue_link_favicon_sync", {{"appId", app}, {"url", web.url("/shop")}}), Json());
  EXPECT_TRUE(eventually([&] { return cafe.menus() == pushes + 1; }, std::chrono::seconds(30)));
  auto const now = cafe.menu_app(app);
  EXPECT_EQ(now["icon_asset_mime"], "image/webp");
  EXPECT_TRUE(fs::is_regular_file(AssetCafe::assets("menu") / now["icon_asset_id"].get<std::string>()));
  EXPECT_EQ(now["icon_asset_checksum"].get<std::string>() + ".webp", now["icon_asset_id"]);
  // The log was cleared before this run, so these are the six candidates on the site. The service
  // that succeeded adds no failure.
  EXPECT_EQ(failed(), 6u);
  // Still the one request from the first run: once an icon is found, the remaining service is not
  // asked.
  EXPECT_EQ(web.count("/ip3/127.0.0.1.ico"), 1u);
}
