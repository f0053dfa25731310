// A cached statement keeps its slot while it is lent out: handed back it
// refills the slot, a second handle of the same text handed back after it
// is finalised, a statement of a text not cached yet gets a slot, and a full
// cache gives up the statement that ran least since it last gave one up.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "schema_test_support.hpp"

using vz_test::memory_db;

TEST(StatementCache, SlotRefilledByWhicheverHandleComesBackFirst) {
  auto db = memory_db();
  ASSERT_TRUE(db->execute("CREATE TABLE t (k INTEGER, v TEXT)"));
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1, 'a')"));
  std::string const sql = "SELECT v FROM t WHERE k = ?1";
  sqlite3_stmt* outer_raw = nullptr;
  sqlite3_stmt* inner_raw = nullptr;
  {
    auto outer = db->prepare_cached(sql);
    ASSERT_TRUE(outer);
    outer_raw = outer->raw();
    {
      auto inner = db->prepare_cached(sql);
      ASSERT_TRUE(inner);
      inner_raw = inner->raw();
      EXPECT_NE(inner_raw, outer_raw);
    }
    // The inner handle came back first and holds the slot now; the outer
    // one is still lent out and works.
    outer->bind(1, 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->text(0), "a");
  }
  for (int i = 0; i < 3; ++i) {
    // Looked up by a text built afresh, not the first string.
    auto again = db->prepare_cached(std::string("SELECT v FROM t ") + "WHERE k = ?1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->raw(), inner_raw);
    again->bind(1, 1);
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->text(0), "a");
  }
}

TEST(StatementCache, AFullCacheGivesUpAStatementThatRanLeast) {
  auto db = memory_db();
  ASSERT_TRUE(db->execute("CREATE TABLE t (k INTEGER, v TEXT)"));
  auto const text = [](std::size_t i) { return "SELECT v FROM t WHERE k = " + std::to_string(i); };
  // Steps the cached statement of `sql` once; whether it had run before
  // (kept by the cache) or was prepared just now.
  auto run = [&](std::string const& sql) {
    auto st = db->prepare_cached(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return false;
    bool const kept = sqlite3_stmt_status(st->raw(), SQLITE_STMTSTATUS_VM_STEP, 0) > 0;
    (void)st->step();
    return kept;
  };
  // The cache filled with texts used once (start-up's, say).
  for (std::size_t i = 0; i < 2 * veradazud_db::Connection::CACHE_CAPACITY; ++i) (void)run(text(i));
  // A text used on every session after that still gets a slot and keeps it
  // while other texts come and go.
  std::string const hot = "SELECT COUNT(*) FROM t";
  EXPECT_FALSE(run(hot));
  for (std::size_t i = 0; i < 2 * veradazud_db::Connection::CACHE_CAPACITY; ++i) {
    EXPECT_TRUE(run(hot)) << "round " << i;
    EXPECT_TRUE(run(hot)) << "round " << i;
    (void)run("SELECT k FROM t WHERE v = '" + std::to_string(i) + "'");
  }
}
