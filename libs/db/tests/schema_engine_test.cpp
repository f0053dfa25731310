// The statement runners of the schema run, their error rule and the column
// probe, on small hand-made tables.

#include <gtest/gtest.h>

#include "schema_test_support.hpp"
#include "veradazud_db/schema.hpp"

namespace schema = veradazud_db::schema;
using veradazud_db::DbError;
using vz_test::must;

// Checks how the tolerant SQL runners and the column probe decide between success and failure,
// using in-memory SQLite tables. An error counts as expected by its message text alone: the same
// code 1 is given for every text here, and only lower-case matches pass. The tolerant runners turn
// such an error into success and return the others to the caller. The probe and the add-column
// helper follow their own rules, where a missing column is an answer and a failed ALTER is an
// error. Each test that needs a database opens its own, so none depends on another.
TEST(SchemaErrorRule, ReadsFourCaseSensitiveSubstrings) {
  struct Case {
    char const* text;
    bool expected;
  } const cases[] = {
      {"duplicate column name: source", true},
      {"near \"x\": statement failed, duplicate column name inside a longer text", true},
      {"Duplicate column name: source", false},
      {"no such table: members", true},
      {"No such table: members", false},
      {"no such column: balance", true},
      {"index idx_a already exists", true},
      {"table t Already Exists", false},
      {"UNIQUE constraint failed: wifi_plans.name", false},
      {"CHECK constraint failed: status", false},
      {"database is locked", false},
      {"", false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(schema::is_expected_migration_error(DbError(1, c.text)), c.expected) << c.text;
  }
}

TEST(SchemaRunners, TolerantStatementPassesExpectedErrorsOnly) {
  auto db = vz_test::memory_db();
  // The one row matters: the later UPDATE breaks the CHECK only because there is a row to change.
  // On an empty table it would succeed.
  must(*db, "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, n INTEGER CHECK (n >= 0)); INSERT INTO t (n) VALUES (1)");
  EXPECT_TRUE(schema::exec_idempotent(*db, "ALTER TABLE missing ADD COLUMN x TEXT"));
  EXPECT_TRUE(schema::exec_idempotent(*db, "ALTER TABLE t ADD COLUMN a TEXT"));
  EXPECT_TRUE(schema::exec_idempotent(*db, "ALTER TABLE t DROP COLUMN nothing_here"));
  EXPECT_TRUE(schema::exec_idempotent(*db, "CREATE INDEX idx_t_a ON t(a)"));
  // The first CREATE INDEX works, and the repeat fails with "already exists", which counts as
  // success.
  EXPECT_TRUE(schema::exec_idempotent(*db, "CREATE INDEX idx_t_a ON t(a)"));

  auto check = schema::exec_idempotent(*db, "UPDATE t SET n = -1");
  ASSERT_FALSE(check);
  EXPECT_NE(check.error().message.find("CHECK constraint failed"), std::string::npos) << check.error().message;
  // A syntax error carries none of the tolerated texts, so a mistyped statement is still reported.
  EXPECT_FALSE(schema::exec_idempotent(*db, "THIS IS NOT SQL"));
}

TEST(SchemaRunners, TolerantBatchStopsAtFirstErrorAndKeepsWhatRan) {
  auto db = vz_test::memory_db();
  // The INSERT fails with "no such table", so the call reports success although the third
  // statement never ran. Success of a tolerant batch does not prove that it ran to its end.
  EXPECT_TRUE(schema::exec_batch_idempotent(
      *db, "CREATE TABLE a (x); INSERT INTO nosuch VALUES (1); CREATE TABLE b (x);"));
  EXPECT_EQ(vz_test::int_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'a'"), 1);
  EXPECT_EQ(vz_test::int_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'"), 0);

  // Value 1 is already stored, so the batch's INSERT is a duplicate. That error is not tolerated.
  must(*db, "CREATE TABLE u (x UNIQUE); INSERT INTO u VALUES (1)");
  auto r = schema::exec_batch_idempotent(*db, "CREATE TABLE c (x); INSERT INTO u VALUES (1); CREATE TABLE d (x);");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("UNIQUE constraint failed"), std::string::npos);
  // A count of 1 means c was made before the failure and kept, while d was never reached.
  EXPECT_EQ(vz_test::int_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('c', 'd')"), 1);
}

TEST(SchemaRunners, BatchSkipsEmptyStatementsBetweenPieces) {
  // The main script is joined from pieces; a stray ";" between them must not
  // end the batch early.
  auto db = vz_test::memory_db();
  // A runner that took an empty statement for the end of the text would leave out b and give a
  // count of 1.
  must(*db, "CREATE TABLE a (x);;\n;  -- note\nCREATE TABLE b (x);");
  EXPECT_EQ(vz_test::int_of(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('a', 'b')"), 2);
}

TEST(SchemaProbe, ColumnNamesCompareByteForByte) {
  auto db = vz_test::memory_db();
  must(*db, "CREATE TABLE t (id INTEGER, Name TEXT)");
  struct Case {
    char const* table;
    char const* column;
    bool expected;
  } const cases[] = {
      {"t", "id", true},     {"t", "Name", true},  {"t", "name", false},
      {"t", "Name ", false}, {"nope", "id", false}, {"t", "", false},
  };
  // SQLite itself treats Name and name as one column, but the probe does not. Callers must pass
  // the declared spelling. A missing table answers false and is not an error.
  for (auto const& c : cases) {
    auto r = schema::column_exists(*db, c.table, c.column);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.table << "." << c.column;
  }
}

// Unlike the tolerant runner, which passes "no such table" as success, this helper fails when the
// table is missing.
TEST(SchemaProbe, EnsureColumnAddsOnceAndReturnsAlterErrors) {
  auto db = vz_test::memory_db();
  must(*db, "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (1)");
  ASSERT_TRUE(schema::ensure_column(*db, "t", "flag", "INTEGER NOT NULL DEFAULT 1"));
  // A second call finds the column and changes nothing, even with another
  // declaration.
  ASSERT_TRUE(schema::ensure_column(*db, "t", "flag", "TEXT"));
  EXPECT_EQ(vz_test::columns_of(*db, "t"), (std::vector<std::string>{"id", "flag"}));
  // The row stored before the ALTER reads the default 1, which also shows that the second
  // declaration, TEXT without a default, was not applied.
  EXPECT_EQ(vz_test::int_of(*db, "SELECT flag FROM t"), 1);

  auto bad = schema::ensure_column(*db, "t", "needs_default", "INTEGER NOT NULL");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("NOT NULL"), std::string::npos) << bad.error().message;
  // A missing table has no columns, so the ALTER runs and its error returns.
  EXPECT_FALSE(schema::ensure_column(*db, "missing", "x", "TEXT"));
}
