// Opening the database at start-up and recovery mode with its commands.

#include "startup/create_dbs.hpp"
#include "startup/db_recovery.hpp"
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "settings/persist.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/state.hpp"

using namespace VeradAzud;
using Json = nlohmann::json;  // replies read back sorted, compared by content
namespace fs = std::filesystem;
namespace app_paths = veradazud_server::models::app_paths;

namespace {

// Plays the database opener: each call takes the next entry of `errors`, and the last entry
// repeats for all further calls, so one entry is enough for a lock that never clears. The list
// must hold at least one: with none the index becomes -1, turns into a huge unsigned number and
// `at` throws.
struct FakeOpener {
  std::vector<std::string> errors;  // one per attempt; "" opens an in-memory database
  int calls = 0;
  Result<std::shared_ptr<veradazud_db::DbConn>> operator()(std::string const&) {
    auto const& e = errors.at(static_cast<std::size_t>(std::min<int>(calls, static_cast<int>(errors.size()) - 1)));
    ++calls;
    if (e.empty()) return veradazud_db::DbConn::open_in_memory();
    return {veradazud_types::in_error, e};
  }
};

// Sends a command as the interface would and blocks until its reply arrives, with no time limit.
// The reply callback refers to the promise on this stack frame, which is still there because `get`
// returns only after the reply. It must run exactly once, as a second `set_value` would throw.
// Results and errors both come back as JSON; `ok` tells them apart and may be null.
Json call(dispatch::Dispatcher& d, std::string const& name, Json args, bool* ok = nullptr) {
  std::promise<std::pair<bool, Json>> p;
  dispatch::UiCommandCall c;
  c.name = name;
  c.body = std::move(args);
  c.reply = dispatch::Reply(name, [&p](bool success, std::string text) { p.set_value({success, Json::parse(text)}); });
  EXPECT_TRUE(d.dispatch(c)) << name;
  auto const [success, value] = p.get_future().get();
  if (ok) *ok = success;
  return value;
}

}  // namespace

TEST(CreateDbs, LockRetryScheduleTable) {
  vz_test::TempHome h;
  auto& log = vz_test::log_capture();
  app_paths::init(h.install_root(), {});
  struct Case {
    std::vector<std::string> errors;
    std::vector<int> pauses;
    bool recovery;
  };
  std::string const locked = "dbSchemaFailed:database is locked";
  // Each row gives the opener's answers, the pauses in seconds and whether recovery mode follows.
  // A lock is retried whatever its prefix, "database is locked" and "database table is locked"
  // alike; three locks and then success give the pauses 1, 2, 4. A lock that stays uses all five
  // pauses, 1 + 2 + 4 + 8 + 15 = 30 seconds, before recovery. Other errors end the retries at
  // once, also after a lock: the last row pauses 1 second and gives up.
  Case const cases[] = {
      {{""}, {}, false},
      {{locked, locked, "dbOpenFailed:database table is locked", ""}, {1, 2, 4}, false},
      {{locked}, {1, 2, 4, 8, 15}, true},
      {{"dbSchemaFailed:file is not a database"}, {}, true},
      {{locked, "dbOpenFailed:unable to open database file"}, {1}, true},
  };
  for (auto const& c : cases) {
    // The recovery state belongs to the process, so one row's recovery would otherwise be read as
    // the next row's result.
    db_recovery::reset_for_tests();
    FakeOpener opener{c.errors};
    std::vector<int> pauses;
    CreateDbsOptions o;
    o.opener = std::ref(opener);
    o.sleep = [&](int s) { pauses.push_back(s); };
    auto const db = create_dbs(o);
    // A database comes back in every row, even where the opener fails on each call, so the one
    // used in recovery mode cannot come from the opener.
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(db_recovery::is_active(), c.recovery);
  }
  EXPECT_TRUE(log.wait_for("database locked at startup, retrying reason=\"dbSchemaFailed:database is locked\" retry_in_secs=1"));
  EXPECT_TRUE(log.wait_for("database unusable at startup, entering recovery mode"));
  db_recovery::reset_for_tests();
}

