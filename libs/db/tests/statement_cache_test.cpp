#include <gtest/gtest.h>

#include "schema_test_support.hpp"

using vz_test::memory_db;

TEST(StatementCache, ReusesAStatementResetAndUnbound) {
  auto db = memory_db();
  ASSERT_TRUE(db->execute("CREATE TABLE t (k INTEGER, v TEXT)"));
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1, 'a'), (2, 'b')"));
  std::string_view const sql = "SELECT v FROM t WHERE k = ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto st = db->prepare_cached(sql);
    ASSERT_TRUE(st);
    first = st->raw();
    st->bind(1, 1);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->text(0), "a");  // left mid-result: the handle's end resets it
  }
  {
    auto st = db->prepare_cached(sql);
    EXPECT_EQ(st->raw(), first);  // the same prepared statement again
    // The earlier binding is gone: an unbound parameter is NULL and matches nothing.
    EXPECT_FALSE(*st->step());
    // A second use while the first is lent out gets a statement of its own.
    auto nested = db->prepare_cached(sql);
    EXPECT_NE(nested->raw(), first);
    nested->bind(1, 2);
    ASSERT_TRUE(*nested->step());
    EXPECT_EQ(nested->text(0), "b");
  }
  EXPECT_FALSE(db->prepare_cached("SELECT nothing FROM nowhere"));
}
