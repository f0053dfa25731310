// Backups and restores through the dispatcher on the data folders' own
// database file: the restore completed by a real start, a staging that fails
// after its row was opened, the rotation a backup runs, and the paths that
// are refused before anything is deleted or staged.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "scheduler/backup_wiring.hpp"
#include "commands/maintenance/maintenance_jobs.hpp"
#include "startup/create_dbs.hpp"
#include "startup/db_recovery.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/backup.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace fs = std::filesystem;
namespace bk = veradazud_db::backup;

namespace {

// A MoneyApp whose database is the file a start opens, with its backups in a
// folder of its own home and an administrator signed in.
struct LiveFileApp : MoneyApp {
  // The order matters. The live path is asked for only after the app paths have been pointed at
  // the temporary home. The schema and the backup folder setting go into that file before it
  // replaces the handle in state, and the administrator is added last so that the account lands in
  // the live file. The backup folder itself is not created here.
  LiveFileApp() {
    veradazud_server::models::app_paths::init(home.root(), {});
    live = VeradAzud::maintenance::db_path_from_app().string();
    backups = home.root() / "backups-here";
    fs::create_directories(fs::path(live).parent_path());
    auto db = veradazud_db::DbConn::open(live);
    EXPECT_TRUE(db);
    {
      auto c = (*db)->get_conn();
      EXPECT_TRUE(veradazud_db::schema::create_tables(*c));
      EXPECT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", backups.string()));
    }
    state->db = *db;
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
  }
  // Recovery state is reached through free functions, not through this object, so it would outlast
  // the fixture and carry over into the next test.
  ~LiveFileApp() { VeradAzud::db_recovery::reset_for_tests(); }

  // Writes one settings row that serves as a fingerprint: its value later tells which state of the
  // database a file holds. A failed assertion here leaves only this helper, not the calling test.
  void set_mark(char const* v) {
    auto c = state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "test.mark", v));
  }
  // A failed read and a missing key both come back as "<absent>", so a comparison with a real mark
  // fails instead of dereferencing nothing.
  static std::string mark_in(veradazud_db::Connection& c) {
    auto v = veradazud_db::app_settings::get(c, "test.mark");
    return v && *v ? **v : "<absent>";
  }
  static std::string mark_in(std::string const& file) {
    auto c = veradazud_db::Connection::open(file);
    EXPECT_TRUE(c);
    return c ? mark_in(**c) : "<unreadable>";
  }
  Json restore(std::string const& path, bool* ok = nullptr) {
    return call("restore_database_backup", {{"request", {{"filePath", path}}}}, ok);
  }
  // Flattens the newest restore job into status|cashier|error, with NULL shown as empty. A restore
  // without an error by cashier 7 would read "success|7|".
  std::string last_restore_row() {
    auto c = state->db->get_conn();
    auto row = c->query_text(
        "SELECT status || '|' || COALESCE(cashier_id, '') || '|' || COALESCE(error, '') FROM backup_jobs "
        "WHERE kind = 'restore' ORDER BY id DESC LIMIT 1");
    return row && *row ? **row : "<none>";
  }

  std::string live;
  fs::path backups;
  // Id of the signed-in administrator, expected as cashier_id in the restore rows.
  std::string boss;
};

