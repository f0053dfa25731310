// The database upkeep commands through the dispatcher on a real database
// file: who may run them, the files they make and delete, and the job rows.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "commands/maintenance/maintenance_jobs.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/connection.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace fs = std::filesystem;

namespace {

// A MoneyApp whose backups go to a folder of its own home.
struct UpkeepApp : MoneyApp {
  // Writes the folder setting with blanks around it, so the tests that compare results with
  // `backups` also show that the setting is trimmed when read. The folder is named here but not
  // created, and the access test relies on that.
  UpkeepApp() {
    backups = home.root() / "backups-here";
    auto c = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", "  " + backups.string() + " "));
  }
  // Takes `app.mu` for the whole count, so call it without holding that lock. The comparison adds
  // 0 or 1 per event, giving the number of events with exactly this name since the app was made.
  std::size_t events_named(std::string const& name) {
    std::lock_guard lk(app.mu);
    std::size_t n = 0;
    for (auto const& e : app.events) n += e.name == name;
    return n;
  }
  // The folder without the blanks that the stored setting has.
  fs::path backups;
};

// A command added here that has required arguments also needs a branch in `args_for`, because bad
// arguments can be answered before the access check and would hide the refusal this list is used
// to test.
char const* const ALL_COMMANDS[] = {
    "create_database_backup",       "create_database_dump",      "list_database_backups",
    "list_backup_jobs",             "delete_database_backup",    "run_database_vacuum",
    "run_database_analyze",         "run_database_optimize",     "run_database_quick_check",
    "run_database_integrity_check", "run_database_logs_cleanup", "run_database_wal_checkpoint",
    "get_db_maintenance_health",    "get_maintenance_config",    "save_maintenance_config",
    "restore_database_backup",      "restart_for_restore"};

// Gives well-formed arguments, so that access is the one reason left for refusing the call. The
// paths need not exist, as the refusal comes before they matter. A name without a branch gets an
// empty object.
Json args_for(std::string const& name) {
  if (name == "create_database_dump") return {{"gzip", true}};
  if (name == "delete_database_backup" || name == "restore_database_backup") return {{"request", {{"filePath", "/nowhere/veradazud-x.db"}}}};
  if (name == "run_database_wal_checkpoint") return {{"request", {{"mode", "passive"}}}};
  if (name == "save_maintenance_config")
    return {{"config",
             {{"maintenance_enabled", true}, {"maintenance_frequency", "daily"}, {"maintenance_hour", 1},
              {"backup_enabled", true}, {"backup_frequency", "daily"}, {"backup_hour", 1}, {"backup_retention", 3},
              {"backup_directory", ""}, {"logs_retention_days", 30}}}};
  return Json::object();
}

// Goes through the list twice, first with nobody signed in and then with an ordinary cashier,
// expecting a different error each time. The checks at the end show that the refused calls left no
// trace.
TEST(MaintenanceCommands, EveryCommandNeedsAnAdministrator) {
  UpkeepApp m;
  auto const clerk = m.add_cashier("clerk", rt::Default{});
  for (auto const* name : ALL_COMMANDS) EXPECT_EQ(m.call(name, args_for(name)), "cashierRequired") << name;
  m.sign_in(clerk);
  for (auto const* name : ALL_COMMANDS) EXPECT_EQ(m.call(name, args_for(name)), "adminRequired") << name;
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs"), 0);
  // The folder setting is left out of the count because the fixture wrote it itself; any other
  // `db.` key would come from a refused command.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'db.%' AND key != 'db.backup.directory'"), 0);
  EXPECT_FALSE(fs::exists(m.backups));
}

TEST(MaintenanceCommands, BackupDumpListAndDelete) {
  UpkeepApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);

  // `call` reports success through this flag. Without the flag a refusal is still visible, since
  // its answer is the error text in place of the result.
  bool ok = false;
  auto const backup = m.call("create_database_backup", Json::object(), &ok);
  ASSERT_TRUE(ok) << backup;
  EXPECT_EQ(backup["trigger"], "manual");
  EXPECT_EQ(backup["is_dump"], false);
  ASSERT_TRUE(backup["job_id"].is_number_integer());
  // Holds although the stored setting has blanks around the path.
  EXPECT_EQ(fs::path(backup["file_path"].get<std::string>()).parent_path(), m.backups);
  EXPECT_EQ(m.events_named("maintenance_backup_completed"), 1u);

