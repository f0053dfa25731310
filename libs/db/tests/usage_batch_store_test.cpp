// Usage batches as stations send them: final batches replace their session at
// their station, programs are trimmed and marked as the cafe's own, engine
// names take the menu's name, and a failing batch leaves nothing behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "money_test_db.hpp"
#include "veradazud_db/app_usage/queries.hpp"
#include "veradazud_db/usage/display_names.hpp"

namespace {

namespace q = veradazud_db::app_usage::queries;
namespace dn = veradazud_db::usage::display_names;
namespace cs = veradazud_types::types::client_server;
using money_test::TempDb;

cs::AppUsageEntryPayload entry(std::string name, std::string exec, std::uint64_t used, std::int64_t start = 1000,
                               std::int64_t end = 2000, std::string title = "") {
  cs::AppUsageEntryPayload e;
  e.app_name = std::move(name);
  e.app_exec = std::move(exec);
  e.app_title = std::move(title);
  e.used_time = used;
  e.run_time = used;
  e.start_time = start;
  e.end_time = end;
  return e;
}

cs::AppUsageBatchPayload batch(cs::AppUsageBatchKind kind, std::string mac, std::vector<cs::AppUsageEntryPayload> es,
                               std::string session = "run-1") {
  cs::AppUsageBatchPayload b;
  b.kind = kind;
  b.session_id = std::move(session);
  b.mac_address = std::move(mac);
  b.member_id = "m-1";
  b.generated_at = 1'700'000'123;
  b.entries = std::move(es);
  return b;
}

std::int64_t scalar(veradazud_db::Connection& c, std::string const& sql) {
  auto r = c.query_int64(sql);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r && *r ? **r : -1;
}

std::string text_of(veradazud_db::Connection& c, std::string const& sql) {
  auto r = c.query_text(sql);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r && *r ? **r : "<null>";
}

void add_menu_entry(veradazud_db::Connection& c, std::string const& id, std::string const& name,
                    std::string const& exe, std::string const& windows_path = "") {
  ASSERT_TRUE(c.exec("INSERT OR IGNORE INTO client_menu_categories (id, name) VALUES ('cat', 'Games')"));
  auto r = c.exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path, windows_path) "
                  "VALUES (?1, 'cat', ?2, ?3, NULLIF(?4, ''))",
                  id, name, exe, windows_path);
  ASSERT_TRUE(r) << r.error().message;
}

constexpr auto Delta = cs::AppUsageBatchKind::Delta;
constexpr auto Final = cs::AppUsageBatchKind::Final;

}  // namespace

TEST(UsageBatchStore, DeltasAddAndAFinalBatchReplacesItsSessionAtItsStationOnly) {
  TempDb t;
  auto c = t.conn();
  auto const game = entry("Game", "C:\\Games\\game.exe", 60);
  for (int i = 0; i < 2; ++i) {
    auto r = q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {game}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->inserted, 1u);
    EXPECT_EQ(r->created, i == 0 ? 1u : 0u);
  }
  ASSERT_TRUE(q::persist_app_usage_batch(*c, batch(Delta, "aa:02", {game})));
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage WHERE mac_address = 'aa:01'"), 2);
  auto fin = q::persist_app_usage_batch(*c, batch(Final, "aa:01", {game, entry("Other", "o.exe", 5)}));
  ASSERT_TRUE(fin) << fin.error();
  EXPECT_EQ(fin->inserted, 2u);
  EXPECT_EQ(fin->created, 1u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage WHERE mac_address = 'aa:01'"), 2);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage WHERE mac_address = 'aa:02'"), 1);
  // Every row carries the batch's own time, not the server's.
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage WHERE t <> 1700000123"), 0);
  // An empty final batch still clears the session at that station.
  auto empty = q::persist_app_usage_batch(*c, batch(Final, "aa:01", {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->inserted + empty->dropped + empty->created, 0u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage"), 1);
}

TEST(UsageBatchStore, OwnProgramsAreTrimmedAndMarkedIgnoredOthersAreNot) {
  struct Case {
    char const* name;
    char const* exec;
    char const* stored_name;
    int ignore;
  };
  Case const cases[] = {
      {" Windows Explorer ", " C:\\Windows\\explorer.exe ", "Windows Explorer", 1},
      {"VeradAzud Client", "C:\\Program Files\\VeradAzud\\VeradAzud-Client.exe", "VeradAzud Client", 1},
      {"Watcher", "C:/Program Files/VeradAzud/veradazud-watchdog.EXE", "Watcher", 1},
      {"Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder", "Finder", 1},
      {"WINDOWS EXPLORER", "shell.exe", "WINDOWS EXPLORER", 1},
      {"File manager", "explorer.exe", "File manager", 0},
      {"Game", "C:\\Games\\myexplorer.exe", "Game", 0},
  };
  TempDb t;
  auto c = t.conn();
  for (auto const& k : cases) {
    auto r = q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {entry(k.name, k.exec, 10)}));
    ASSERT_TRUE(r) << r.error();
    auto const got = text_of(*c, "SELECT app_name || '|' || \"ignore\" FROM apps ORDER BY created_at DESC, rowid DESC "
                                 "LIMIT 1");
    EXPECT_EQ(got, std::string(k.stored_name) + "|" + std::to_string(k.ignore)) << k.exec;
  }
  // The trimmed spelling finds the same program; another letter case is another one.
  auto again = q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {entry("Windows Explorer", "C:\\Windows\\explorer.exe", 1),
                                                                     entry("windows explorer", "C:\\Windows\\explorer.exe", 1)}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->created, 1u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage"), 9);
}

