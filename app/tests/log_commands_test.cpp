// The log pages' and the visited-sites page's commands through the
// dispatcher on a real café: the station server on loopback with a simulated
// client PC, a database file where the data folders put it, the access log's
// day files and the site statistics' flush in its background slot.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "access_log_support.hpp"
#include "harness.hpp"
#include "commands/log_scope.hpp"
#include "commands/reports/logs.hpp"
#include "commands/reports/scope.hpp"
#include "road/road.hpp"
#include "scheduler/background.hpp"
#include "veradazud_access_log_core/store.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

namespace {

using namespace std::chrono_literals;
using access_log_service_test::all_plain_lines;
using access_log_service_test::TempDir;
using e2e::eventually;
namespace fs = std::filesystem;
namespace al = veradazud_server::models::access_log;
namespace rt = veradazud_types::types::general::cashier_role_type;

std::size_t lines_with(fs::path const& dir, std::string const& event, std::string const& mac) {
  auto const lines = all_plain_lines(dir);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](std::string const& l) {
    return l.find(event) != std::string::npos && l.find(mac) != std::string::npos;
  }));
}

std::size_t configs_received(fake_station::FakeStation const& st) {
  std::size_t n = 0;
  for (auto const& c : st.received())
    n += c.get_if<veradazud_types::types::client_server::command::AccessLogConfigV3>() != nullptr;
  return n;
}

// The café's data folder "db" under `root`, made.
fs::path database_dir(fs::path const& root) {
  fs::create_directories(root / "db");
  return root / "db";
}

struct LogCafe {
  TempDir dir;
  road::Road cafe{{database_dir(dir.path()), true, 1000ms}};

  LogCafe() {
    auto up = cafe.start();
    EXPECT_TRUE(up) << up.error();
  }

  void sign_in_as(std::string const& username, veradazud_types::types::general::CashierRoleType role) {
    auto conn = cafe.db()->get_conn();
    veradazud_types::types::general::Cashier c;
    c.username = username;
    c.password = "secret";
    c.role = role;
    ASSERT_TRUE(veradazud_db::cashiers::queries::add_cashier(*conn, c));
    auto found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, username);
    ASSERT_TRUE(found && *found);
    auto active = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, (**found).id);
    ASSERT_TRUE(active);
    cafe.server()->lock_blocking()->replace_cashier(*active);
  }

  void set_access_log(bool on) {
    veradazud_types::types::settings::global_settings()->lock()->access_log.enabled = on;
  }

  // The data folders with their working root at `root`; their database file
  // is this café's when `root` is the test folder.
  void use_data_folders_at(fs::path const& root) {
    veradazud_server::models::app_paths::AppPathsConfig folders;
    folders.working_root = root.string();
    fs::create_directories(root);
    fs::create_directories(dir.path() / "install");
    veradazud_server::models::app_paths::init(dir.path() / "install", folders);
  }

  // Everything queued so far is in the day files; the writer starts again.
  void flush_access_log() {
    cafe.run(al::shutdown());
    al::init(cafe.runtimes().b.executor(), cafe.runtimes().b.blocking().get_executor());
  }
};

TEST(LogCommands, ApplyingTheAccessLogOnWritesOneDeviceUpPerStationAndPushesTheConfig) {
  LogCafe t;
  t.sign_in_as("boss", rt::Admin{});
  std::string const mac = "02:7a:00:00:00:11";
  auto st = t.cafe.station(mac, "seat-11", "6.0.0");
  ASSERT_TRUE(st) << st.error();

  // Off first: the log stops; nothing of the station is written for it.
  t.set_access_log(false);
  auto off = t.cafe.call("apply_access_log_settings", road::Json::object());
  ASSERT_TRUE(off.ok) << off.value;
  EXPECT_TRUE(off.value.is_null());
  EXPECT_FALSE(al::is_enabled());
  t.flush_access_log();
  auto const ups_before = lines_with(t.cafe.access_log_dir(), "DEVICE_UP", mac);
  auto const configs_before = configs_received(**st);
  EXPECT_GE(configs_before, 1u) << "the push goes out when the log is switched off as well";

  // Off → on: one device-up line for the connected station, and its config.
  t.set_access_log(true);
  auto on = t.cafe.call("apply_access_log_settings", road::Json::object());
  ASSERT_TRUE(on.ok) << on.value;
  EXPECT_TRUE(al::is_enabled());
  EXPECT_TRUE(eventually([&] { return configs_received(**st) == configs_before + 1; }));
  t.flush_access_log();
  EXPECT_EQ(lines_with(t.cafe.access_log_dir(), "DEVICE_UP", mac), ups_before + 1);

  // Again while on: the config once more, no new line.
  auto again = t.cafe.call("apply_access_log_settings", road::Json::object());
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_TRUE(eventually([&] { return configs_received(**st) == configs_before + 2; }));
  t.flush_access_log();
  EXPECT_EQ(lines_with(t.cafe.access_log_dir(), "DEVICE_UP", mac), ups_before + 1);
}