  auto const jobs = m.call("list_backup_jobs");
  ASSERT_EQ(jobs.size(), 1u);
  // The id in the command's answer is the key of the job row, which ties the file, the row and the
  // later listing together.
  EXPECT_EQ(jobs[0]["id"], backup["job_id"]);
  EXPECT_EQ(jobs[0]["kind"], "backup");
  EXPECT_EQ(jobs[0]["status"], "success");
  EXPECT_EQ(jobs[0]["cashier_id"], boss);
  EXPECT_EQ(jobs[0]["file_path"], backup["file_path"]);
  EXPECT_EQ(jobs[0]["size_bytes"], backup["size_bytes"]);
  // A backup asked for by hand stamps the last run too, not just a scheduled one.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'db.backup.last_run_ts'"), 1);

  EXPECT_NE(m.call("create_database_dump", Json::object()), Json());  // "gzip" is required
  auto const dump = m.call("create_database_dump", {{"gzip", false}}, &ok);
  ASSERT_TRUE(ok) << dump;
  EXPECT_EQ(dump["is_dump"], true);
  EXPECT_TRUE(dump["file_name"].get<std::string>().ends_with("-dump.sql"));
  // A dump publishes the same event as a backup, so the count goes from 1 to 2.
  EXPECT_EQ(m.events_named("maintenance_backup_completed"), 2u);

  auto const listed = m.call("list_database_backups");
  ASSERT_EQ(listed.size(), 2u);
  for (auto const& f : listed) {
    // The listing takes job ids from the backup's row; the dump is listed with a null id.
    if (f["is_dump"] == true) EXPECT_TRUE(f["job_id"].is_null());
    else EXPECT_EQ(f["job_id"], backup["job_id"]);
  }

  // Path rules and the folder proof; nothing is deleted by a refused call.
  std::string const long_path(4097, 'a');
  // The sibling's name begins with the managed folder's name, so comparing the paths as plain text
  // prefixes would accept it. The file in it exists and is named like a backup, which leaves its
  // folder as the reason for the refusal.
  fs::create_directories(m.home.root() / "backups-here-2");
  std::ofstream(m.home.root() / "backups-here-2" / "veradazud-1-manual.db") << "x";
  // A `std::string` and not a C string, since one of the paths holds a NUL character.
  struct Case {
    std::string path;
    char const* error;
  };
  // The path with `..` leads back into the managed folder and is refused all the same: the `..`
  // itself is the offence, not where it ends up. For the NUL case the length 8 is given (six
  // characters, the NUL, one more), or the text would end at `/tmp/a`. A file that is not there
  // gets the same error as one outside the folder.
  Case const refused[] = {
      {"   ", "backupPathEmpty"},
      {long_path, "backupPathTooLong"},
      {(m.backups / ".." / "backups-here" / "x.db").string(), "backupPathInvalid"},
      {std::string("/tmp/a\0b", 8), "backupPathInvalid"},
      {(m.backups / "veradazud-missing.db").string(), "backupOutsideManagedDirectory"},
      {(m.home.root() / "backups-here-2" / "veradazud-1-manual.db").string(), "backupOutsideManagedDirectory"},
      {(m.home.root() / "veradazud.db").string(), "backupOutsideManagedDirectory"},
  };
  for (auto const& k : refused)
    EXPECT_EQ(m.call("delete_database_backup", {{"request", {{"filePath", k.path}}}}), k.error) << k.path;

  // With the folder setting naming the data folder itself, the live file is
  // still no backup.
  {
    // The live file now lies in the managed folder, so the folder rule alone no longer protects
    // it.
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", m.home.root().string()));
  }
  for (auto const* name : {"veradazud.db", "veradazud.db-wal", "veradazud.db-shm"}) {
    // Append mode creates a file that is not there and leaves the contents of an existing one
    // alone. The file has to exist, because a path to nothing is refused with the same error and
    // the check would prove nothing.
    std::ofstream(m.home.root() / name, std::ios::app) << "";
    // A single value in braces becomes a one-element JSON array, so the request is sent by
    // position here and not as an object with `filePath`. The accepted delete further down uses
    // the same form.
    EXPECT_EQ(m.call("delete_database_backup", {{"request", {(m.home.root() / name).string()}}}),
              "backupOutsideManagedDirectory")
        << name;
  }
  EXPECT_TRUE(fs::exists(m.home.root() / "veradazud.db"));
  {
    auto c = m.state->db->get_conn();
    // The setting must name the backup folder again, otherwise the dump deleted below would itself
    // lie outside the managed folder.
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", m.backups.string()));
  }
  // None of the refused calls above announced a deletion.
  EXPECT_EQ(m.events_named("maintenance_backup_deleted"), 0u);
  EXPECT_EQ(m.call("delete_database_backup", {{"request", {dump["file_path"]}}}), Json());
  EXPECT_EQ(m.events_named("maintenance_backup_deleted"), 1u);
  EXPECT_FALSE(fs::exists(dump["file_path"].get<std::string>()));
  // Two files were listed before; the backup stays when the dump goes.
  EXPECT_EQ(m.call("list_database_backups").size(), 1u);
}