TEST(UsageBatchStore, TimesAreKeptAsReportedAndHugeCountsHeldAtTheSignedLimit) {
  TempDb t;
  auto c = t.conn();
  auto const huge = std::numeric_limits<std::uint64_t>::max();
  auto r = q::persist_app_usage_batch(
      *c, batch(Delta, "aa:01", {entry("Game", "g.exe", huge, -50, -10), entry("Game", "g.exe", 7, 500, 100)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text_of(*c, "SELECT group_concat(used_time || '/' || run_time || '/' || start_time || '/' || end_time, ' ') "
                        "FROM (SELECT * FROM app_usage ORDER BY id)"),
            "9223372036854775807/9223372036854775807/-50/-10 7/7/500/100");
}

TEST(UsageBatchStore, DroppedProgramsAreCountedAndNotStored) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {entry("Noise", "noise.exe", 1)})));
  ASSERT_TRUE(c->exec("UPDATE apps SET \"drop\" = 1 WHERE app_name = 'Noise'"));
  auto r = q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {entry("Noise", "noise.exe", 1), entry("Game", "g.exe", 2)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->inserted, 1u);
  EXPECT_EQ(r->dropped, 1u);
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage"), 2);
}

TEST(UsageBatchStore, AFailingInsertLeavesNothingOfTheBatchNotEvenTheFinalDeletion) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::persist_app_usage_batch(*c, batch(Delta, "aa:01", {entry("Old", "old.exe", 1)})));
  ASSERT_TRUE(c->execute("CREATE TRIGGER refuse_third BEFORE INSERT ON app_usage WHEN NEW.start_time = 333 "
                         "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
  auto r = q::persist_app_usage_batch(*c, batch(Final, "aa:01",
                                                {entry("A", "a.exe", 1, 111, 112), entry("B", "b.exe", 1, 222, 223),
                                                 entry("C", "c.exe", 1, 333, 334)}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("disk trouble"), std::string::npos) << r.error();
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(text_of(*c, "SELECT group_concat(app_name) FROM apps"), "Old");
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM app_usage"), 1);
}

TEST(UsageBatchStore, AnEngineNameTakesTheMenuNameOfItsFolderAndKeepsItLater) {
  TempDb t;
  auto c = t.conn();
  add_menu_entry(*c, "galaxy", "Galaxy Racer", "C:\\Games\\Galaxy\\GalaxyRacer.exe");
  add_menu_entry(*c, "hub", "Game Hub", "C:\\Games\\Hub.exe");
  auto r = q::persist_app_usage_batch(
      *c, batch(Delta, "aa:01",
                {entry("UnityPlayer", "C:\\Games\\Galaxy\\Engine\\Binaries\\Win64\\Galaxy-Win64-Shipping.exe", 30),
                 entry("Racer 2", "C:\\Games\\Galaxy\\r2.exe", 30)}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text_of(*c, "SELECT display_name FROM apps WHERE app_name = 'UnityPlayer'"), "Galaxy Racer");
  EXPECT_EQ(text_of(*c, "SELECT display_name FROM apps WHERE app_name = 'Racer 2'"), "<null>");
  // A stored program keeps its name whatever the menu says later.
  ASSERT_TRUE(c->exec("UPDATE client_menu_apps SET name = 'Renamed' WHERE id = 'galaxy'"));
  ASSERT_TRUE(q::persist_app_usage_batch(
      *c, batch(Delta, "aa:01", {entry("UnityPlayer", "C:\\Games\\Galaxy\\Engine\\Binaries\\Win64\\Galaxy-Win64-Shipping.exe", 1)})));
  EXPECT_EQ(text_of(*c, "SELECT display_name FROM apps WHERE app_name = 'UnityPlayer'"), "Galaxy Racer");
  // Another title of the same engine and executable takes the name already given.
  ASSERT_TRUE(q::persist_app_usage_batch(
      *c, batch(Delta, "aa:01",
                {entry("UnityPlayer", "C:\\Games\\Galaxy\\Engine\\Binaries\\Win64\\Galaxy-Win64-Shipping.exe", 1, 1, 2,
                       "Loading")})));
  EXPECT_EQ(scalar(*c, "SELECT COUNT(*) FROM apps WHERE display_name = 'Galaxy Racer'"), 2);
}

TEST(UsageDisplayNames, VendorNamesAndUsableTitles) {
  struct Case {
    char const* name;
    bool vendor;
  };
  Case const cases[] = {{"Unreal Engine 4.27", true}, {"UnityPlayer", true}, {"UE4Game v1.2", true},
                        {"Nexon Launcher", true},     {"Joygame", true},     {"Cry Engine", true},
                        {"Unity 2021.3f1", false},    {"4.27", false},       {"Racer 2", false},
                        {"v", false},                 {"", false}};
  for (auto const& k : cases) EXPECT_EQ(dn::is_vendor_name(k.name), k.vendor) << k.name;
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  EXPECT_EQ(dn::usable_title("  " + eighty + " "), eighty);
  EXPECT_FALSE(dn::usable_title(eighty + "é"));
  EXPECT_FALSE(dn::usable_title("   "));
  EXPECT_FALSE(dn::usable_title("Unreal Engine 5"));
}

TEST(UsageDisplayNames, MenuNamesByFileBeforeTitleBeforeFolder) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute("DELETE FROM client_menu_apps"));  // the seeded menu
  add_menu_entry(*c, "galaxy", "Galaxy Racer", "C:\\Games\\Galaxy\\GalaxyRacer.exe");
  add_menu_entry(*c, "hub", "Game Hub", "C:\\Games\\Hub.exe");
  add_menu_entry(*c, "other", "  Other X ", "c:\\other\\X.exe");
  add_menu_entry(*c, "store", "Store game", "steam://run/123", "game.exe");
  add_menu_entry(*c, "root", "Root game", "C:\\game.exe");
  add_menu_entry(*c, "blank", "   ", "C:\\Games\\Blank\\b.exe");
  auto paths = dn::menu_paths(*c);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->size(), 4u);
  struct Case {
    char const* exec;
    char const* title;
    char const* expected;
  };
  Case const cases[] = {
      {"C:\\Games\\Galaxy\\Engine\\Binaries\\Win64\\Galaxy-Win64-Shipping.exe", "", "Galaxy Racer"},
      {"C:\\Games\\Galaxy\\Engine\\Binaries\\Win64\\Galaxy-Win64-Shipping.exe", "Galaxy Racer: Night", "Galaxy Racer: Night"},
      {"D:\\Games\\X\\x.EXE", "", "Other X"},
      {"C:\\Games\\Else\\e.exe", "", "Game Hub"},
      {"C:\\Elsewhere\\e.exe", "", ""},
      {"game2.exe", "", ""},
  };
  for (auto const& k : cases) {
    auto r = dn::display_name_for_new_app(*c, "UnityPlayer", k.exec, k.title);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->value_or(""), k.expected) << k.exec;
  }
  auto own = dn::display_name_for_new_app(*c, "Galaxy Racer", "C:\\Games\\Galaxy\\GalaxyRacer.exe", "");
  ASSERT_TRUE(own);
  EXPECT_FALSE(*own);
}