TEST(LogCommands, OnlyAnAdministratorAppliesOrExports) {
  LogCafe t;  // the road's counter cashier is signed in
  auto apply = t.cafe.call("apply_access_log_settings", road::Json::object());
  EXPECT_FALSE(apply.ok);
  EXPECT_EQ(apply.value, "adminRequired");
  auto const target = t.dir.path() / "out.log";
  auto exp = t.cafe.call("export_access_log_day", {{"date", "2026-03-10"}, {"targetPath", target.string()}});
  EXPECT_FALSE(exp.ok);
  EXPECT_EQ(exp.value, "adminRequired");
  EXPECT_FALSE(fs::exists(target));
}

TEST(LogCommands, ExportingASealedDayWritesItsTextAndItsSealBesideIt) {
  LogCafe t;
  t.sign_in_as("boss", rt::Admin{});
  auto const logs = t.cafe.access_log_dir();
  fs::create_directories(logs);
  std::string const day = "2026-03-10";
  std::string const text = "first line\nsecond line\n";
  {
    std::ofstream(logs / ("access-" + day + ".log"), std::ios::binary) << text;
  }
  // Sealing closes the day: its text is compressed beside the seal.
  ASSERT_TRUE(veradazud_access_log_core::store::seal_day(logs, day, nullptr));
  ASSERT_FALSE(fs::exists(logs / ("access-" + day + ".log")));

  auto const target = t.dir.path() / "x.log";
  auto r = t.cafe.call("export_access_log_day", {{"date", day}, {"targetPath", target.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, target.string());
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  auto const seal = t.dir.path() / "x.sha256";
  ASSERT_TRUE(fs::exists(seal));
  std::ifstream a(seal, std::ios::binary), b(logs / ("access-" + day + ".sha256"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));

  // A day without a file, and keys that are no date: nothing is created.
  struct Case {
    std::string date;
  };
  for (Case const& c : {Case{"2026-03-11"}, Case{"../access-2026-03-10"}, Case{"2026-3-10"}, Case{""}}) {
    auto const other = t.dir.path() / "other.log";
    auto missing = t.cafe.call("export_access_log_day", {{"date", c.date}, {"targetPath", other.string()}});
    EXPECT_FALSE(missing.ok) << c.date;
    EXPECT_EQ(missing.value, "accessLogDayMissing") << c.date;
    EXPECT_FALSE(fs::exists(other)) << c.date;
  }
}

TEST(LogCommands, TheLogMaskDecidesTheTabsAndTheDays) {
  LogCafe t;
  auto const logs = t.cafe.access_log_dir();
  fs::create_directories(logs);
  auto const today = VeradAzud::commands::current_calendar_date_label();
  for (auto const& d : {std::string("2020-01-02"), today})
    std::ofstream(logs / ("access-" + d + ".log"), std::ios::binary) << "x\n";

  struct Case {
    char const* name;
    std::uint64_t log_mask;
    bool days_ok;
    std::vector<std::string> days;
    bool live_ok;
  };
  Case const cases[] = {
      {"tabs-all", 0x1 | 0x1000 | 0x100 | 0x10 | 0x2, true, {today, "2020-01-02"}, true},
      {"tabs-today", 0x1 | 0x1000 | 0x100 | 0x4, true, {today}, false},
      {"no-tab-bits", 0x1 | 0x2, false, {}, true},
      {"tab-no-scope", 0x1 | 0x1000 | 0x100, false, {}, false},
  };
  for (auto const& c : cases) {
    std::uint32_t role_id = 0;
    {
      auto conn = t.cafe.db()->get_conn();
      veradazud_types::types::general::CashierRole r;
      r.name = c.name;
      r.log_mask = c.log_mask;
      ASSERT_TRUE(veradazud_db::cashier_roles::queries::add_new_role(*conn, r));
      role_id = (*veradazud_db::cashier_roles::queries::get_role_by_name(*conn, c.name))->id;
    }
    t.sign_in_as(std::string("c-") + c.name, rt::Role{role_id});
    auto days = t.cafe.call("get_access_log_available_days", road::Json::object());
    EXPECT_EQ(days.ok, c.days_ok) << c.name << days.value;
    if (c.days_ok) {
      EXPECT_EQ(days.value, road::Json(c.days)) << c.name;
      auto info = t.cafe.call("get_access_log_day_info", {{"date", "2020-01-02"}});
      EXPECT_EQ(info.ok, c.days.size() == 2) << c.name << info.value;
      auto mine = t.cafe.call("get_access_log_day_info", {{"date", today}});
      ASSERT_TRUE(mine.ok) << c.name << mine.value;
      EXPECT_EQ(mine.value["exists"], true);
    } else {
      EXPECT_EQ(days.value, "cashierPermissionDenied") << c.name;
    }
    auto live = t.cafe.call("get_live_log_snapshot", road::Json::object());
    EXPECT_EQ(live.ok, c.live_ok) << c.name << live.value;
    if (c.live_ok) {
      EXPECT_TRUE(live.value.is_array());
    }
  }
  t.sign_in_as("boss", rt::Admin{});
  auto zero = t.cafe.call("get_access_log_available_days", {{"limit", 0}});
  ASSERT_TRUE(zero.ok) << zero.value;
  EXPECT_EQ(zero.value, road::Json::array());
}

TEST(LogCommands, ThePublicAddressComesFromTheDefaultWanOrTheSavedOne) {
  using VeradAzud::commands::public_ip_from_wans;
  using J = road::Json;
  J const wans = {{"default_wan", "w2"},
                  {"wans", J::array({{{"id", "w1"}, {"address", "1.1.1.1"}}, {{"id", "w2"}, {"address", " 2.2.2.2 "}}})}};
  struct Case {
    char const* name;
    J answer;
    char const* want;
  };
  Case const cases[] = {
      {"default", wans, "2.2.2.2"},
      {"blank address", {{"default_wan", "w"}, {"wans", J::array({{{"id", "w"}, {"address", "  "}}})}}, "9.9.9.9"},
      {"no match", {{"default_wan", "w9"}, {"wans", wans["wans"]}}, "9.9.9.9"},
      {"not a text", {{"default_wan", 2}, {"wans", wans["wans"]}}, "9.9.9.9"},
      {"no list", {{"default_wan", "w2"}}, "9.9.9.9"},
      {"not an object", J::array(), "9.9.9.9"},
  };
  for (auto const& c : cases) EXPECT_EQ(public_ip_from_wans(c.answer, "9.9.9.9"), c.want) << c.name;
}

}  // namespace

namespace {

namespace ss = veradazud_server::models::site_stats;
namespace bg = VeradAzud::background;

// The flush the background slot runs: the pending counts stored from the
// blocking pool.
boost::asio::awaitable<veradazud_types::Result<void>> flush_site_stats(std::shared_ptr<veradazud_db::DbConn> db,
                                                                       boost::asio::any_io_executor pool) {
  auto job = [db] { return ss::flush(*db); };
  (void)co_await veradazud_server::sync::run_blocking(pool, std::move(job));
  co_return veradazud_types::Result<void>{};
}

}  // namespace

TEST(SiteStatsPage, AStationsVisitShowsInTheWindowAfterTheNextFlush) {
  LogCafe t;
  t.sign_in_as("boss", rt::Admin{});
  // The window's summary opens the database file the data folders name.
  t.use_data_folders_at(t.dir.path());
  ASSERT_EQ(veradazud_server::models::app_paths::paths()->db_file, t.dir.path() / "db" / "veradazud.db");

  ss::set_config(true, true, true);
  (void)ss::flush(*t.cafe.db());  // what earlier tests left in memory
  ASSERT_TRUE(t.cafe.db()->get_conn()->execute("DELETE FROM site_visits"));
  bg::ShellPasses passes;
  passes.site_stats_flush = [db = t.cafe.db(), pool = t.cafe.runtimes().b.blocking().get_executor()] {
    return flush_site_stats(db, pool);
  };
  bg::start_catalogue(bg::shell_catalogue(std::move(passes)), false, bg::steady_clock(), t.cafe.io().get_executor());

  auto const today = ss::today();
  auto const summary = [&] {
    return t.cafe.call("get_site_stats_summary",
                       {{"query", {{"date_from", today}, {"date_to", today}, {"limit", 10}}}});
  };
  auto const before = summary();
  ASSERT_TRUE(before.ok) << before.value;
  EXPECT_EQ(before.value["total_hits"], 0);
  EXPECT_TRUE(before.value["top_domains"].empty());

  std::string const mac = "02:7a:00:00:00:21";
  auto st = t.cafe.station(mac, "seat-21", "6.0.0");
  ASSERT_TRUE(st) << st.error();
  veradazud_types::types::access_log::AccessConnectionBatchV2 batch;
  batch.generated_at = std::time(nullptr);
  batch.entries.push_back({batch.generated_at, "tcp", "93.184.216.34", 443, 50000, "News.Example.COM."});
  road::srv::Command sent{veradazud_types::types::client_server::command::AccessConnectionBatchV2{batch}};
  auto ask = (*st)->request(std::move(sent));
  auto answered = t.cafe.run(std::move(ask));
  ASSERT_TRUE(answered) << answered.error();
  ASSERT_TRUE(road::srv::response_ok(*answered));

  // Nothing here flushes: the slot does, 5 s after the last flush, so the
  // site shows within 5 s (the margin is for the counting beside the answer
  // and a slow build).
  road::Json shown;
  ASSERT_TRUE(eventually(
      [&] {
        auto const r = summary();
        if (!r.ok || r.value["top_domains"].empty()) return false;
        shown = r.value;
        return true;
      },
      6000ms));
  ASSERT_EQ(shown["top_domains"].size(), 1u) << shown;
  EXPECT_EQ(shown["top_domains"][0]["site_key"], "example.com");
  EXPECT_EQ(shown["top_domains"][0]["kind"], "Domain");
  EXPECT_EQ(shown["top_domains"][0]["hits"], 1);
  EXPECT_EQ(shown["top_domains"][0]["stations"], 1);
  EXPECT_EQ(shown["total_hits"], 1);
  EXPECT_EQ(shown["unique_domains"], 1);
  EXPECT_EQ(shown["unique_addresses"], 0);  // a named site is not counted by its address
  ASSERT_EQ(shown["top_stations"].size(), 1u);
  EXPECT_EQ(shown["top_stations"][0]["client_mac"], mac);
  ASSERT_EQ(shown["daily"].size(), 1u);
  EXPECT_EQ(shown["daily"][0]["day"], today);
  EXPECT_EQ(shown["daily"][0]["domain_hits"], 1);
  EXPECT_EQ(shown["oldest_day"], today);
  auto c = t.cafe.db()->get_conn();
  auto stored = c->query_text("SELECT site_key || ' ' || client_mac || ' ' || hits FROM site_visits");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, "example.com " + mac + " 1");
}