// Runs the upkeep commands one after another as an administrator, then compares the journal with
// what was run. The health report comes last, as it reads the results of the earlier jobs.
TEST(MaintenanceCommands, UpkeepJobsAreJournalledAndHealthWritesNoRow) {
  UpkeepApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  bool ok = false;
  auto const vacuum = m.call("run_database_vacuum", Json::object(), &ok);
  ASSERT_TRUE(ok) << vacuum;
  EXPECT_TRUE(vacuum.contains("freed_bytes"));
  EXPECT_EQ(m.events_named("maintenance_vacuum_completed"), 1u);
  EXPECT_EQ(m.call("run_database_analyze"), Json());
  EXPECT_EQ(m.call("run_database_optimize"), Json());
  auto const quick = m.call("run_database_quick_check");
  EXPECT_EQ(quick["ok"], true);
  EXPECT_EQ(quick["messages"], Json::array());
  EXPECT_EQ(m.call("run_database_integrity_check")["ok"], true);
  auto const cleanup = m.call("run_database_logs_cleanup");
  // No retention is stored in this test, so the cleanup works with the default of 180 days.
  EXPECT_EQ(cleanup["retention_days"], 180);
  auto const wal = m.call("run_database_wal_checkpoint", {{"request", {{"mode", "truncate"}}}}, &ok);
  ASSERT_TRUE(ok) << wal;
  EXPECT_EQ(wal["mode"], "truncate");
  EXPECT_EQ(m.call("run_database_wal_checkpoint", {{"request", {"full"}}})["mode"], "full");
  // The mode is matched by case, and neither it nor the request may be left out. These three calls
  // add no job row: the journal below has two checkpoints, the accepted `truncate` and `full`.
  for (Json bad : {Json{{"request", {{"mode", "TRUNCATE"}}}}, Json{{"request", Json::object()}}, Json::object()}) {
    m.call("run_database_wal_checkpoint", bad, &ok);
    EXPECT_FALSE(ok) << bad;
  }

  auto const jobs = m.call("list_backup_jobs");
  std::vector<std::string> kinds;
  for (auto const& j : jobs) {
    kinds.push_back(j["kind"]);
    EXPECT_EQ(j["status"], "success") << j;
    EXPECT_EQ(j["cashier_id"], boss);
  }
  // Sorted so that the comparison does not depend on the order in which the jobs are listed.
  std::sort(kinds.begin(), kinds.end());
  // Eight rows for eight accepted commands. The quick check and the full check share the kind
  // `integrity`, which is why it appears twice.
  EXPECT_EQ(kinds, (std::vector<std::string>{"analyze", "integrity", "integrity", "logs_cleanup", "optimize",
                                             "vacuum", "wal_checkpoint", "wal_checkpoint"}));

  auto const before = m.count("SELECT COUNT(*) FROM backup_jobs");
  auto const health = m.call("get_db_maintenance_health", Json::object(), &ok);
  ASSERT_TRUE(ok) << health;
  // Pins the number of fields in the report, so adding or dropping one has to be matched here.
  EXPECT_EQ(health.size(), 21u);
  EXPECT_EQ(health["backup_directory"], m.backups.string());
  // No backup was made in this test, hence a count of 0 and a null time, while the integrity,
  // vacuum and cleanup fields are filled from the jobs above.
  EXPECT_EQ(health["backup_count"], 0);
  EXPECT_TRUE(health["last_backup_ts"].is_null());
  EXPECT_EQ(health["last_integrity_ok"], true);
  EXPECT_TRUE(health["last_vacuum_ts"].is_number_integer());
  EXPECT_TRUE(health["last_logs_cleanup_ts"].is_number_integer());
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs"), before);
  // The folder exists by now even without a backup in it, unlike after the refused calls of the
  // access test.
  EXPECT_TRUE(fs::is_directory(m.backups));
}

}  // namespace