TEST(UsageDisplayNames, TheStartUpRefreshNamesGroupsByTheirMostUsedTitle) {
  TempDb t;
  auto c = t.conn();
  // Nothing to name: nothing is read of the menu (a missing menu table would fail).
  ASSERT_TRUE(c->execute("ALTER TABLE client_menu_apps RENAME TO client_menu_apps_away"));
  auto none = dn::refresh_app_display_names(*c);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(c->execute("ALTER TABLE client_menu_apps_away RENAME TO client_menu_apps"));
  ASSERT_TRUE(c->execute(
      "INSERT INTO apps (id, app_name, app_exec, app_title) VALUES "
      "('a1', 'Unreal Engine 4', 'D:\\x\\shipping.exe', 'Menu'), "
      "('a2', 'Unreal Engine 4', 'D:\\x\\shipping.exe', 'Night Drive'), "
      "('a3', 'Notepad', 'notepad.exe', 'Night Drive'), "
      "('a4', 'UE5Game', 'e.exe', 'UE5Game')"));
  ASSERT_TRUE(c->execute(
      "INSERT INTO app_usage (session_id, mac_address, app_id, used_time, start_time, end_time) VALUES "
      "('s', 'm', 'a1', 10, 0, 1), ('s', 'm', 'a2', 500, 0, 1)"));
  auto named = dn::refresh_app_display_names(*c);
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, 2u);
  EXPECT_EQ(text_of(*c, "SELECT group_concat(id || '=' || COALESCE(display_name, '-'), ',') FROM "
                        "(SELECT * FROM apps ORDER BY id)"),
            "a1=Night Drive,a2=Night Drive,a3=-,a4=-");
}
