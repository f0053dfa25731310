// The SQL dump: its exact text for a fixture, value literals, the rebuild of
// an identical database by the sqlite3 program, and the dump files.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "schema_test_support.hpp"
#include "veradazud_db/backup.hpp"

namespace {

namespace bk = veradazud_db::backup;
using vz_test::TempDir;
using veradazud_db::Connection;

// Collects the dump in memory so that a test can compare it as one string. Each write appends, so
// the text does not depend on how the dump is cut into pieces.
class StringSink final : public bk::ByteSink {
 public:
  veradazud_types::Result<void> write(std::string_view b) override {
    text += b;
    return {};
  }
  veradazud_types::Result<void> flush() override {
    ++flushes;
    return {};
  }
  std::string text;
  int flushes = 0;
};

class FailingSink final : public bk::ByteSink {
 public:
  // Fails from the first write on, while flush succeeds, so an error seen with this sink comes
  // from writing.
  veradazud_types::Result<void> write(std::string_view) override { return {veradazud_types::in_error, "disk full"}; }
  veradazud_types::Result<void> flush() override { return {}; }
};

// Throws instead of using ASSERT_TRUE, which needs a function returning void; GoogleTest reports
// the exception as a failure of the running test.
std::unique_ptr<Connection> open_file(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

// Runs a whole dump through a StringSink and turns a dump error into an exception, so callers get
// plain text to compare.
std::string dump_text(Connection& c) {
  StringSink sink;
  auto r = bk::write_sql_dump(c, sink);
  if (!r) throw std::runtime_error(r.error());
  return sink.text;
}

// Quoted names, an apostrophe, a line break, blobs, reals of every kind, a
// generated column, an index and an AUTOINCREMENT counter past the last row.
void build_fixture(Connection& c) {
  // The column of "plain" has no declared type, so SQLite converts nothing stored there: -5 stays
  // an integer and 100.0 stays a real. The other table's name holds one double quote, written
  // twice inside the quoted identifier.
  vz_test::must(c,
                "CREATE TABLE plain (x);"
                "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY AUTOINCREMENT, t TEXT, b BLOB, r REAL, "
                "g INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL);"
                "CREATE INDEX idx_t ON \"we\"\"ird\"(t);"
                "INSERT INTO plain VALUES (-5);");
  // A failed ASSERT_TRUE leaves just this lambda; the test is marked as failed and the following
  // statements still run.
  auto ins = [&](auto const&... v) {
    auto r = c.exec("INSERT INTO \"we\"\"ird\" (t, b, r) VALUES (?1, ?2, ?3)", v...);
    ASSERT_TRUE(r) << r.error().message;
  };
  // Bound as doubles, so 100.0 must come out as 1.00000000000000000e2 and not as 100, and the
  // minus sign of zero must survive.
  for (double v : {-0.0, 100.0, 1.5}) ASSERT_TRUE(c.exec("INSERT INTO plain VALUES (?1)", v));
  vz_test::must(c, "INSERT INTO \"we\"\"ird\" (t, b, r) VALUES ('it''s', X'00ABFF', 0.1)");
  ins(std::string("line\nbreak"), std::nullopt, std::nullopt);
  // Row 2 went in with a NULL blob and now gets an empty one, so the dump has to tell X'' from
  // NULL.
  vz_test::must(c, "UPDATE \"we\"\"ird\" SET b = X'' WHERE id = 2");
  // Infinity is bound as a parameter because SQL has no literal name for it.
  ins(std::nullopt, std::nullopt, std::numeric_limits<double>::infinity());
  ins(std::string("x"), std::nullopt, -std::numeric_limits<double>::infinity());
  // This row takes id 5 and is deleted again. The highest remaining id is 4 while the counter in
  // sqlite_sequence stays at 5, so the dump cannot derive the counter from the rows.
  ins(std::string("gone"), std::nullopt, std::nullopt);
  vz_test::must(c, "DELETE FROM \"we\"\"ird\" WHERE id = 5");
}

// Rows leave out the generated column g, since SQLite accepts no value for it. Inserting ids 1 to
// 4 on a rebuild already makes a counter row with 4, so sqlite_sequence is emptied before the
// saved 5 goes in; otherwise the table would have two counter rows. There the name is a string
// value, so its double quote is not doubled.
constexpr char FIXTURE_DUMP[] =
    "PRAGMA foreign_keys=OFF;\n"
    "BEGIN TRANSACTION;\n"
    "CREATE TABLE plain (x);\n"
    "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY AUTOINCREMENT, t TEXT, b BLOB, r REAL, "
    "g INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL);\n"
    "CREATE INDEX idx_t ON \"we\"\"ird\"(t);\n"
    "INSERT INTO \"plain\" VALUES(-5);\n"
    "INSERT INTO \"plain\" VALUES(-0.00000000000000000e0);\n"
    "INSERT INTO \"plain\" VALUES(1.00000000000000000e2);\n"
    "INSERT INTO \"plain\" VALUES(1.50000000000000000e0);\n"
    "INSERT INTO \"we\"\"ird\" VALUES(1,'it''s',X'00ABFF',1.00000000000000006e-1);\n"
    "INSERT INTO \"we\"\"ird\" VALUES(2,'line\nbreak',X'',NULL);\n"
    "INSERT INTO \"we\"\"ird\" VALUES(3,NULL,NULL,9.0e999);\n"
    "INSERT INTO \"we\"\"ird\" VALUES(4,'x',NULL,-9.0e999);\n"
    "DELETE FROM sqlite_sequence;\n"
    "INSERT INTO \"sqlite_sequence\" VALUES('we\"ird',5);\n"
    "COMMIT;\n";

TEST(SqlDump, FixtureIsWrittenByteForByte) {
  auto c = vz_test::memory_db();
  build_fixture(*c);
  StringSink sink;
  ASSERT_TRUE(bk::write_sql_dump(*c, sink));
  EXPECT_EQ(sink.text, FIXTURE_DUMP);
  // At least one flush must reach the sink; the exact number is left open.
  EXPECT_GE(sink.flushes, 1);
}

// With no tables there is no schema, no row and no sqlite_sequence statement. The three lines are
// 25, 19 and 8 bytes long, 52 in all.
TEST(SqlDump, EmptyDatabaseGivesHeaderAndCommitOnly) {
  auto c = vz_test::memory_db();
  auto const text = dump_text(*c);
  EXPECT_EQ(text, "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\nCOMMIT;\n");
  EXPECT_EQ(text.size(), 52u);
}

TEST(SqlDump, ValuesFollowTheirStorageClass) {
  // Pairs an SQL expression, evaluated by SELECT, with the literal the dump must write for its
  // result.
  struct Case { char const* expr; char const* literal; };
  // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD): the lone FF between a and b gives
  // one, and the cut-off sequence E2 82 gives one for both bytes. The expected string is split
  // before b because a hex escape would take b as a further digit.
  Case const cases[] = {
      {"NULL", "NULL"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0", "0"},
      {"CAST('a''b' AS TEXT)", "'a''b'"},
      {"CAST(X'61FF62' AS TEXT)", "'a\xEF\xBF\xBD" "b'"},
      {"CAST(X'E282' AS TEXT)", "'\xEF\xBF\xBD'"},
      {"X'00ABFF'", "X'00ABFF'"},
      {"X''", "X''"},
      {"0.1", "1.00000000000000006e-1"},
      {"-0.25", "-2.50000000000000000e-1"},
      {"1e300", "1.00000000000000005e300"},
      {"'12'", "'12'"},  // text stays text even when it looks like a number
  };
  auto c = vz_test::memory_db();
  for (auto const& k : cases) {
    auto s = c->prepare(std::string("SELECT ") + k.expr);
    ASSERT_TRUE(s);
    // encode_value reads the current row, so the statement must have stepped to it first.
    ASSERT_TRUE(s->step());
    EXPECT_EQ(bk::encode_value(*s, 0), k.literal) << k.expr;
  }
  // Called directly because SQLite turns NaN into NULL, so no query could deliver one.
  EXPECT_EQ(bk::encode_real(std::nan("")), "NULL");
  EXPECT_EQ(bk::encode_real(-0.0), "-0.00000000000000000e0");
  // 9.0e999 lies beyond the range of a double, so SQLite reads it back as infinity.
  EXPECT_EQ(bk::encode_real(std::numeric_limits<double>::infinity()), "9.0e999");
  EXPECT_EQ(bk::encode_real(-std::numeric_limits<double>::infinity()), "-9.0e999");
}

TEST(SqlDump, IdentifiersDoubleTheirQuotes) {
  EXPECT_EQ(bk::escape_identifier("plain"), "\"plain\"");
  // The three quotes inside become six and two more enclose the name, which makes ten characters
  // with a and b.
  EXPECT_EQ(bk::escape_identifier("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
}

TEST(SqlDump, WriteErrorIsReportedWithItsContext) {
  auto c = vz_test::memory_db();
  // An empty database is enough: its header lines already have to be written.
  FailingSink sink;
  auto r = bk::write_sql_dump(*c, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "writing SQL dump: disk full");
}

// The sqlite3 program rebuilds from the dump a database whose own dump is the
// same text: schema, every row and the AUTOINCREMENT counter.
TEST(SqlDump, Sqlite3RebuildsAnIdenticalDatabase) {
  TempDir dir;
  auto c = vz_test::memory_db();
  build_fixture(*c);
  auto const text = dump_text(*c);
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before sqlite3 reads it.
    std::ofstream(dir.file("dump.sql"), std::ios::binary) << text;
  }
  auto const cmd = "sqlite3 '" + dir.file("rebuilt.db") + "' < '" + dir.file("dump.sql") + "'";
  // Needs the sqlite3 program on the search path; a missing program or a failing statement gives a
  // non-zero status.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto rebuilt = open_file(dir.file("rebuilt.db"));
  EXPECT_EQ(dump_text(*rebuilt), text);
  // The counter carried over: the next key is 6, not the reused 5.
  ASSERT_TRUE(rebuilt->exec("INSERT INTO \"we\"\"ird\" (t) VALUES ('next')"));
  EXPECT_EQ(rebuilt->last_insert_rowid(), 6);
}

// gzread returns 0 at the end and a negative number on an error. Both end the loop, so a damaged
// file yields a shorter text that fails the comparison.
std::string gunzip(std::string const& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("gzopen");
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

std::string read_all(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SqlDump, DumpFilesHoldTheTextAndLeaveNoTemporaryFile) {
  TempDir dir;
  auto c = open_file(dir.file("live.db"));
  build_fixture(*c);
  auto const folder = dir.file("backups/nested");
  // Both dumps go to one folder, possibly within the same second; their different endings keep the
  // names apart.
  for (bool gz : {true, false}) {
    auto info = bk::create_dump(*c, folder, gz);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->is_dump);
    EXPECT_EQ(info->trigger, bk::mt::BackupJobTrigger::Manual);
    EXPECT_EQ(info->file_path, folder + "/" + info->file_name);
    EXPECT_EQ(info->size_bytes, std::filesystem::file_size(info->file_path));
    EXPECT_TRUE(info->file_name.ends_with(gz ? "-dump.sql.gz" : "-dump.sql")) << info->file_name;
    if (gz) {
      // gzopen also reads uncompressed files unchanged, so the raw header is checked to prove that
      // the file is gzip. The zero time and unknown system keep the header free of details of the
      // moment and machine.
      auto const raw = read_all(info->file_path);
      ASSERT_GT(raw.size(), 10u);
      EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1F);
      EXPECT_EQ(static_cast<unsigned char>(raw[3]), 0);      // no name, comment or extra field
      EXPECT_EQ(raw.substr(4, 4), std::string(4, '\0'));    // modification time 0
      EXPECT_EQ(static_cast<unsigned char>(raw[9]), 255);    // operating system unknown
      EXPECT_EQ(gunzip(info->file_path), FIXTURE_DUMP);
    } else {
      EXPECT_EQ(read_all(info->file_path), FIXTURE_DUMP);
    }
  }
  // Counts the folder entries directly, because list_backups leaves out unfinished files and would
  // hide a leftover.
  std::vector<std::string> names;
  for (auto const& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);  // the two dumps; no snapshot, no partial file
  EXPECT_EQ(bk::list_backups(folder, {}).size(), 2u);
}

TEST(SqlDump, AFailedDumpLeavesNothingListed) {
  TempDir dir;
  auto c = open_file(dir.file("live.db"));
  build_fixture(*c);
  auto const folder = dir.file("b");
  std::filesystem::create_directories(folder);
  // A folder in the way of the file being written, for this second and the
  // next few, makes the creation fail.
  auto const now = std::time(nullptr);
  // The dump's name carries the local time in seconds, and the clock may move on before
  // create_dump picks it. Folders for now and the three seconds after cover that gap.
  for (int k = 0; k < 4; ++k) {
    std::time_t t = now + k;
    std::tm tm{};
    localtime_r(&t, &tm);
    char ts[32];
    std::strftime(ts, sizeof ts, "%Y%m%d-%H%M%S", &tm);
    std::filesystem::create_directories(folder + "/veradazud-" + ts + "-dump.sql" + bk::PARTIAL_SUFFIX);
  }
  auto r = bk::create_dump(*c, folder, false);
  ASSERT_FALSE(r);
  // The prefix shows that the dump failed at creating its file and not at an earlier step.
  EXPECT_TRUE(r.error().starts_with("creating dump file ")) << r.error();
  EXPECT_TRUE(bk::list_backups(folder, {}).empty());
  for (auto const& e : std::filesystem::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().ends_with(bk::DUMP_SNAPSHOT_SUFFIX));
}

}  // namespace
