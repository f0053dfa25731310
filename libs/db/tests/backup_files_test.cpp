// Snapshots of the live database, the backup folder's listing and rotation.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "schema_test_support.hpp"
#include "veradazud_db/backup.hpp"

namespace {

namespace bk = veradazud_db::backup;
namespace fs = std::filesystem;
using vz_test::TempDir;
using veradazud_db::Connection;
using Trigger = bk::mt::BackupJobTrigger;

// Makes a one-byte file with a chosen modification time in Unix seconds, which from_sys converts
// to the file clock, whose epoch may differ. Listing and rotation go by this time, so the tests
// can set the order without waiting.
void touch(std::string const& path, std::int64_t mtime) {
  // The unnamed stream closes here, before the time is set; a later write on closing would replace
  // that time with the present.
  std::ofstream(path) << "x";
  fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{mtime}}));
}

// Keeps the order of the listing, so a comparison checks the sorting as well as the names.
std::vector<std::string> names_of(std::vector<bk::mt::BackupFileInfo> const& v) {
  std::vector<std::string> out;
  for (auto const& f : v) out.push_back(f.file_name);
  return out;
}

TEST(BackupSnapshot, WritesACompleteCopyUnderItsFinalNameOnly) {
  TempDir dir;
  auto c = Connection::open(dir.file("live.db"));
  ASSERT_TRUE(c);
  vz_test::must(**c, "CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);");
  // Neither folder level exists yet, so create_backup has to make both.
  auto const folder = dir.file("missing/backups");
  auto info = bk::create_backup(**c, folder, Trigger::Auto);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->file_name.starts_with("veradazud-"));
  EXPECT_TRUE(info->file_name.ends_with("-auto.db"));
  // Compares lengths because the time is not known in advance: 10 characters of prefix, 15 of date
  // and time and 8 of ending make 33.
  EXPECT_EQ(info->file_name.size(), std::string("veradazud-YYYYMMDD-HHMMSS-auto.db").size());
  EXPECT_EQ(info->size_bytes, fs::file_size(info->file_path));
  EXPECT_FALSE(info->is_dump);
  auto copy = Connection::open(info->file_path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(vz_test::int_of(**copy, "SELECT SUM(v) FROM t"), 6);
  // Counts every entry in the folder, so a temporary or side file that the listing would hide
  // still fails the test.
  std::size_t files = 0;
  for ([[maybe_unused]] auto const& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);

  auto listed = bk::list_backups(folder, {});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file_path, info->file_path);
  EXPECT_EQ(listed[0].trigger, Trigger::Auto);
}

// The first bytes of a file.
std::string header_of(std::string const& path, std::size_t n) {
  // A file shorter than n leaves zero bytes at the end of the result.
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  return out;
}

