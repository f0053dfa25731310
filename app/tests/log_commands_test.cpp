// The log pages' commands through the dispatcher on a real café: the station
// server on loopback with a simulated client PC, a database file and the
// access log's day files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "access_log_support.hpp"
#include "harness.hpp"
#include "commands/log_scope.hpp"
#include "commands/reports/logs.hpp"
#include "commands/reports/scope.hpp"
#include "road/road.hpp"
#include "veradazud_access_log_core/store.hpp"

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

struct LogCafe {
  TempDir dir;
  road::Road cafe{{dir.path(), true, 1000ms}};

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
