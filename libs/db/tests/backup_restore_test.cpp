// The staged restore: staging a chosen copy and activating it at start-up
// without losing the rows of the file it replaces.

#include <gtest/gtest.h>

#include <fstream>

#include "schema_test_support.hpp"
#include "veradazud_db/backup.hpp"

namespace {

namespace bk = veradazud_db::backup;
namespace fs = std::filesystem;
using veradazud_db::Connection;
using vz_test::TempDir;

// Throws on failure because ASSERT_TRUE cannot be used in a function that returns a value.
std::unique_ptr<Connection> open_db(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

// The number of rows serves as the file's identity: each test gives its databases different counts
// and later tells by the count which file ended up where. The connection closes on return, before
// the file is staged or moved.
void make_db(std::string const& path, int rows) {
  auto c = open_db(path);
  vz_test::must(*c, "CREATE TABLE t (v)");
  for (int i = 0; i < rows; ++i) ASSERT_TRUE(c->exec("INSERT INTO t VALUES (?1)", i));
}

// The temporary connection closes before the function returns, so no handle of this helper stays
// open when a restore renames the file.
std::int64_t rows_in(std::string const& path) { return vz_test::int_of(*open_db(path), "SELECT COUNT(*) FROM t"); }

TEST(StagedRestore, StagingRefusesMissingFilesAndTheLiveFile) {
  TempDir dir;
  auto const live = dir.file("data/veradazud.db");
  fs::create_directories(dir.file("data"));
  make_db(live, 1);
  make_db(dir.file("a.db"), 2);
  make_db(dir.file("b.db"), 3);

  auto missing = bk::stage_restore(live, dir.file("none.db"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "backup file not found: \"" + dir.file("none.db") + "\"");
  fs::create_symlink(live, dir.file("link.db"));
  // Three spellings of one file: its own path, a symbolic link and a path with dot-dot. Comparing
  // the path strings would catch just the first.
  for (auto const& self : {live, dir.file("link.db"), dir.file("data/../data/veradazud.db")}) {
    auto r = bk::stage_restore(live, self);
    ASSERT_FALSE(r) << self;
    EXPECT_EQ(r.error(), "refusing to restore live DB onto itself");
  }
  ASSERT_TRUE(bk::stage_restore(live, dir.file("a.db")));
  // Staging again replaces the earlier choice, so the pending file must have the 3 rows of b.db
  // and not the 2 of a.db.
  auto second = bk::stage_restore(live, dir.file("b.db"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir.file("data/veradazud.db.pending-restore"));
  EXPECT_EQ(rows_in(*second), 3);
  EXPECT_FALSE(fs::exists(*second + ".tmp"));
  // Staging leaves the live file alone; the exchange happens in finalize_pending_restore.
  EXPECT_EQ(rows_in(live), 1);
}

// The live file is left as a killed server leaves it: committed rows still
// in the write-ahead log beside it.
TEST(StagedRestore, ActivationKeepsEveryCommittedRowInThePreRestoreCopy) {
  TempDir dir;
  fs::create_directories(dir.file("run"));
  fs::create_directories(dir.file("data"));
  auto const running = dir.file("run/veradazud.db");
  {
    auto c = open_db(running);
    vz_test::must(*c, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v);");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(c->exec("INSERT INTO t VALUES (?1)", i));
    // Copy the files while the connection is open: the rows live in the log.
    ASSERT_GT(fs::file_size(running + "-wal"), 0u);
    // Closing the last connection normally folds the log into the main file and deletes it, so
    // copies made after this block would no longer resemble those of a killed server.
    for (auto const* s : {"", "-wal", "-shm"})
      fs::copy_file(running + s, dir.file("data/veradazud.db") + s);
  }
  auto const live = dir.file("data/veradazud.db");
  make_db(dir.file("backup.db"), 7);
  ASSERT_TRUE(bk::stage_restore(live, dir.file("backup.db")));

  auto r = bk::finalize_pending_restore(live);
  ASSERT_TRUE(r) << r.error();
  // The value tells whether a restore was activated; success with false means that nothing was
  // staged.
  EXPECT_TRUE(*r);
  EXPECT_EQ(rows_in(live), 7);
  // The old log belongs to the replaced file and must not stay beside the restored one.
  EXPECT_FALSE(fs::exists(live + "-wal"));
  EXPECT_FALSE(fs::exists(dir.file("data/veradazud.db.pending-restore")));
  EXPECT_EQ(rows_in(dir.file("data/veradazud.db.pre-restore")), 50);

  // Nothing staged: nothing changes.
  auto again = bk::finalize_pending_restore(live);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(rows_in(live), 7);

  // A second restore replaces the earlier pre-restore copy.
  make_db(dir.file("backup2.db"), 9);
  ASSERT_TRUE(bk::stage_restore(live, dir.file("backup2.db")));
  ASSERT_TRUE(bk::finalize_pending_restore(live));
  EXPECT_EQ(rows_in(live), 9);
  // The 7 rows are those of the first restored file, which was live until now; the copy with 50
  // rows is gone.
  EXPECT_EQ(rows_in(dir.file("data/veradazud.db.pre-restore")), 7);
}

TEST(StagedRestore, WithoutALiveFileTheStagedFileIsPutInPlace) {
  TempDir dir;
  auto const live = dir.file("veradazud.db");
  make_db(dir.file("backup.db"), 4);
  ASSERT_TRUE(bk::stage_restore(live, dir.file("backup.db")));
  // A log without its database must be cleared away, or it would lie beside the file put in place.
  std::ofstream(live + "-wal") << "stale";
  auto r = bk::finalize_pending_restore(live);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(rows_in(live), 4);
  // There was no live file to archive, so no pre-restore copy may appear.
  EXPECT_FALSE(fs::exists(dir.file("veradazud.db.pre-restore")));
  EXPECT_FALSE(fs::exists(live + "-wal"));
}

TEST(StagedRestore, ACopyLeftForRecoveryByHandIsNeverReplaced) {
  TempDir dir;
  auto const live = dir.file("veradazud.db");
  make_db(live, 2);
  make_db(dir.file("veradazud.db.pre-restore"), 11);  // left by a failed roll-back
  // The marker is an empty file; its presence alone protects the existing pre-restore copy.
  std::ofstream(dir.file(bk::KEEP_PRE_RESTORE_MARKER));
  make_db(dir.file("backup.db"), 5);
  ASSERT_TRUE(bk::stage_restore(live, dir.file("backup.db")));
  auto r = bk::finalize_pending_restore(live);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(rows_in(live), 5);
  // The usual name now holds the 2 rows of the file just replaced, while the protected copy with
  // 11 rows has moved to a name with a further suffix.
  EXPECT_EQ(rows_in(dir.file("veradazud.db.pre-restore")), 2);
  int kept = 0;
  for (auto const& e : fs::directory_iterator(dir.file(""))) {
    auto const name = e.path().filename().string();
    // The marker is excluded by name so that it cannot be counted as a kept copy.
    if (name.starts_with("veradazud.db.pre-restore.") && name != bk::KEEP_PRE_RESTORE_MARKER) {
      ++kept;
      EXPECT_EQ(rows_in(e.path().string()), 11);
    }
  }
  EXPECT_EQ(kept, 1);
  // With the protected copy moved aside the marker has done its work; if it stayed, the next
  // restore would treat the new copy as protected too.
  EXPECT_FALSE(fs::exists(dir.file(bk::KEEP_PRE_RESTORE_MARKER)));
}

}  // namespace