namespace {

// A record that is accepted although three of its numbers lie outside their ranges: the save
// stores hour 24 as 23, retention 400 as 365 and 1 day of logs as 7. The folder is passed in
// because the tests vary it.
Json config_json(std::string dir) {
  return {{"maintenance_enabled", false}, {"maintenance_frequency", "daily"}, {"maintenance_hour", 24},
          {"backup_enabled", true},       {"backup_frequency", "monthly"},    {"backup_hour", 2},
          {"backup_retention", 400},      {"backup_directory", std::move(dir)}, {"logs_retention_days", 1}};
}

// Reads the raw text from the settings table, past any clamping done on loading. A failed read and
// a key that is not there both give `<absent>`.
std::string stored(MoneyApp& m, char const* key) {
  auto c = m.state->db->get_conn();
  auto v = veradazud_db::app_settings::get(*c, key);
  return v && *v ? **v : "<absent>";
}

TEST(MaintenanceCommands, ConfigLoadsDefaultsAndSavesAllOrNothing) {
  // The plain app and not `UpkeepApp`, whose constructor stores a folder: the defaults and the
  // count of zero `db.` keys below need a table without such keys.
  MoneyApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const dir = (m.home.root() / "bk").string();

  // Bad records are refused before the access check.
  Json missing = config_json(dir);
  // Four records, each with one flaw: a field left out, an hour of 256, a negative count and an
  // unknown word. Note the two kinds of bad hour: 24 is accepted and clamped, 256 is refused as an
  // argument.
  missing.erase("backup_hour");
  Json hour256 = config_json(dir);
  hour256["backup_hour"] = 256;
  Json negative = config_json(dir);
  negative["backup_retention"] = -1;
  Json unknown = config_json(dir);
  unknown["backup_frequency"] = "hourly";
  for (auto const& bad : {missing, hour256, negative, unknown}) {
    // Nobody is signed in yet. Were access checked first, the answer would be `cashierRequired`,
    // which the well-formed record gets right after the loop.
    auto const answer = m.call("save_maintenance_config", {{"config", bad}});
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with("invalid args `config` for command `save_maintenance_config`"))
        << answer;
  }
  EXPECT_EQ(m.call("save_maintenance_config", {{"config", config_json(dir)}}), "cashierRequired");

  m.sign_in(boss);
  // With no key stored, every value in this answer is a default.
  auto const defaults = m.call("get_maintenance_config");
  EXPECT_EQ(defaults["maintenance_enabled"], true);
  EXPECT_EQ(defaults["maintenance_frequency"], "weekly");
  EXPECT_EQ(defaults["maintenance_hour"], 4);
  EXPECT_EQ(defaults["backup_retention"], 14);
  EXPECT_EQ(defaults["logs_retention_days"], 180);
  EXPECT_EQ(defaults["backup_directory"], VeradAzud::maintenance::default_backup_dir().string());

  // A relative folder changes nothing, not even the other keys.
  EXPECT_EQ(m.call("save_maintenance_config", {{"config", config_json("relative/bk")}}), "backupDirectoryNotAbsolute");
  EXPECT_EQ(stored(m, "db.maintenance.enabled"), "<absent>");
  // The other fields of the refused record were acceptable, so a save that wrote key by key before
  // looking at the folder would leave rows here.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'db.%'"), 0);

  auto const saved = m.call("save_maintenance_config", {{"config", config_json("  " + dir + " ")}});
  // The answer repeats the record with its blanks and its hour of 24, while the table holds the
  // trimmed and clamped values. A caller that wants the effective values has to load them again.
  EXPECT_EQ(saved, config_json("  " + dir + " "));  // as received
  EXPECT_EQ(stored(m, "db.maintenance.hour"), "23");
  EXPECT_EQ(stored(m, "db.backup.retention"), "365");
  EXPECT_EQ(stored(m, "db.logs.retention_days"), "7");
  EXPECT_EQ(stored(m, "db.backup.directory"), dir);
  {
    std::lock_guard lk(m.app.mu);
    // Stops the test here if there is no event, since `back()` on an empty container is undefined.
    ASSERT_FALSE(m.app.events.empty());
    EXPECT_EQ(m.app.events.back().name, "maintenance_config_updated");
  }
  auto const loaded = m.call("get_maintenance_config");
  EXPECT_EQ(loaded["maintenance_enabled"], false);
  EXPECT_EQ(loaded["maintenance_frequency"], "daily");
  EXPECT_EQ(loaded["backup_frequency"], "monthly");
  EXPECT_EQ(loaded["maintenance_hour"], 23);
  EXPECT_EQ(loaded["backup_directory"], dir);

