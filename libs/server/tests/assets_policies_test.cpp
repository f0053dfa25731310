// Asset ids and paths, media types, launch addresses of menu apps, and what
// a station is sent of the access-log, restriction and web-filter policies.

#include <fstream>

#include <gtest/gtest.h>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/station_policies/restrictions.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace fs = std::filesystem;

struct DataDir {
  fs::path root;
  DataDir() {
    char tmpl[] = "/tmp/vz-assets-XXXXXX";
    root = ::mkdtemp(tmpl);
    veradazud_server::models::app_paths::init(root, {});
  }
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path data() const { return veradazud_server::models::app_paths::paths()->working_root; }
};

void write(fs::path const& p, std::string const& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(AssetIds, CleanedOrRefused) {
  EXPECT_EQ(srv::sanitize_asset_id("  a-b_c.9.png \t"), "a-b_c.9.png");
  for (auto bad : {"a..b", "..", "a/b", "a\\b", "", "   ", "ä.png", "a b.png", "../etc/passwd"})
    EXPECT_FALSE(srv::sanitize_asset_id(bad)) << bad;
  EXPECT_EQ(srv::menu_asset_path("a/b").error(), "invalidAssetId");
  EXPECT_EQ(srv::push_asset_path("..").error(), "invalidAssetId");
}

TEST(AssetPaths, OlderMenuFolderIsMovedOnFirstUse) {
  DataDir d;
  write(d.data() / "client_menu_assets" / "abc.png", "png!");
  auto p = srv::menu_asset_path("abc.png");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, d.data() / "assets" / "menu" / "abc.png");
  EXPECT_TRUE(fs::exists(*p));
  EXPECT_FALSE(fs::exists(d.data() / "client_menu_assets" / "abc.png"));
  EXPECT_EQ(*srv::menu_asset_path("abc.png"), *p);
  // Nowhere at all: the current path, which the caller finds missing.
  auto missing = srv::background_asset_path("none.png");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(srv::is_servable_asset(*missing));
}

TEST(AssetPaths, OnlyRegularFilesAreServable) {
  DataDir d;
  fs::create_directories(d.data() / "assets" / "menu");
  // "." passes the id check but names the folder itself.
  auto dot = srv::menu_asset_path(".");
  ASSERT_TRUE(dot);
  EXPECT_FALSE(srv::is_servable_asset(*dot));
  auto push = srv::push_asset_path("f.bin");
  ASSERT_TRUE(push);
  EXPECT_TRUE(fs::is_directory(d.data() / "assets" / "push"));
  write(*push, "x");
  EXPECT_TRUE(srv::is_servable_asset(*push));
}

TEST(AssetMime, ByExtension) {
  struct Case {
    char const* name;
    char const* background;
    char const* menu;
  };
  for (auto const& k : {Case{"PHOTO.JPG", "image/jpeg", "image/jpeg"}, Case{"clip.WebM", "video/webm", "application/octet-stream"},
                        Case{"archive.tar.gz", "application/octet-stream", "application/octet-stream"},
                        Case{"README", "application/octet-stream", "application/octet-stream"},
                        Case{".png", "application/octet-stream", "application/octet-stream"},
                        Case{"poster.JPEG", "image/jpeg", "image/jpeg"}, Case{"x.svg", "application/octet-stream", "image/svg+xml"},
                        Case{"dir.png/file", "application/octet-stream", "application/octet-stream"}}) {
    EXPECT_EQ(srv::detect_background_mime(k.name), k.background) << k.name;
    EXPECT_EQ(srv::detect_menu_asset_mime(k.name), k.menu) << k.name;
  }
  EXPECT_EQ(srv::detect_update_mime("Setup.NSIS.ZIP"), "application/zip");
  EXPECT_EQ(srv::detect_update_mime("x.AppImage"), "application/x-executable");
  EXPECT_EQ(srv::detect_update_mime("x.bin"), "application/octet-stream");
}

TEST(MenuAppNormalisation, StoresIdsAndLaunchAddresses) {
  EXPECT_EQ(srv::encode_uri_component("a b/ç~"), "a%20b%2F%C3%A7~");
  EXPECT_EQ(srv::normalize_store_app_id("steam", "https://store.steampowered.com/app/570/Some_Game/"), "570");
  EXPECT_EQ(srv::normalize_store_app_id("steam", "steam://rungameid/730"), "730");
  EXPECT_EQ(srv::normalize_store_app_id("steam", " appid=abc "), "appid=abc");
  EXPECT_EQ(srv::normalize_store_app_id("steam", "7"), "7");
  EXPECT_EQ(srv::normalize_store_app_id("epic", "  Fortnite "), "Fortnite");
  EXPECT_EQ(srv::normalize_store_platform(" Epic-Games "), "epic");
  EXPECT_EQ(srv::normalize_store_platform("Origin"), "none");
  EXPECT_EQ(srv::normalize_store_platform(""), "none");
  EXPECT_EQ(srv::normalize_menu_launch_uri("STEAM://run/1"), "STEAM://run/1");
  EXPECT_EQ(srv::normalize_menu_launch_uri("example.com/x"), "https://example.com/x");
  EXPECT_FALSE(srv::normalize_menu_launch_uri("notepad"));
  EXPECT_FALSE(srv::normalize_menu_launch_uri("my game.exe"));
  EXPECT_EQ(srv::default_launch_uri_for_store("epic", "a:b"),
            "com.epicgames.launcher://apps/a%3Ab?action=launch&silent=true");
  EXPECT_EQ(srv::default_launch_uri_for_store("steam", "a:b"), "steam://run/a:b");
  EXPECT_FALSE(srv::default_launch_uri_for_store("none", "1"));
  EXPECT_EQ(srv::basename_from_any_path("C:\\Games\\Foo\\foo.exe"), "foo.exe");
  EXPECT_EQ(srv::basename_from_any_path("/opt/game/bin/"), "bin");
  EXPECT_EQ(srv::basename_from_any_path("a/b\\c"), "c");
  veradazud_types::types::client_menu::MenuApp app;
  app.exe_path = " x.exe ";
  app.windows_path = "  ";
  app.macos_path = "/Applications/X.app";
  EXPECT_EQ(srv::menu_app_path_for_platform(app, "Microsoft Windows 11"), "x.exe");
  EXPECT_EQ(srv::menu_app_path_for_platform(app, "Darwin"), "/Applications/X.app");
  veradazud_types::types::client_server::RunningAppState running;
  running.start_time = -1;
  EXPECT_EQ(srv::running_app_to_app_info(running).start_time, 0u);
}