// Both hooks write to one list, which fixes the order: a staged restore puts another file in
// place, so it must be finished before anything opens that path. Both get the same full path of
// the live database.
TEST(CreateDbs, StagedRestoreIsCompletedFirstWhenTheBackupModuleIsThere) {
  vz_test::TempHome h;
  app_paths::init(h.install_root(), {});
  std::vector<std::string> order;
  CreateDbsOptions o;
  o.finalize_pending_restore = [&](std::string const& path) -> Result<bool> {
    order.push_back("finalize " + path);
    return true;
  };
  o.opener = [&](std::string const& path) {
    order.push_back("open " + path);
    return veradazud_db::DbConn::open_in_memory();
  };
  ASSERT_TRUE(create_dbs(o));
  auto const db = (h.install_root() / "db" / "veradazud.db").string();
  EXPECT_EQ(order, (std::vector<std::string>{"finalize " + db, "open " + db}));
  EXPECT_TRUE(fs::is_directory(h.install_root() / "db"));
}

TEST(CreateDbs, AnUnusableFileStartsRecoveryModeOnAnEmptyDatabase) {
  vz_test::TempHome h;
  app_paths::init(h.install_root(), {});
  auto const db_file = h.install_root() / "db" / "veradazud.db";
  // The file is not empty and lacks SQLite's header, so it cannot pass for a new database, as a
  // zero-byte file would.
  vz_test::write_file(db_file, std::string(4096, 'G'));
  auto const db = create_dbs();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db_recovery::is_active());
  auto const info = *db_recovery::current();
  EXPECT_EQ(info.db_path, db_file.string());
  EXPECT_NE(info.reason.find("file is not a database"), std::string::npos) << info.reason;
  EXPECT_EQ(info.backup_dir, (h.install_root() / "backups").string());
  auto conn = (*db)->get_conn();
  EXPECT_TRUE(conn->execute("CREATE TABLE scratch (x)"));  // the in-memory database works
  db_recovery::reset_for_tests();
}

// The configured data folder is on a disk that is not mounted: recovery mode
// names it, and neither the database nor a settings save makes it anew.
TEST(CreateDbs, AnUnavailableDataFolderStartsRecoveryModeAndIsNeverCreated) {
  vz_test::TempHome h;
  auto const missing = h.root() / "media" / "usb" / "cafe";
  vz_test::write_file(h.install_root() / "locations.json", R"({"working_root":")" + missing.string() + R"("})");
  (void)app_paths::init_guarded(h.install_root());
  auto const db = create_dbs();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db_recovery::is_active());
  auto const info = *db_recovery::current();
  EXPECT_EQ(info.reason.rfind(std::string(ERR_DATA_ROOT_UNAVAILABLE) + ": " + missing.string(), 0), 0u) << info.reason;
  EXPECT_EQ(info.db_path, (missing / "db" / "veradazud.db").string());
  EXPECT_FALSE(settings::persist_settings_atomically(app_paths::paths()->settings_file, {}));
  EXPECT_FALSE(fs::exists(h.root() / "media"));
  EXPECT_FALSE(fs::exists(h.install_root() / "db"));
  db_recovery::reset_for_tests();
}

TEST(CreateDbs, AGoodFileOpens) {
  vz_test::TempHome h;
  app_paths::init(h.install_root(), {});
  auto const db = create_dbs();
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE(db_recovery::is_active());
  EXPECT_TRUE(fs::exists(h.install_root() / "db" / "veradazud.db"));
}

