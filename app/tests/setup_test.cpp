// The setup step on a fake application (each test runs in its own process:
// the UI handle's slot is filled once per process).

#include "startup/setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "startup/create_dbs.hpp"
#include "startup/db_recovery.hpp"
#include "startup/exit.hpp"
#include "startup/housekeeping.hpp"
#include "services/local_api.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/state.hpp"
#include "startup/window_geometry.hpp"

using namespace VeradAzud;
namespace app_paths = veradazud_server::models::app_paths;
namespace fs = std::filesystem;

// Runs setup on a fresh home and checks what it leaves behind: the pid file, the process-wide UI
// handle, the managed state, the window geometry, an emptied screens folder and the database file.
TEST(Setup, NormalStart) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  app.monitor = MonitorInfo{{0, 40, 2560, 1400}, {0, 0, 2560, 1440}};
  vz_test::write_file(h.install_root() / "screens" / "old.png", "x");
  // A file in a subfolder shows that the emptying reaches below the top level.
  vz_test::write_file(h.install_root() / "screens" / "sub" / "old.png", "x");

  auto const r = setup(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(vz_test::read_file(pid_file_path()), std::to_string(::getpid()));
  EXPECT_TRUE(veradazud_server::models::types::GLOBAL_APP_HANDLE.is_set());
  EXPECT_EQ(veradazud_server::models::app_paths::paths()->default_root, h.install_root());
  // The 1920x1080 window is centred in the first rectangle: x is (2560 - 1920) / 2 = 320 and y is
  // 40 + (1400 - 1080) / 2 = 200.
  EXPECT_EQ(app.geometry, (std::vector<long>{320, 200, 1920, 1080}));
  auto const state = app.managed().try_get<veradazud_server::state::AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->db && state->server && state->console_container && state->ui_locale);
  EXPECT_TRUE(state->cloud_link_switch->load());
  EXPECT_TRUE(state->ui.is_desktop());
  EXPECT_TRUE(app.managed().try_get<local_api::LocalApiRuntime>());
  EXPECT_TRUE(fs::is_directory(h.install_root() / "screens"));
  EXPECT_TRUE(fs::is_empty(h.install_root() / "screens"));
  EXPECT_TRUE(fs::exists(h.install_root() / "db" / "veradazud.db"));

  // Events through the process-wide handle reach the application.
  ASSERT_TRUE(veradazud_server::models::types::GLOBAL_APP_HANDLE.get()->emit("settings_updated"));
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing arrived.
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.back().name, "settings_updated");
  // An event emitted without a payload arrives as the JSON text null.
  EXPECT_EQ(app.events.back().payload, "null");
}