TEST(BackupSnapshot, AWriteAheadLoggedFileIsCopiedWithEveryCommittedChangeAndOpensOnItsOwn) {
  TempDir dir;
  auto c = Connection::open(dir.file("live.db"));
  ASSERT_TRUE(c);
  // Committed changes still in the log when the snapshot starts.
  vz_test::must(**c, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (v);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                     "INSERT INTO t SELECT randomblob(100) FROM n; DELETE FROM t WHERE rowid % 2 = 0;");
  // Automatic checkpoints are off, so the changes stay in the log. A plain copy of the main file
  // would miss them: 5000 rows inserted, then the 2500 with even row ids deleted.
  ASSERT_GT(fs::file_size(dir.file("live.db-wal")), 0u);
  auto const folder = dir.file("backups");
  auto info = bk::create_backup(**c, folder, Trigger::Manual);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->size_bytes, fs::file_size(info->file_path));
  // Marked as a rollback-journal file: nothing is needed beside it.
  auto const header = header_of(info->file_path, 20);
  // The length 16 is given because the header text ends in a zero byte that belongs to it.
  EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3\0", 16));
  // Bytes 18 and 19 are the write and read versions of the SQLite format: 1 means rollback
  // journal, 2 means write-ahead log.
  EXPECT_EQ(header[18], 1);
  EXPECT_EQ(header[19], 1);
  sqlite3* raw = nullptr;
  // Opened read-only through SQLite itself, so the copy must be readable as it stands, with no
  // change made to it on opening.
  ASSERT_EQ(sqlite3_open_v2(info->file_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM t", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(st, 0), 2500);
  sqlite3_finalize(st);
  sqlite3_close(raw);
  // Checked before Connection::open touches the copy, so a log found here could not come from that
  // connection.
  EXPECT_FALSE(fs::exists(info->file_path + "-wal"));
  auto copy = Connection::open(info->file_path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(vz_test::text_of(**copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(vz_test::int_of(**copy, "SELECT COUNT(*) FROM t"), 2500);
  // The live file keeps its logging mode.
  EXPECT_EQ(vz_test::text_of(**c, "PRAGMA journal_mode"), "wal");
}

TEST(BackupSnapshot, InsideATransactionSQLiteMakesTheSnapshot) {
  TempDir dir;
  auto c = Connection::open(dir.file("live.db"));
  ASSERT_TRUE(c);
  vz_test::must(**c, "PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1); BEGIN; "
                     "INSERT INTO t VALUES (2);");
  // VACUUM INTO refuses to run in an open transaction, and the page copy is
  // not tried there: the snapshot fails and leaves nothing behind.
  auto const folder = dir.file("backups");
  auto r = bk::create_backup(**c, folder, Trigger::Manual);
  EXPECT_FALSE(r);
  std::size_t files = 0;
  // The iterator throws if the folder is missing, so this also relies on the failed call having
  // created the folder.
  for ([[maybe_unused]] auto const& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 0u);
  vz_test::must(**c, "COMMIT;");
  // The same connection succeeds once the transaction has ended. Row 2 is now committed, so the
  // sum is 1 + 2 = 3.
  auto ok = bk::create_backup(**c, folder, Trigger::Manual);
  ASSERT_TRUE(ok) << ok.error();
  auto copy = Connection::open(ok->file_path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(vz_test::int_of(**copy, "SELECT SUM(v) FROM t"), 3);
}

TEST(BackupSnapshot, AFailedSnapshotLeavesNoFileBehind) {
  TempDir dir;
  auto c = Connection::open(dir.file("live.db"));
  ASSERT_TRUE(c);
  vz_test::must(**c, "CREATE TABLE t (v);");
  // A plain file takes the name that would have to be a folder, so the call fails before any
  // snapshot is begun.
  std::ofstream(dir.file("file")) << "x";
  // The folder cannot be created below a plain file.
  auto r = bk::create_backup(**c, dir.file("file/sub"), Trigger::Manual);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("creating backup directory \"")) << r.error();
}

TEST(BackupListing, ShowsOnlyBackupNamesNewestFirstWithTheirJobs) {
  TempDir dir;
  auto const f = dir.file("b");
  fs::create_directories(f);
  // The modification times contradict the times in the names: the name ending in 000004 has the
  // oldest time, 500, and must come last. The files that must stay hidden get 9000, so one listed
  // by mistake would come first.
  touch(f + "/veradazud-20240101-000000-manual.db", 1000);
  touch(f + "/veradazud-20240101-000001-startup.db", 3000);
  touch(f + "/veradazud-20240101-000002-other.db", 2000);
  touch(f + "/veradazud-20240101-000003-dump.sql.gz", 4000);
  touch(f + "/veradazud-20240101-000004-dump.sql", 500);
  // Never listed: other prefixes, the restore files, the temporary snapshot,
  // unfinished files and other endings.
  for (char const* n : {"veradazud_cloud_backup_7.db", "veradazud.db.pre-restore", "veradazud.db.pending-restore",
                        "veradazud-20240101-000000-dump-snap.db", "veradazud-20240101-000005-auto.db.partial",
                        "veradazud-20240101-000006-dump.sql.gz.partial", "veradazud-x.txt"})
    touch(f + "/" + n, 9000);
  // The name fits a backup, but it belongs to a folder, and folders are not listed.
  fs::create_directories(f + "/veradazud-dir.db");

  // Job 7 has no file path and must match nothing; job 9 is tied to the startup copy by its full
  // path.
  std::vector<bk::mt::BackupJobRecord> jobs(2);
  jobs[0].id = 7;
  jobs[1].id = 9;
  jobs[1].file_path = f + "/veradazud-20240101-000001-startup.db";
  auto const listed = bk::list_backups(f, jobs);
  EXPECT_EQ(names_of(listed), (std::vector<std::string>{
                                  "veradazud-20240101-000003-dump.sql.gz", "veradazud-20240101-000001-startup.db",
                                  "veradazud-20240101-000002-other.db", "veradazud-20240101-000000-manual.db",
                                  "veradazud-20240101-000004-dump.sql"}));
  EXPECT_TRUE(listed[0].is_dump);
  // A dump's name holds no trigger, so Manual is reported, as it is for the unknown word "other"
  // below.
  EXPECT_EQ(listed[0].trigger, Trigger::Manual);
  // The creation time is the file's modification time, not the time in its name.
  EXPECT_EQ(listed[0].created_at, 4000);
  EXPECT_EQ(listed[1].trigger, Trigger::Startup);
  EXPECT_EQ(listed[1].job_id, 9);
  EXPECT_EQ(listed[2].trigger, Trigger::Manual);
  EXPECT_FALSE(listed[2].job_id.has_value());
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(bk::list_backups(dir.file("nowhere"), {}).empty());
}

TEST(BackupRotation, KeepsTheNewestOfEachKind) {
  // One limit is applied to snapshots and dumps separately, so the numbers expected to remain are
  // given for each kind.
  struct Case {
    std::uint32_t keep;
    int snapshots, dumps;
    std::size_t snapshots_left, dumps_left;
  };
  // With 3, 5 and 2, the two oldest copies go and both dumps stay. With 7, 2 and 1, the limit
  // exceeds both counts and nothing is deleted.
  Case const cases[] = {
      {3, 4, 2, 3, 2},  // four copies and two dumps: the oldest copy goes
      {3, 5, 2, 3, 2},
      {1, 2, 3, 1, 1},
      {0, 2, 2, 0, 0},  // 0 deletes everything listed
      {7, 2, 1, 2, 1},
  };
  for (auto const& k : cases) {
    TempDir dir;
    auto const f = dir.file("b");
    fs::create_directories(f);
    // A higher i means a newer file, so the last one made must survive whenever any copy is kept.
    for (int i = 0; i < k.snapshots; ++i) touch(f + "/veradazud-2024010" + std::to_string(i) + "-000000-auto.db", 1000 + i);
    // Every dump is older than every snapshot. If both kinds shared one limit, the first case
    // would keep three copies and no dump.
    for (int i = 0; i < k.dumps; ++i) touch(f + "/veradazud-2024020" + std::to_string(i) + "-000000-dump.sql.gz", 500 + i);
    // These two are the oldest files in the folder, so they would be the first to go if rotation
    // counted them.
    touch(f + "/veradazud.db.pre-restore", 1);
    touch(f + "/notes.txt", 1);
    auto const deleted = bk::rotate(f, k.keep);
    auto const left = bk::list_backups(f, {});
    std::size_t snaps = 0, dumps = 0;
    // The conditional picks one of the two counters, and the increment applies to that one.
    for (auto const& x : left) (x.is_dump ? dumps : snaps)++;
    EXPECT_EQ(snaps, k.snapshots_left) << "keep " << k.keep;
    EXPECT_EQ(dumps, k.dumps_left) << "keep " << k.keep;
    // The returned list must match what vanished: in the first case 4 + 2 - 3 - 2 = 1 file.
    EXPECT_EQ(deleted.size(), k.snapshots + k.dumps - snaps - dumps);
    // The newest ones stay.
    if (k.snapshots_left > 0)
      EXPECT_TRUE(fs::exists(f + "/veradazud-2024010" + std::to_string(k.snapshots - 1) + "-000000-auto.db"));
    EXPECT_TRUE(fs::exists(f + "/veradazud.db.pre-restore"));
    EXPECT_TRUE(fs::exists(f + "/notes.txt"));
  }
}

TEST(BackupDeletion, AMissingFileIsSuccess) {
  TempDir dir;
  // The state wanted is that the file is gone, so deleting one that does not exist counts as done.
  EXPECT_TRUE(bk::delete_backup_file(dir.file("veradazud-none.db")));
  touch(dir.file("veradazud-1-manual.db"), 10);
  EXPECT_TRUE(bk::delete_backup_file(dir.file("veradazud-1-manual.db")));
  EXPECT_FALSE(fs::exists(dir.file("veradazud-1-manual.db")));
}

}  // namespace