// Tells three moments apart: the mark at the backup, the mark changed before the staging, and a
// cashier added after it. The restored file must show only the first, the file it replaced all the
// later ones.
TEST(MaintenanceRestore, TheNextStartSwapsTheStagedCopyInAndKeepsEveryLaterRow) {
  LiveFileApp m;
  m.set_mark("backed up");
  bool ok = false;
  auto const chosen = m.call("create_database_backup", Json::object(), &ok);
  ASSERT_TRUE(ok) << chosen;
  m.set_mark("after the backup");
  auto const staged = m.restore(chosen["file_path"], &ok);
  ASSERT_TRUE(ok) << staged;
  // The row already reads success once the copy is staged, although the swap waits for the next
  // start.
  EXPECT_EQ(m.last_restore_row(), "success|" + m.boss + "|");
  // Committed after the staging, up to the moment the server ends.
  auto const late = m.add_cashier("late", rt::Default{});
  // Lets go of the state's database handle to play the server's end, before create_dbs opens the
  // same path.
  m.state->db.reset();

  testing::internal::CaptureStdout();
  auto db = VeradAzud::create_dbs(VeradAzud::backup_db_options());
  auto const out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE(VeradAzud::db_recovery::is_active());
  EXPECT_NE(out.find("\xE2\x9C\x85 Restored DB from pending restore snapshot"), std::string::npos) << out;
  {
    auto c = (*db)->get_conn();
    EXPECT_EQ(LiveFileApp::mark_in(*c), "backed up");
    // A count that yields no value becomes -1, so it cannot pass for the expected 0.
    EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM cashiers WHERE username = 'late'")->value_or(-1), 0);
  }
  // The replaced file is kept whole beside it, the last rows included.
  auto const pre = (fs::path(m.live).parent_path() / bk::PRE_RESTORE_NAME).string();
  EXPECT_EQ(LiveFileApp::mark_in(pre), "after the backup");
  {
    auto c = veradazud_db::Connection::open(pre);
    ASSERT_TRUE(c);
    // This cashier was added after the staging, so finding it here shows that the kept file is the
    // database as it stood at the start, not a copy taken when the restore was requested.
    EXPECT_EQ((*c)->query_text("SELECT username FROM cashiers WHERE id = ?1", late)->value_or(""), "late");
  }
  EXPECT_FALSE(fs::exists(fs::path(m.live).parent_path() / bk::PENDING_RESTORE_NAME));

  // A second start finds nothing staged and says nothing of a restore.
  db->reset();
  testing::internal::CaptureStdout();
  auto const again = VeradAzud::create_dbs(VeradAzud::backup_db_options());
  auto const quiet = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(quiet.find("Restored DB"), std::string::npos) << quiet;
  auto c = (*again)->get_conn();
  EXPECT_EQ(LiveFileApp::mark_in(*c), "backed up");
}

TEST(MaintenanceRestore, AStagingThatFailsFinishesItsRowAsFailedWithTheReason) {
  LiveFileApp m;
  bool ok = false;
  auto const chosen = m.call("create_database_backup", Json::object(), &ok);
  ASSERT_TRUE(ok) << chosen;
  // Something that is not a file stands where the staged copy goes.
  auto const blocker = fs::path(m.live).parent_path() / bk::PENDING_RESTORE_NAME;
  // The child folder makes the blocker a non-empty directory, which neither a plain remove nor a
  // rename of a file over it can displace.
  fs::create_directories(blocker / "keep");
  auto const answer = m.restore(chosen["file_path"], &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(answer.is_string()) << answer;
  // The journal must hold the same error text that the caller received, not just some error.
  EXPECT_EQ(m.last_restore_row(), "failed|" + m.boss + "|" + answer.get<std::string>());
  EXPECT_NE(answer.get<std::string>().find("staging"), std::string::npos) << answer;
  EXPECT_TRUE(fs::is_directory(blocker / "keep"));
  std::lock_guard lk(m.app.mu);
  for (auto const& e : m.app.events) EXPECT_NE(e.name, "maintenance_restore_staged");
}

// Retention counts database copies only. With a limit of three, the new backup and the two
// youngest old copies (38 and 37 days) stay, and those of 40 and 39 days go. The dumps are younger
// than all four old copies, so if they counted they would take the two remaining places and
// copies[2] and copies[3] would vanish too.
TEST(MaintenanceRestore, ABackupKeepsTheNewestCopiesAndEveryDumpUnderRetentionThree) {
  LiveFileApp m;
  fs::create_directories(m.backups);
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set_i64(*c, "db.backup.retention", 3));
  }
  auto const old = [&](std::string const& name, int age_days) {
    auto const p = m.backups / name;
    std::ofstream(p) << "x";
    // The stream above is a temporary, closed by the end of its statement, so no late write can
    // undo the backdated time. Ages and the dates in the names sort the same way within each kind.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days));
    return p;
  };
  std::vector<fs::path> copies;
  for (int i = 0; i < 4; ++i) copies.push_back(old("veradazud-2024010" + std::to_string(i + 1) + "-040000-auto.db", 40 - i));
  auto const dump1 = old("veradazud-20240201-040000-dump.sql.gz", 30);
  auto const dump2 = old("veradazud-20240202-040000-dump.sql", 29);

  bool ok = false;
  auto const made = m.call("create_database_backup", Json::object(), &ok);
  ASSERT_TRUE(ok) << made;
  std::set<std::string> listed;
  for (auto const& f : m.call("list_database_backups")) listed.insert(f["file_path"]);
  std::set<std::string> const expected{made["file_path"], copies[2].string(), copies[3].string(), dump1.string(),
                                       dump2.string()};
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(fs::exists(copies[0]));
  EXPECT_FALSE(fs::exists(copies[1]));
}