  // Stored texts outside the ranges load clamped; odd words load as defaults.
  {
    auto c = m.state->db->get_conn();
    namespace st = veradazud_db::app_settings;
    // Numbers and non-numbers part ways: `-5` is a number and is raised to 0, whereas `x` is none
    // and gives the default hour 4. Likewise 0 copies become 1 and 99999 days become 3650.
    // `Monthly` with a capital is not the word `monthly` that the save stored, so it loads as
    // `weekly`.
    ASSERT_TRUE(st::set(*c, "db.backup.hour", "-5"));
    ASSERT_TRUE(st::set(*c, "db.maintenance.hour", "x"));
    ASSERT_TRUE(st::set(*c, "db.backup.retention", "0"));
    ASSERT_TRUE(st::set(*c, "db.logs.retention_days", "99999"));
    ASSERT_TRUE(st::set(*c, "db.backup.frequency", "Monthly"));
    ASSERT_TRUE(st::set(*c, "db.backup.enabled", "True"));
    ASSERT_TRUE(st::set(*c, "db.maintenance.enabled", "TRUE"));
  }
  auto const odd = m.call("get_maintenance_config");
  EXPECT_EQ(odd["backup_hour"], 0);
  EXPECT_EQ(odd["maintenance_hour"], 4);
  EXPECT_EQ(odd["backup_retention"], 1);
  EXPECT_EQ(odd["logs_retention_days"], 3650);
  EXPECT_EQ(odd["backup_frequency"], "weekly");
  EXPECT_EQ(odd["backup_enabled"], false);
  EXPECT_EQ(odd["maintenance_enabled"], true);

  // A blank folder removes the override.
  EXPECT_TRUE(m.call("save_maintenance_config", {{"config", config_json("   ")}}).is_object());
  // The key itself is deleted and not stored as an empty text, which leaves the folder as it was
  // before any save.
  EXPECT_EQ(stored(m, "db.backup.directory"), "<absent>");
}

}  // namespace

#include "veradazud_db/backup.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

// Opens the file by its path and not through the app's handle, so that a backup, a safety copy and
// the swapped database can each be asked what they hold.
std::string setting_in(std::string const& file, char const* key) {
  auto c = veradazud_db::Connection::open(file);
  EXPECT_TRUE(c);
  auto v = veradazud_db::app_settings::get(**c, key);
  return v && *v ? **v : "<absent>";
}

// A restore takes only a database of this system: an empty file and another
// program's valid database are refused by name before anything is copied,
// staged or journalled, as random bytes already were.
TEST(MaintenanceCommands, RestoreRefusesAnEmptyOrForeignFileAndStagesNothing) {
  UpkeepApp m;
  // Points the app's paths at this test's home before the live path is asked for on the next line.
  veradazud_server::models::app_paths::init(m.home.root(), {});
  auto const live = VeradAzud::maintenance::db_path_from_app().string();
  fs::create_directories(m.backups);
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  auto const foreign = m.backups / "veradazud-20240102-000000-manual.db";
  {
    // A valid SQLite file, so it passes as a database and can be refused for its contents alone:
    // it has no `app_settings` table.
    auto c = veradazud_db::Connection::open(foreign.string());
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT)"));
  }
  struct Case {
    char const* what;
    fs::path file;
    // Creates the file just before its case runs. The foreign database already exists by then, so
    // its step is empty.
    std::function<void()> make;
    char const* error_start;
  };
  Case const cases[] = {
      {"an empty file", m.backups / "veradazud-20240101-000000-manual.db",
       [&] { std::ofstream(m.backups / "veradazud-20240101-000000-manual.db"); },
       "dbIntegrityFailed:the file is empty"},
      {"another program's database", foreign, [] {},
       "dbIntegrityFailed:not a database of this system (no table app_settings)"},
      {"random bytes", m.backups / "veradazud-20240103-000000-manual.db",
       [&] { std::ofstream(m.backups / "veradazud-20240103-000000-manual.db") << std::string(4096, 'G'); }, "db"},
  };
  // Counted with the foreign database in place and before the loop adds its two files. Hence the
  // `+ 2` at the end; a safety copy would push the count higher.
  auto const files_before = std::distance(fs::directory_iterator(m.backups), fs::directory_iterator());
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Starts as true so that the refusal has to set it to false.
    bool ok = true;
    auto const answer = m.call("restore_database_backup", {{"request", {{"filePath", c.file.string()}}}}, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(answer.is_string()) << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.error_start)) << answer;
    EXPECT_FALSE(fs::exists(live + ".pending-restore"));
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs"), 0);
  }
  // No safety copy was made for any of them.
  EXPECT_EQ(std::distance(fs::directory_iterator(m.backups), fs::directory_iterator()), files_before + 2);
}