// With access logging switched on in the settings file, the upkeep started by
// setup applies it and events land in the data folder's access-log files.
TEST(Setup, AccessLogFollowsTheSettingsIntoTheDataFolder) {
  namespace access_log = veradazud_server::models::access_log;
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  (void)app_paths::init_guarded(app_paths::default_config_dir_for_install());
  // The settings have to be on disk before setup runs, and the paths initialised above tell where
  // that is.
  vz_test::write_file(app_paths::paths()->settings_file, R"({"access_log":{"enabled":true}})");

  ASSERT_TRUE(setup(app));
  // The upkeep applies the settings some time after setup returns, so this polls for up to 30
  // seconds (3000 times 10 ms).
  for (int i = 0; i < 3000 && !access_log::is_enabled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(access_log::is_enabled());
  access_log::record_lifecycle(veradazud_access_log_core::line::EventKind::DeviceUp, "192.168.1.20",
                               "00:1A:2B:3C:4D:5E", "PC-07");
  // The log is written asynchronously, so it is shut down before its files are read.
  vz_test::run_on(rt.b, access_log::shutdown());

  std::string all;
  // All files in the folder are joined, so the test does not depend on how a log file is named.
  for (auto const& e : fs::directory_iterator(app_paths::paths()->access_logs_dir)) all += vz_test::read_file(e.path());
  EXPECT_NE(all.find("00:1A:2B:3C:4D:5E"), std::string::npos);
  EXPECT_NE(all.find("DEVICE_UP"), std::string::npos);
}

// The upkeep applies the site-statistics options of the settings file, and
// the flush timer moves pending counts into the database.
TEST(Setup, SiteStatisticsFollowTheSettingsAndReachTheDatabase) {
  namespace ss = veradazud_server::models::site_stats;
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  (void)app_paths::init_guarded(app_paths::default_config_dir_for_install());
  vz_test::write_file(app_paths::paths()->settings_file, R"({"site_stats":{"enabled":false}})");

  ASSERT_TRUE(setup(app));
  ASSERT_TRUE(ss::is_enabled());  // on until the first upkeep pass
  // Waits for the opposite change, from on to off, again for up to 30 seconds.
  for (int i = 0; i < 3000 && ss::is_enabled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ss::is_enabled());
  // The result is the number of observations accepted, which is 0 while statistics are off.
  EXPECT_EQ(ss::record_observations("aa:bb", "", {{"www.example.com", "", 100}}), 0u);

  // Switches the statistics back on directly, without going through the settings file.
  ss::set_config(true, true, true);
  EXPECT_EQ(ss::record_observations("aa:bb", "m-1", {{"www.example.com", "", 100}}), 1u);
  auto const state = app.managed().try_get<veradazud_server::state::AppState>();
  ASSERT_TRUE(state && state->db);
  std::optional<std::string> row;
  // Only the flush timer writes the row, so the query is repeated for up to 10 seconds.
  for (int i = 0; i < 1000 && !row; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto c = state->db->get_conn();
    auto r = c->query_text("SELECT site_key || ' ' || client_mac || ' ' || member_id || ' ' || hits FROM site_visits");
    // The outer test is for a failed query and the inner one for a query that found no row yet;
    // both simply lead to another try.
    if (r && *r) row = **r;
  }
  EXPECT_EQ(row, std::optional<std::string>("example.com aa:bb m-1 1"));
}

TEST(Setup, RecoveryModeStopsBeforeTheServices) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  auto& log = vz_test::log_capture();
  // A file filled with the letter G lacks the SQLite header, so it cannot be opened as a database.
  vz_test::write_file(h.install_root() / "db" / "veradazud.db", std::string(4096, 'G'));
  vz_test::write_file(h.install_root() / "screens" / "old.png", "x");

  auto const r = setup(app);
  // Recovery mode is not a failed start: setup still reports success, and the state is managed
  // while the local API runtime is not.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(db_recovery::is_active());
  EXPECT_TRUE(log.wait_for(RECOVERY_MODE_WARNING));
  EXPECT_TRUE(app.managed().try_get<veradazud_server::state::AppState>());
  EXPECT_FALSE(app.managed().try_get<local_api::LocalApiRuntime>());
  EXPECT_TRUE(fs::exists(h.install_root() / "screens" / "old.png"));  // not emptied
  EXPECT_TRUE(app.geometry.empty());                                    // no monitor: window left as it is
}

TEST(Setup, ADatabaseFolderThatCannotBeMadeFailsStartUp) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  // An ordinary file occupies the folder's path, so the folder cannot be created.
  vz_test::write_file(h.install_root() / "db", "a file where the folder belongs");
  auto const r = setup(app);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(Setup, SettingTheUiHandleTwiceIsFatal) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  ASSERT_TRUE(setup(app));
  // The handle's slot accepts one value per process, so the second setup must throw Panic. FAIL
  // leaves the test by returning, not by throwing, so the handler below sees only a real
  // exception.
  try {
    (void)setup(app);
    FAIL() << "second setup accepted";
  } catch (veradazud_types::Panic const& p) {
    EXPECT_STREQ(p.what(), "GLOBAL_APP_HANDLE already set");
  }
}

// The window keeps the shape of 1920x1080, shrinks to fit the first rectangle but never grows past
// that size, and is centred. For 1366x728 the height limits it: 1920 * 728 / 1080 gives 1294, and
// x is (1366 - 1294) / 2 = 36. For 960x2000 the width limits it to 960x540, with y at (2000 - 540)
// / 2 = 730. When the first rectangle is empty, the second is used.
TEST(WindowGeometry, ScaledAndCentredTable) {
  struct Case {
    MonitorInfo monitor;
    WindowGeometry expected;
  };
  Case const cases[] = {
      {{{0, 0, 1366, 728}, {0, 0, 1366, 768}}, {36, 0, 1294, 728}},
      {{{0, 40, 2560, 1400}, {0, 0, 2560, 1440}}, {320, 200, 1920, 1080}},
      {{{0, 0, 0, 0}, {100, 0, 1280, 720}}, {100, 0, 1280, 720}},
      {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {0, 0, 1920, 1080}},
      {{{10, 0, 960, 2000}, {0, 0, 960, 2000}}, {10, 730, 960, 540}},
  };
  for (auto const& c : cases) {
    auto const g = main_window_geometry(c.monitor);
    EXPECT_EQ(g, c.expected) << g.x << "," << g.y << " " << g.width << "x" << g.height;
  }
}