TEST(MaintenanceRestore, RefusedPathsDeleteAndStageNothing) {
  LiveFileApp m;
  bool ok = false;
  // Besides giving a valid file to copy, this backup creates the folder that the link and the fake
  // file below are placed in.
  auto const kept = m.call("create_database_backup", Json::object(), &ok);
  ASSERT_TRUE(ok) << kept;
  // A database outside the folder, reached by a link inside it; a sibling
  // folder whose name extends the folder's; a file that is no database.
  auto const outside = m.home.root() / "elsewhere.db";
  {
    auto c = veradazud_db::Connection::open(outside.string());
    ASSERT_TRUE(c);
    // A real schema makes this a proper database, so its refusal must come from where it lies and
    // not from its content.
    ASSERT_TRUE(veradazud_db::schema::create_tables(**c));
  }
  fs::create_symlink(outside, m.backups / "veradazud-20240101-000000-manual.db");
  fs::create_directories(m.home.root() / "backups-here2");
  // A plain prefix comparison would accept this path, since "backups-here2" begins with
  // "backups-here".
  fs::copy_file(kept["file_path"].get<std::string>(), m.home.root() / "backups-here2" / "veradazud-1-manual.db");
  std::ofstream(m.backups / "veradazud-20240102-000000-manual.db") << std::string(600, 'n');

  struct Case {
    std::string path;
    char const* error;  // nullptr: the integrity check's own refusal
    // Set only where error is non-null, because the deletion answer is compared with error
    // directly.
    bool deletion_too;
  };
  // The NUL case passes its length, 11, because a string built from the literal alone would stop
  // after "/tmp/a". The ".." case leads back into the backup folder and is still refused. The 2099
  // name lies in the folder but does not exist, and gets the same answer as a path outside it.
  Case const cases[] = {
      {"", "backupPathEmpty", true},
      {" \t ", "backupPathEmpty", true},
      {"/" + std::string(4096, 'a'), "backupPathTooLong", true},
      {std::string("/tmp/a\0b.db", 11), "backupPathInvalid", true},
      {(m.backups / ".." / "backups-here" / "x.db").string(), "backupPathInvalid", true},
      {(m.backups / "veradazud-20240101-000000-manual.db").string(), "backupOutsideManagedDirectory", true},
      {(m.home.root() / "backups-here2" / "veradazud-1-manual.db").string(), "backupOutsideManagedDirectory", true},
      {(m.backups / "veradazud-20991231-000000-manual.db").string(), "backupOutsideManagedDirectory", true},
      {m.live, "backupOutsideManagedDirectory", true},
      {m.live + "-wal", "backupOutsideManagedDirectory", true},
      {(m.backups / "veradazud-20240102-000000-manual.db").string(), nullptr, false},
  };
  for (auto const& k : cases) {
    // Keeps the 4097-character path from flooding the failure output.
    SCOPED_TRACE(k.path.size() > 200 ? k.path.substr(0, 40) + "..." : k.path);
    auto const answer = m.restore(k.path, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(answer.is_string()) << answer;
    if (k.error) {
      EXPECT_EQ(answer, k.error);
    } else {
      EXPECT_TRUE(answer.get<std::string>().starts_with("db")) << answer;
    }
    if (k.deletion_too) {
      EXPECT_EQ(m.call("delete_database_backup", {{"request", {{"filePath", k.path}}}}), k.error);
    }
  }
  EXPECT_FALSE(fs::exists(fs::path(m.live).parent_path() / bk::PENDING_RESTORE_NAME));
  // These refusals come before a job row is opened, unlike the failed staging above, which leaves
  // a failed row behind.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'restore'"), 0);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'backup'"), 1);  // no safety copy either
  // The link's target must survive the deletion request made through the link.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(m.home.root() / "backups-here2" / "veradazud-1-manual.db"));
  EXPECT_TRUE(fs::exists(m.live));
  EXPECT_TRUE(fs::exists(kept["file_path"].get<std::string>()));
}

}  // namespace