TEST(AccessLogClientConfig, DerivedFromBothSections) {
  struct Case {
    bool enabled, connections, domains, processes, site;
    std::uint32_t snap, dedup;
    bool collect, resolve_domains, resolve_processes;
    std::uint32_t sent_snap, sent_dedup;
  };
  for (auto const& k : {Case{true, true, true, true, false, 2, 10, true, true, true, 5, 30},
                        Case{true, true, false, true, false, 60, 120, true, false, true, 60, 120},
                        Case{false, true, true, true, true, 30, 300, true, true, false, 30, 300},
                        Case{true, false, true, true, false, 30, 300, false, false, false, 30, 300},
                        Case{true, false, true, true, true, 30, 300, true, true, false, 30, 300}}) {
    veradazud_types::types::settings::AccessLogSettings a;
    a.enabled = k.enabled;
    a.log_connections = k.connections;
    a.log_domains = k.domains;
    a.log_processes = k.processes;
    a.snapshot_interval_secs = k.snap;
    a.dedup_window_secs = k.dedup;
    veradazud_types::types::settings::SiteStatsSettings s;
    s.enabled = k.site;
    auto const c = srv::access_log_client_config(a, s);
    EXPECT_EQ(c.collect_connections, k.collect);
    EXPECT_EQ(c.resolve_domains, k.resolve_domains);
    EXPECT_EQ(c.resolve_processes, k.resolve_processes);
    EXPECT_EQ(c.snapshot_interval_secs, k.sent_snap);
    EXPECT_EQ(c.dedup_window_secs, k.sent_dedup);
  }
}

TEST(StationPolicies, RestrictionsOfOwnProfileWithGlobalLists) {
  namespace cr = veradazud_types::types::client_restrictions;
  cr::ClientRestrictionsSettings section;
  section.profiles[0].enabled = true;
  section.profiles[0].blocked_apps = {{"Steam.exe"}, {"explorer.exe"}};
  cr::RestrictionProfile own;
  own.id = "pc1";
  own.enabled = false;
  own.client_macs = {"AA:BB"};
  own.blocked_apps = {{"GAME.EXE"}};
  own.exempt_apps = {{"game.exe"}};
  section.profiles.push_back(own);
  auto const mine = srv::restrictions_for_mac(section, "aa:bb");
  EXPECT_FALSE(mine.enabled);
  EXPECT_EQ(mine.blocked_apps, std::vector<std::string>{"steam.exe"});
  EXPECT_EQ(mine.exempt_apps, std::vector<std::string>{"game.exe"});
  EXPECT_TRUE(srv::restrictions_for_mac(section, "CC").enabled);
  // The age gate switches a record on with every switch off.
  auto gated = mine;
  gated.windows.task_manager = true;
  gated.deny_drives = {"D"};
  veradazud_server::models::age_gate::apply_to_restrictions(
      gated, veradazud_server::models::age_gate::AgeGate{{}, {"game.exe", "gta.exe", "gta.exe"}});
  EXPECT_TRUE(gated.enabled);
  EXPECT_FALSE(gated.windows.task_manager);
  EXPECT_TRUE(gated.deny_drives.empty());
  EXPECT_EQ(gated.blocked_apps, std::vector<std::string>{"gta.exe"});
}

TEST(StationPolicies, WebFilterByScopeProfileAndMode) {
  namespace wf = veradazud_types::types::web_filter;
  wf::WebFilterSettings s;
  s.mode = wf::InternetProtectionMode::Clients;
  s.categories = {"Adult", "nonsense"};
  s.block_browser_bypass = false;
  s.download_kbps = 100;
  wf::WebFilterProfile kids;
  kids.macs = {"AA:BB"};
  kids.categories = {"gambling"};
  kids.download_kbps = 50;
  s.profiles = {kids};
  auto const p = srv::web_filter_for_mac(s, " aa:bb ");
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.categories, std::vector<std::string>{"gambling"});
  EXPECT_EQ(p.download_kbps, 50u);
  EXPECT_TRUE(srv::web_filter_needs_lists(p));
  auto const other = srv::web_filter_for_mac(s, "CC");
  EXPECT_EQ(other.categories, std::vector<std::string>{"adult"});
  EXPECT_EQ(other.download_kbps, 100u);
  s.scope = wf::WebFilterScope::OnlySelected;
  EXPECT_FALSE(srv::web_filter_for_mac(s, "CC").enabled);
  s.scope = wf::WebFilterScope::All;
  s.mode = wf::InternetProtectionMode::Gateway;
  auto const gateway = srv::web_filter_for_mac(s, "CC");
  EXPECT_FALSE(gateway.enabled);
  EXPECT_EQ(gateway.download_kbps, 0u);
  // Enabled with no categories and no bypass block: sent, but no lists.
  wf::WebFilterClientPolicy bare;
  bare.enabled = true;
  EXPECT_FALSE(srv::web_filter_needs_lists(bare));
}
