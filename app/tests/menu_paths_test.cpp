// Where the window finds a stored menu picture, and which executable an age
// block targets, through the dispatcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "money_app_support.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;

struct PathDesk : MoneyApp {
  PathDesk() { veradazud_server::models::app_paths::init(home.install_root(), {}); }
  fs::path data() const { return veradazud_server::models::app_paths::paths()->working_root; }
  fs::path menu_dir() const { return veradazud_server::models::app_paths::paths()->assets_dir / "menu"; }
  static void write(fs::path const& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "webp";
  }
};

}  // namespace

TEST(MenuPaths, PreviewPathMovesAnOlderFileAndAnswersOnlyFiles) {
  PathDesk d;
  auto const older = d.data() / "client_menu_assets" / "a.webp";
  PathDesk::write(older);
  bool ok = false;
  auto const path = d.call("get_client_menu_asset_preview_path", {{"assetId", " a.webp "}}, &ok);
  ASSERT_TRUE(ok) << path.dump();
  EXPECT_EQ(path, (d.menu_dir() / "a.webp").string());
  EXPECT_TRUE(fs::is_regular_file(d.menu_dir() / "a.webp"));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(d.call("get_client_menu_asset_preview_path", {{"assetId", "a.webp"}}), path);

  struct Case {
    char const* id;
    char const* error;
  };
  Case const cases[] = {
      {"..", "invalidAssetId"},          {"a/b", "invalidAssetId"},        {"x y", "invalidAssetId"},
      {".", "menuAssetSourceNotFound"},  {"none.webp", "menuAssetSourceNotFound"},
  };
  for (auto const& c : cases) {
    bool good = true;
    EXPECT_EQ(d.call("get_client_menu_asset_preview_path", {{"assetId", c.id}}, &good), c.error) << c.id;
    EXPECT_FALSE(good) << c.id;
  }
}

TEST(MenuPaths, AgeBlockExecutable) {
  PathDesk d;
  EXPECT_EQ(d.call("resolve_age_block_exe", {{"exePath", "C:\\G\\GAME.EXE -w"}}), "game.exe");
  EXPECT_EQ(d.call("resolve_age_block_exe", {{"exePath", "explorer.exe"}, {"processExe", nullptr}}), Json());
  EXPECT_EQ(d.call("resolve_age_block_exe", {{"exePath", "x.exe"}, {"processExe", "Dota2.exe"}}), "dota2.exe");
}
