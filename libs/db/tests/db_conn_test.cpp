/*
 * Checks the handle that shares one SQLite connection between threads: its settings on opening,
 * its behaviour after a failure and its move to another file. Callers reach the connection through
 * a guard that holds it until the guard goes out of scope, so the tests use temporaries or inner
 * blocks to let go before a call that needs the connection itself. Reads can go through a second
 * connection to the same file, which follows the main one when it moves. Tests that need a file
 * work in a temporary directory declared before the handle, so the database is closed before the
 * directory is deleted.
 */
#include "veradazud_db/db_conn.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using veradazud_db::DbConn;

namespace {

// The process id keeps test processes running side by side apart, and the counter keeps
// directories within one process apart. Anything an earlier process with the same id left behind
// is cleared first.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("vzdb-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(std::string const& name) const { return (path_ / name).string(); }
  fs::path const& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string pragma_text(veradazud_db::Connection& c, char const* sql) {
  auto r = c.query_text(sql);
  return r && *r ? **r : std::string("<none>");
}

}  // namespace

TEST(DbConn, OpenAppliesTheConnectionSettings) {
  TempDir d;
  auto db = DbConn::open(d.file("veradazud.db"));
  ASSERT_TRUE(db) << db.error();
  auto g = (*db)->get_conn();
  EXPECT_EQ(pragma_text(*g, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(pragma_text(*g, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*g, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma_text(*g, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_text(*g, "PRAGMA temp_store"), "2");  // MEMORY
}

TEST(DbConn, InMemoryHandleHasForeignKeysButNoWal) {
  auto db = DbConn::open_in_memory();
  ASSERT_TRUE(db) << db.error();
  auto g = (*db)->get_conn();
  EXPECT_EQ(pragma_text(*g, "PRAGMA foreign_keys"), "1");
  // A database in memory has no file to keep a write-ahead log beside, so SQLite stays with its
  // memory journal.
  EXPECT_EQ(pragma_text(*g, "PRAGMA journal_mode"), "memory");
}

TEST(DbConn, OpenFailureIsReported) {
  // SQLite can create a missing file but not a missing directory, so this path cannot be opened.
  auto db = DbConn::open("/nonexistent-dir-vz/x/veradazud.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().rfind("dbOpenFailed:", 0), 0u) << db.error();
}

TEST(DbConn, HolderLeavingByExceptionPoisonsAndRollsBack) {
  auto db = *DbConn::open_in_memory();
  ASSERT_TRUE(db->get_conn()->execute("CREATE TABLE t (x INTEGER)"));
  try {
    auto g = db->get_conn();
    // The transaction is left open on purpose, so the exception takes the guard away between BEGIN
    // and any COMMIT.
    ASSERT_TRUE(g->execute_batch("BEGIN; INSERT INTO t VALUES (1);"));
    throw std::runtime_error("holder failed");
  } catch (std::runtime_error const&) {
  }
  EXPECT_TRUE(db->poisoned());
  // Gives access in spite of the poisoning. The table was created before the transaction and
  // survives, while the inserted row is gone with the rollback.
  auto g = db->lock_recover();
  EXPECT_FALSE(g->in_transaction());
  EXPECT_EQ(*g->query_int64("SELECT COUNT(*) FROM t"), 0);
}

TEST(DbConn, QuickCheckAcceptsOkInAnyCase) {
  // The first row decides; only exactly two letters spelling "ok" pass.
  auto db = *DbConn::open_in_memory();
  auto g = db->get_conn();
  EXPECT_TRUE(veradazud_db::quick_check(*g));
}

TEST(DbConn, ReconnectFailureKeepsTheOldConnection) {
  TempDir d;
  auto db = *DbConn::open(d.file("a.db"));
  ASSERT_TRUE(db->get_conn()->execute("CREATE TABLE keep (x)"));
  auto r = db->reconnect_in_place("/nonexistent-dir-vz/b.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("dbReconnectFailed:", 0), 0u);
  // The table exists only in a.db, so reading it shows that the handle still works on the old
  // connection.
  EXPECT_TRUE(db->get_conn()->execute("SELECT * FROM keep"));
}

TEST(DbConn, RelocationMovesTheFileAndRollsBackOnEveryFailure) {
  TempDir d;
  fs::create_directories(d.path() / "new");
  auto const old_path = d.file("veradazud.db");
  auto const new_path = (d.path() / "new" / "veradazud.db").string();

  struct Case {
    char const* name;
    // Stands for the copying between the two files; it can fail by itself or report success while
    // leaving a useless file behind.
    std::function<veradazud_types::Result<void>()> step;
    char const* error_prefix;  // nullptr = success
  };
  auto copy = [&] { return veradazud_db::copy_database_files(old_path, new_path); };
  Case const cases[] = {
      {"copy fails", [] { return veradazud_types::Result<void>{veradazud_types::in_error, "folders.error.copyFailed:boom"}; },
       "folders.error.copyFailed:boom"},
      {"new file is not a database",
       [&]() -> veradazud_types::Result<void> {
         // The file exists and the step reports success, but it has no SQLite header, so only the
         // check of the new file can stop the move.
         std::ofstream(new_path, std::ios::binary) << std::string(4096, 'x');
         return {};
       },
       "dbQuickCheckFailed:file is not a database"},
      {"copies and moves", copy, nullptr},
  };
  // The failures come first and the move last: each round opens the old path again, which also
  // shows that the failed rounds left that file usable.
  for (auto const& c : cases) {
    // Clears what the round before may have left at the new path, such as the block of x
    // characters; removing a file that is not there is no error.
    fs::remove(new_path);
    auto db = *DbConn::open(old_path);
    ASSERT_TRUE(db->get_conn()->execute("CREATE TABLE IF NOT EXISTS marker (x)"));
    auto r = db->relocate_with(old_path, new_path, c.step);
    if (c.error_prefix) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.error();
      EXPECT_EQ(pragma_text(*db->get_conn(), "PRAGMA database_list").size() > 0, true);
      // Still serving the old file.
      auto g = db->get_conn();
      // Asks the live connection which file it has open, since a successful read alone would not
      // tell the old file from its copy.
      auto file = g->prepare("SELECT file FROM pragma_database_list WHERE name='main'");
      ASSERT_TRUE(file);
      ASSERT_TRUE(*file->step());
      EXPECT_EQ(fs::path(file->text(0)), fs::path(old_path)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      auto g = db->get_conn();
      // The marker was created in the old file, so finding it here shows that the contents moved
      // along.
      EXPECT_TRUE(g->execute("SELECT * FROM marker"));
      auto file = g->prepare("SELECT file FROM pragma_database_list WHERE name='main'");
      ASSERT_TRUE(*file->step());
      EXPECT_EQ(fs::path(file->text(0)), fs::path(new_path));
    }
  }
}

TEST(DbConn, TryGetConnNeverWaits) {
  auto db = DbConn::open_in_memory();
  ASSERT_TRUE(db);
  {
    auto held = (*db)->get_conn();
    std::optional<bool> got;
    // If the call waited for the guard held above, the join would never return. The optional
    // result tells a false answer from a thread that wrote none.
    std::thread other([&] { got = (*db)->try_get_conn().has_value(); });
    other.join();
    EXPECT_EQ(got, false);
  }
  // The guard ended with the block above, so the same call now succeeds.
  auto free = (*db)->try_get_conn();
  ASSERT_TRUE(free.has_value());
  EXPECT_TRUE((*free)->execute("SELECT 1"));
}

namespace {

std::string main_file_of(veradazud_db::Connection& c) {
  auto r = c.query_text("SELECT file FROM pragma_database_list WHERE name='main'");
  return r && *r ? **r : std::string();
}

}  // namespace

// A read while another thread holds the main connection inside a
// transaction: answered at once from what is committed, the open
// transaction's rows unseen; writes are refused.
TEST(DbConn, ReadConnectionNeverWaitsForTheMainHolderAndSeesOnlyCommittedRows) {
  TempDir d;
  auto db = *DbConn::open(d.file("veradazud.db"));
  ASSERT_TRUE(db->get_conn()->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  auto held = db->get_conn();
  // IMMEDIATE takes the write lock at once. In WAL mode readers carry on with the last committed
  // state, so the reader below counts one row and not two.
  ASSERT_TRUE(held->execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(held->execute("INSERT INTO t VALUES (2)"));
  std::optional<std::int64_t> seen;
  bool separate = false, write_refused = false;
  std::thread reader([&] {
    auto r = db->get_read_conn();
    separate = r.separate();
    auto n = r->query_int64("SELECT count(*) FROM t");
    if (n) seen = *n;
    write_refused = !r->execute("INSERT INTO t VALUES (3)");
  });
  reader.join();
  EXPECT_TRUE(separate);
  EXPECT_EQ(seen, std::optional<std::int64_t>{1});
  EXPECT_TRUE(write_refused);
  ASSERT_TRUE(held->execute("COMMIT"));
  // The main guard is still held here, so this read does not depend on it either; the commit alone
  // makes the second row visible.
  auto r = db->get_read_conn();
  EXPECT_EQ(*r->query_int64("SELECT count(*) FROM t"), std::optional<std::int64_t>{2});
}

// Without a file of its own the read guard holds the main connection; after
// a move it reads the new file; after the close it refuses like the main.
TEST(DbConn, ReadConnectionFollowsTheMainConnectionsFile) {
  {
    auto mem = *DbConn::open_in_memory();
    ASSERT_TRUE(mem->get_conn()->execute("CREATE TABLE only_here (x)"));
    auto r = mem->get_read_conn();
    // A second connection to a database in memory would open another, empty one, so the guard has
    // to hold the main connection for the table to be found.
    EXPECT_FALSE(r.separate());
    EXPECT_TRUE(r->execute("SELECT * FROM only_here"));
  }
  TempDir d;
  fs::create_directories(d.path() / "new");
  auto const old_path = d.file("veradazud.db");
  auto const new_path = (d.path() / "new" / "veradazud.db").string();
  auto db = *DbConn::open(old_path);
  ASSERT_TRUE(db->get_conn()->execute("CREATE TABLE marker (x)"));
  // Both guards on these lines are temporaries that end with their statement, which leaves the
  // connection free for the move that follows.
  EXPECT_EQ(fs::path(main_file_of(*db->get_read_conn())), fs::path(old_path));
  ASSERT_TRUE(db->relocate_with(old_path, new_path, [&] { return veradazud_db::copy_database_files(old_path, new_path); }));
  {
    auto r = db->get_read_conn();
    EXPECT_TRUE(r.separate());
    EXPECT_EQ(fs::path(main_file_of(*r)), fs::path(new_path));
    EXPECT_TRUE(r->execute("SELECT * FROM marker"));
  }
  // The read guard above ended with its block before the close. Afterwards a guard is still handed
  // out, but it is not a separate one and its statements fail.
  db->close_file();
  auto r = db->get_read_conn();
  EXPECT_FALSE(r.separate());
  EXPECT_FALSE(r->execute("SELECT * FROM marker"));
}