// Two restores sent together make two safety copies and two rows; backups in
// one second never replace each other's file.
TEST(MaintenanceCommands, CopiesMadeInOneSecondEachKeepTheirOwnFile) {
  UpkeepApp m;
  veradazud_server::models::app_paths::init(m.home.root(), {});
  auto const live = VeradAzud::maintenance::db_path_from_app().string();
  fs::create_directories(fs::path(live).parent_path());
  {
    auto db = veradazud_db::DbConn::open(live);
    ASSERT_TRUE(db);
    auto c = (*db)->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    // The fixture stored the folder in the database it opened first. This one is new, so the
    // setting must be written again before the app's handle is switched to it.
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", m.backups.string()));
    m.state->db = *db;
  }
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  auto const chosen = m.call("create_database_backup")["file_path"].get<std::string>();

  std::vector<std::future<Json>> restores;
  // `std::launch::async` is needed to have the two restores overlap; a deferred call would run
  // inside `get()`, one after the other. The captured references stay valid because the futures
  // are waited for before `m` and `chosen` go away.
  for (int i = 0; i < 2; ++i)
    restores.push_back(std::async(std::launch::async, [&] {
      return m.call("restore_database_backup", {{"request", {{"filePath", chosen}}}});
    }));
  // Equal paths collapse in a set, so a size of 2 proves that the copies have different names.
  std::set<std::string> safety;
  for (auto& r : restores) {
    auto const answer = r.get();
    ASSERT_TRUE(answer.is_object()) << answer;
    safety.insert(answer["safetyBackupPath"].get<std::string>());
  }
  EXPECT_EQ(safety.size(), 2u);
  for (auto const& p : safety) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'restore'"), 2);

  std::set<std::string> backups;
  for (int i = 0; i < 3; ++i) backups.insert(m.call("create_database_backup")["file_path"].get<std::string>());
  EXPECT_EQ(backups.size(), 3u);
  std::size_t listed = 0;
  for (auto const& b : m.call("list_database_backups"))
    listed += backups.contains(b["file_path"].get<std::string>()) || safety.contains(b["file_path"].get<std::string>());
  // Three backups and two safety copies. The `chosen` backup is in neither set and is not counted.
  EXPECT_EQ(listed, 5u);
  for (auto const& b : backups) EXPECT_TRUE(fs::exists(b)) << b;
}