// The summary reads through a reader of its own on the file the data folders
// name: a writer's transaction under way neither blocks it nor shows in it,
// and a data folder without the database file gives the database's text.
TEST(SiteStatsPage, TheSummaryReadsTheCommittedFileOnItsOwn) {
  LogCafe t;
  t.sign_in_as("boss", rt::Admin{});
  t.use_data_folders_at(t.dir.path());
  road::Json const query = {{"date_from", "2026-03-01"}, {"date_to", "2026-03-31"}, {"limit", 10}};
  ASSERT_TRUE(t.cafe.db()->get_conn()->execute(
      "INSERT INTO site_visits (day, kind, site_key, client_mac, hits) VALUES "
      "('2026-03-02', 'domain', 'example.com', 'AA', 4)"));
  auto writer = veradazud_db::Connection::open((t.dir.path() / "db" / "veradazud.db").string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE((*writer)->execute("INSERT INTO site_visits (day, kind, site_key, client_mac, hits) VALUES "
                                 "('2026-03-03', 'domain', 'example.com', 'AA', 100)"));
  auto const during = t.cafe.call("get_site_stats_summary", {{"query", query}});
  ASSERT_TRUE(during.ok) << during.value;
  EXPECT_EQ(during.value["total_hits"], 4);
  ASSERT_TRUE((*writer)->execute("COMMIT"));
  auto const after = t.cafe.call("get_site_stats_summary", {{"query", query}});
  ASSERT_TRUE(after.ok) << after.value;
  EXPECT_EQ(after.value["total_hits"], 104);
  EXPECT_EQ(after.value["total_hits"],
            *t.cafe.db()->get_conn()->query_int64("SELECT SUM(hits) FROM site_visits"));

  t.use_data_folders_at(t.dir.path() / "elsewhere");
  auto const missing = t.cafe.call("get_site_stats_summary", {{"query", query}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "unable to open database file");
}