// The database and its -wal and -shm files are the owner's alone, whether the
// start makes them or finds them readable by everyone.
TEST(CreateDbs, DatabaseFilesAreOwnerOnly) {
  struct Case {
    char const* name;
    bool existing_0644;
  };
  Case const cases[] = {{"a first start", false}, {"an install whose files everyone can read", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    vz_test::TempHome h;
    app_paths::init(h.install_root(), {});
    auto const db_file = h.install_root() / "db" / "veradazud.db";
    if (c.existing_0644) {
      {
        ASSERT_TRUE(create_dbs());
      }
      // When the last connection closes, SQLite normally folds the -wal file into the database and
      // removes -wal and -shm. They may therefore be gone here, and the mode is changed for those
      // that exist.
      for (auto const* suffix : {"", "-wal", "-shm"}) {
        auto const p = db_file.string() + suffix;
        if (fs::exists(p)) {
          ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
        }
      }
    }
    auto const db = create_dbs();
    ASSERT_TRUE(db) << db.error();
    ASSERT_FALSE(db_recovery::is_active());
    {
      auto conn = (*db)->get_conn();
      ASSERT_TRUE(conn->execute("CREATE TABLE scratch (x)"));  // the -wal file exists from here on
    }
    // `db` is still open, and has to be: closing it could remove -wal and -shm, while the `stat`
    // below requires all three files. The mask 0777 drops the file-type bits, leaving the
    // permission bits to compare with 0600.
    for (auto const* suffix : {"", "-wal", "-shm"}) {
      auto const p = db_file.string() + suffix;
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
  }
}

// A zero-byte database file opens as a new cafe, as a first start does, but
// the start says so once, naming the file; a first start without a file says
// nothing of the kind.
TEST(CreateDbs, AnEmptyDatabaseFileIsNamedInAWarning) {
  auto& log = vz_test::log_capture();
  struct Case {
    char const* name;
    bool empty_file;
  };
  // The log is captured once and not cleared between the rows, so the silent row has to come
  // first; after the other one the warning would already be in it.
  Case const cases[] = {{"no file yet", false}, {"a zero-byte file", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    vz_test::TempHome h;
    app_paths::init(h.install_root(), {});
    auto const db_file = h.install_root() / "db" / "veradazud.db";
    if (c.empty_file) vz_test::write_file(db_file, "");
    auto const db = create_dbs();
    ASSERT_TRUE(db) << db.error();
    EXPECT_FALSE(db_recovery::is_active());
    auto conn = (*db)->get_conn();
    EXPECT_TRUE(vz_test::table_names(*conn).contains("transactions"));
    // The line names the file (the log's sanitiser may mask folder names
    // on the way, never the file's own name).
    EXPECT_EQ(log.wait_for(DB_WAS_EMPTY_LINE), c.empty_file);
    bool named = false;
    for (auto const& l : log.lines())
      named = named || (l.find(DB_WAS_EMPTY_LINE) != std::string::npos && l.find("db/veradazud.db") != std::string::npos);
    EXPECT_EQ(named, c.empty_file);
  }
}

// A data folder that cannot be made (a file in its way stands for a folder
// this user may not write) ends the start with the error that names it:
// no recovery mode, no database anywhere else.
TEST(CreateDbs, AFolderThatCannotBeMadeIsNamedAndNothingIsCreated) {
  vz_test::TempHome h;
  app_paths::init(h.install_root(), {});
  // A plain file in the folder's place stops its creation even for root, whom permission bits
  // would not hold back.
  vz_test::write_file(h.install_root() / "db", "not a folder");
  auto const db = create_dbs();
  // Unlike an unreadable database or an unavailable data root, this gives an error and no database
  // at all. The prefix checked below ends at " (", so the words in the brackets are left open.
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().rfind(std::string(ERR_DATA_ROOT_UNUSABLE) + ": " + (h.install_root() / "db").string() + " (", 0),
            0u)
      << db.error();
  EXPECT_FALSE(db_recovery::is_active());
  EXPECT_TRUE(fs::is_regular_file(h.install_root() / "db"));
}

// The start-up line of an existing install names the data root in use: the
// pointer's folder when it names one, else the configuration folder.
TEST(CreateDbs, TheExistingInstallLineNamesTheRootInUse) {
  auto& log = vz_test::log_capture();
  vz_test::TempHome h;
  auto const chosen = h.root() / "cafe-data";
  vz_test::write_file(h.install_root() / "locations.json", R"({"working_root":")" + chosen.string() + R"("})");
  (void)app_paths::find_default_config_dir();
  // `log_resolution` takes no argument and reports what the preceding call resolved, so both calls
  // are repeated after the pointer file changes.
  app_paths::log_resolution();
  EXPECT_TRUE(log.wait_for("[paths] existing install keeps its data root at " + chosen.string()));
  vz_test::write_file(h.install_root() / "locations.json", "{}");
  (void)app_paths::find_default_config_dir();
  app_paths::log_resolution();
  EXPECT_TRUE(log.wait_for("[paths] existing install keeps its data root at " + h.install_root().string()));
}

TEST(RecoveryCommands, OutsideRecoveryMode) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  db_recovery::reset_for_tests();
  bool ok = false;
  EXPECT_EQ(call(d, "get_db_recovery_state", Json::object(), &ok), Json());
  EXPECT_TRUE(ok);
  for (auto const* name : {"db_recovery_list_backups", "db_recovery_restart"}) {
    EXPECT_EQ(call(d, name, Json::object(), &ok), Json("dbRecoveryNotActive")) << name;
    EXPECT_FALSE(ok);
  }
  // The mode is checked before the path, so the answer is about recovery mode and not about a file
  // that cannot be found.
  EXPECT_EQ(call(d, "db_recovery_stage_restore", Json{{"request", {{"filePath", "/x"}}}}),
            Json("dbRecoveryNotActive"));
}

TEST(RecoveryCommands, InRecoveryMode) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  dispatch::Dispatcher d{app, rt.a.executor(), dispatch::all_commands()};
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  auto const live = h.root() / "db" / "veradazud.db";
  db_recovery::enter(live.string(), "dbSchemaFailed:file is not a database", h.root() / "backups");

  auto const state = call(d, "get_db_recovery_state", Json::object());
  EXPECT_EQ(state, (Json{{"dbPath", live.string()},
                         {"reason", "dbSchemaFailed:file is not a database"},
                         {"backupDir", (h.root() / "backups").string()}}));

  vz_test::write_file(h.root() / "not-sqlite.db", std::string(2048, 'x'));
  vz_test::write_file(h.root() / "good.db", "");
  {
    // Opening the empty file and creating a table turns it into a valid SQLite database. The
    // handle goes at the end of the block, so the commands below meet a file that this test no
    // longer holds open.
    auto db = veradazud_db::DbConn::open((h.root() / "good.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->get_conn()->execute("CREATE TABLE t (x)"));
  }
  fs::create_directories(h.root() / "a-folder");
  struct Case {
    Json request;
    std::string error_prefix;
  };
  // The rows run from a blank path to a valid database. 4097 characters count as too long; a
  // request given as an array is read by position and fails like the object form; a valid file
  // still fails while no backup operations are installed; a misnamed field is refused as a bad
  // argument.
  Case const cases[] = {
      {Json{{"filePath", "   "}}, "dbRecoveryPathEmpty"},
      {Json{{"filePath", "/" + std::string(4096, 'p')}}, "dbRecoveryPathTooLong"},
      {Json{{"filePath", (h.root() / "missing.db").string()}}, "dbRecoveryFileNotFound"},
      {Json{{"filePath", (h.root() / "a-folder").string()}}, "dbRecoveryNotAFile"},
      {Json::array({(h.root() / "a-folder").string()}), "dbRecoveryNotAFile"},
      {Json{{"filePath", (h.root() / "not-sqlite.db").string()}}, "db"},
      {Json{{"filePath", (h.root() / "good.db").string()}}, db_recovery::BACKUPS_UNAVAILABLE},
      {Json{{"path", "x"}}, "invalid args `request` for command `db_recovery_stage_restore`: missing field `filePath`"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    auto const v = call(d, "db_recovery_stage_restore", Json{{"request", c.request}}, &ok);
    EXPECT_FALSE(ok) << c.request.dump();
    ASSERT_TRUE(v.is_string()) << v.dump();
    EXPECT_EQ(v.get<std::string>().rfind(c.error_prefix, 0), 0u) << v.dump();
  }
  // The table checks just "db" for this file. Three fuller prefixes are allowed here, as the
  // damage can surface on opening, in the quick check or in the integrity check, and the test
  // leaves open which.
  auto const bad = call(d, "db_recovery_stage_restore", Json{{"request", {{"filePath", (h.root() / "not-sqlite.db").string()}}}});
  auto const text = bad.get<std::string>();
  EXPECT_TRUE(text.rfind("dbOpenFailed:", 0) == 0 || text.rfind("dbQuickCheckFailed:", 0) == 0 ||
              text.rfind("dbIntegrityFailed:", 0) == 0)
      << text;

  // With the backup module's operations installed, the chosen file is staged.
  std::vector<std::pair<fs::path, fs::path>> staged;
  // The first function answers the backup list, the second notes the live path and the chosen path
  // instead of copying anything. It writes to the local `staged`, so the operations must be
  // removed before the test returns.
  db_recovery::install_backup_ops(
      {[](fs::path const&) { return Json::array({Json{{"file_name", "veradazud-1.db"}}}); },
       [&](fs::path const& l, fs::path const& c) -> Result<void> {
         staged.emplace_back(l, c);
         return {};
       }});
  EXPECT_EQ(call(d, "db_recovery_stage_restore", Json{{"request", {{"filePath", (h.root() / "good.db").string()}}}}),
            (Json{{"staged", true}, {"restartRequired", true}}));
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].first, live);
  EXPECT_EQ(staged[0].second, fs::canonical(h.root() / "good.db"));
  EXPECT_EQ(call(d, "db_recovery_list_backups", Json::object())[0]["file_name"], "veradazud-1.db");

  // Restart: answered at once, then the exit routine and the restart.
  EXPECT_EQ(call(d, "db_recovery_restart", Json::object()), Json());
  // The reply arrives before the restart, which follows on its own, so the test polls for up to
  // 300 x 10 ms = 3 seconds.
  for (int i = 0; i < 300 && app.restarts == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.restarts, 1);
  db_recovery::install_backup_ops({});
  db_recovery::reset_for_tests();
}