// Follows one setting, `test.mark`, through the restore. It is `before` in the chosen backup,
// `after` in the safety copy made at staging, and `latest` in the live file when the swap happens,
// so reading it tells which state a file holds.
TEST(MaintenanceCommands, RestoreStagesTheChosenCopyAndTheNextStartSwapsItIn) {
  UpkeepApp m;
  veradazud_server::models::app_paths::init(m.home.root(), {});
  // The handle on the data folders' database file, where a restore stages.
  auto const live = VeradAzud::maintenance::db_path_from_app().string();
  ASSERT_TRUE(live.starts_with(m.home.root().string())) << live;
  fs::create_directories(fs::path(live).parent_path());
  {
    auto db = veradazud_db::DbConn::open(live);
    ASSERT_TRUE(db);
    auto c = (*db)->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", m.backups.string()));
    m.state->db = *db;
  }
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  // The `ASSERT` inside leaves the lambda and not the test.
  auto set_mark = [&](char const* v) {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "test.mark", v));
  };
  set_mark("before");
  auto const chosen = m.call("create_database_backup");
  auto const chosen_path = chosen["file_path"].get<std::string>();
  set_mark("after");

  // Refused: a dump, a file SQLite cannot read; nothing is staged.
  auto const dump = m.call("create_database_dump", {{"gzip", true}});
  // The dump lies in the managed folder and was made by the app, yet it is SQL text and not a
  // database file, so it gets an error of its own.
  EXPECT_EQ(m.call("restore_database_backup", {{"request", {{"filePath", dump["file_path"]}}}}), "backupIsSqlDump");
  std::ofstream(m.backups / "veradazud-20240101-000000-manual.db") << "not a database at all, not even close......";
  auto const junk = m.call("restore_database_backup",
                           {{"request", {(m.backups / "veradazud-20240101-000000-manual.db").string()}}});
  ASSERT_TRUE(junk.is_string());
  EXPECT_TRUE(junk.get<std::string>().starts_with("db")) << junk;
  EXPECT_FALSE(fs::exists(live + ".pending-restore"));
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'restore'"), 0);

  bool ok = false;
  auto const staged = m.call("restore_database_backup", {{"request", {{"filePath", chosen_path}}}}, &ok);
  ASSERT_TRUE(ok) << staged;
  EXPECT_EQ(staged["staged"], true);
  EXPECT_EQ(staged["restartRequired"], true);
  auto const safety = staged["safetyBackupPath"].get<std::string>();
  EXPECT_NE(safety, chosen_path);  // the safety copy never replaces the chosen file
  // Staging must leave the chosen backup as it was and save the current state separately, so the
  // two files differ in the mark.
  EXPECT_EQ(setting_in(chosen_path, "test.mark"), "before");
  EXPECT_EQ(setting_in(safety, "test.mark"), "after");
  {
    std::lock_guard lk(m.app.mu);
    ASSERT_EQ(m.app.events.back().name, "maintenance_restore_staged");
    // The event carries the same record as the answer, as JSON text.
    EXPECT_EQ(Json::parse(m.app.events.back().payload), staged);
  }
  auto const rows = m.call("list_backup_jobs");
  // The newest job comes first in the list.
  ASSERT_EQ(rows[0]["kind"], "restore");
  EXPECT_EQ(rows[0]["status"], "success");
  EXPECT_EQ(rows[0]["file_path"], chosen_path);
  // `meta_json` is JSON kept as text inside the JSON answer, so it is parsed a second time.
  EXPECT_EQ(Json::parse(rows[0]["meta_json"].get<std::string>()), Json({{"safety_backup", safety}}));
  EXPECT_TRUE(fs::exists(live + ".pending-restore"));

  // Rows committed after the staging, then the server ends and starts.
  set_mark("latest");
  // Lets go of the app's handle on the live file before the swap, as the end of the server would.
  m.state->db.reset();
  auto const done = veradazud_db::backup::finalize_pending_restore(live);
  // Two things are checked: the call did not fail, and it reports that there was a restore to
  // finish.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(setting_in(live, "test.mark"), "before");
  // The mark `latest` was written after the staging, so the safety copy does not have it. The
  // replaced live file is kept as `.pre-restore`, and that is where those last rows can still be
  // found.
  EXPECT_EQ(setting_in(live + ".pre-restore", "test.mark"), "latest");

  // The restart: answered at once, then the exit routine and a new start.
  m.state->db = *veradazud_db::DbConn::open(live);
  EXPECT_EQ(m.call("restart_for_restore"), Json());
  // The command answers before the restart has happened, so this looks up to 300 times, 10 ms
  // apart, about 3 seconds. The lock is released before the sleep, or the restarting thread could
  // not get at the counter.
  for (int i = 0; i < 300; ++i) {
    {
      std::lock_guard lk(m.app.mu);
      if (m.app.restarts > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lk(m.app.mu);
  EXPECT_EQ(m.app.restarts, 1);
}

}  // namespace

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "scheduler/maintenance_cycle.hpp"
#include "runtime.hpp"

namespace {

// Runs the cycle with both halves, with the backup alone and with the upkeep alone, and checks
// that a half that was not due leaves neither a job row nor its time stamp.
TEST(MaintenanceCycle, RunsWhatIsDueWithTheAutoTrigger) {
  struct Case {
    bool backup, upkeep;
    std::int64_t backups, vacuums;
    bool backup_stamp, upkeep_stamp;
  };
  Case const cases[] = {
      {true, true, 1, 1, true, true},
      {true, false, 1, 0, true, false},
      {false, true, 0, 1, false, true},
  };
  for (auto const& k : cases) {
    // A new app for each case, so the counts and stamps start from nothing.
    UpkeepApp m;
    // A bin entry past the 30-day retention and a fresh one: the upkeep
    // sequence purges only the old one.
    {
      auto c = m.state->db->get_conn();
      // The old entry was deleted 31 days ago, one day past the limit. It stays in the case
      // without upkeep, which shows that the backup half does not purge.
      ASSERT_TRUE(c->execute_batch(
          "INSERT INTO recycle_bin (kind, original_id, snapshot_json, deleted_at) VALUES "
          "('log', 1, '{}', strftime('%s','now') - 31 * 86400), ('log', 2, '{}', strftime('%s','now'));"));
    }
    auto run = VeradAzud::maintenance::run_scheduled_cycle(m.app, m.state->db, k.backup, k.upkeep);
    // The cycle is a coroutine and is driven by the runtime's executor. `get()` blocks until it
    // has finished and rethrows what it threw, so the counts below see the final state.
    boost::asio::co_spawn(VeradAzud::runtime_a().executor(), std::move(run), boost::asio::use_future).get();
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'backup' AND status = 'success'"), k.backups);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'vacuum'"), k.vacuums);
    // Covers the rows of every kind: scheduled work belongs to no cashier and is marked `auto`.
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE cashier_id IS NOT NULL OR trigger != 'auto'"), 0);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'db.backup.last_run_ts'"), k.backup_stamp ? 1 : 0);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'db.maintenance.last_run_ts'"),
              k.upkeep_stamp ? 1 : 0);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM recycle_bin WHERE original_id = 1"), k.upkeep ? 0 : 1);
    EXPECT_EQ(m.count("SELECT COUNT(*) FROM recycle_bin WHERE original_id = 2"), 1);
    // One event per cycle, whichever halves ran.
    EXPECT_EQ(m.events_named("maintenance_scheduled_cycle_finished"), 1u);
  }
}

}  // namespace

namespace {

// An index whose stored definition no longer matches its entries: the checks
// report problems, which is a completed job with a failed row.
TEST(MaintenanceJobs, ACheckThatFindsProblemsAnswersOkFalseAndFailsItsRow) {
  // `run_integrity` is called directly on a database handle, so a temporary home is enough and no
  // app or sign-in is needed.
  vz_test::TempHome home;
  auto const path = (home.root() / "broken.db").string();
  {
    auto c = veradazud_db::Connection::open(path);
    ASSERT_TRUE(c);
    ASSERT_TRUE(veradazud_db::schema::create_tables(**c));
    // The index is built on `a`, so its entries are 1, 2 and 3. Rewriting its text in
    // `sqlite_master` makes it claim to be on `b`, where the table has 10, 20 and 30. SQLite keeps
    // a parsed schema per connection, so the changed text counts for the handle opened afterwards.
    ASSERT_TRUE((*c)->execute_batch(
        "CREATE TABLE t (a, b); CREATE INDEX t_i ON t(a);"
        "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30);"
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_master SET sql = 'CREATE INDEX t_i ON t(b)' WHERE name = 't_i';"
        "PRAGMA writable_schema = OFF;"));
  }
  auto db = veradazud_db::DbConn::open(path);
  ASSERT_TRUE(db);
  namespace mn = VeradAzud::maintenance;
  for (bool quick : {false, true}) {
    auto r = mn::run_integrity(**db, veradazud_types::types::maintenance::BackupJobTrigger::Manual, std::nullopt, quick);
    ASSERT_TRUE(r) << r.error();
    // The verdict is demanded of the full check alone, as SQLite's quick check does not compare
    // index entries with the table's rows. For the quick run the test just requires that the row
    // agrees with the answer.
    if (!quick) {
      EXPECT_FALSE(r->ok);
      EXPECT_FALSE(r->messages.empty());
    }
    auto c = (*db)->get_conn();
    // The newest row is the one this run wrote. `COALESCE` is needed because joining a NULL error
    // with `||` would make the whole text NULL.
    auto row = c->query_text("SELECT status || '|' || COALESCE(error, '') FROM backup_jobs ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(**row, r->ok ? "success|" : "failed|integrityIssuesFound");
  }
}

}  // namespace
