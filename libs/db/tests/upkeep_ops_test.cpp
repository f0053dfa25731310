// The upkeep operations and the job journal.

#include <gtest/gtest.h>

#include <limits>

#include "schema_test_support.hpp"
#include "veradazud_db/backup_jobs.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_db/schema.hpp"

namespace {

namespace mn = veradazud_db::maintenance;
namespace bj = veradazud_db::backup_jobs;
namespace mt = veradazud_types::types::maintenance;
using vz_test::TempDir;

TEST(UpkeepChecks, ReportOkOnlyForTheSingleRowOk) {
  struct Case {
    char const* statement;
    bool ok;
    std::vector<std::string> messages;
  };
  Case const cases[] = {
      {"SELECT 'ok'", true, {}},
      {"SELECT 'OK'", false, {"OK"}},
      {"SELECT 'ok' UNION ALL SELECT 'row 2 missing'", false, {"ok", "row 2 missing"}},
      {"SELECT NULL", false, {"check returned no result row"}},
      {"SELECT 'x' WHERE 0", false, {"check returned no result row"}},
  };
  auto c = vz_test::memory_db();
  for (auto const& k : cases) {
    auto r = mn::run_check(*c, k.statement);
    ASSERT_TRUE(r) << k.statement;
    EXPECT_EQ(r->ok, k.ok) << k.statement;
    EXPECT_EQ(r->messages, k.messages) << k.statement;
    EXPECT_GT(r->checked_at, 0);
  }
  EXPECT_FALSE(mn::run_check(*c, "PRAGMA no_such_thing("));
  auto q = mn::quick_check(*c);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->ok);
  auto i = mn::integrity_check(*c);
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->ok);
}

TEST(UpkeepOps, VacuumIntoHandlesQuotesAndMissingFolders) {
  TempDir dir;
  auto c = vz_test::memory_db();
  vz_test::must(*c, "CREATE TABLE t (v); INSERT INTO t VALUES (42);");
  auto const target = dir.file("new folder/it's.db");
  auto n = mn::vacuum_into(*c, target);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, std::filesystem::file_size(target));
  // An existing file is replaced.
  auto again = mn::vacuum_into(*c, target);
  ASSERT_TRUE(again) << again.error();
  auto copy = veradazud_db::Connection::open(target);
  ASSERT_TRUE(copy);
  EXPECT_EQ(vz_test::int_of(**copy, "SELECT v FROM t"), 42);
  auto bad = mn::vacuum_into(*c, dir.file("bad\xFF.db"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("backup path is not valid UTF-8: ")) << bad.error();
}

TEST(UpkeepOps, CleanupKeepsAtLeastOneDayAndReportsTheAsk) {
  auto c = vz_test::memory_db();
  ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  vz_test::must(*c, "DELETE FROM logs");
  for (std::int64_t age : {10, 3600, 2 * 86400, 40 * 86400})
    ASSERT_TRUE(c->exec("INSERT INTO logs (timestamp, source, category, action) VALUES (?1, 0, 'c', 'a')", now - age));
  auto r = mn::cleanup_logs(*c, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->retention_days, 0);
  EXPECT_EQ(r->deleted_rows, 2);
  EXPECT_EQ(r->remaining_rows, 2);
}

TEST(UpkeepOps, WalCheckpointAndHealth) {
  TempDir dir;
  auto const path = dir.file("live.db");
  auto c = veradazud_db::Connection::open(path);
  ASSERT_TRUE(c);
  vz_test::must(**c, "PRAGMA journal_mode=WAL");
  ASSERT_TRUE(veradazud_db::schema::create_tables(**c));
  auto w = mn::wal_checkpoint(**c, mt::WalCheckpointMode::Truncate);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->mode, mt::WalCheckpointMode::Truncate);
  EXPECT_FALSE(w->busy);
  EXPECT_TRUE(mn::run_analyze(**c));
  EXPECT_TRUE(mn::run_optimize(**c));
  auto v = mn::vacuum(**c, path);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->freed_bytes, static_cast<std::int64_t>(v->size_before_bytes) - static_cast<std::int64_t>(v->size_after_bytes));

  vz_test::must(**c, "DROP TABLE campaigns");
  mn::HealthInputs in;
  in.db_path = path;
  in.backup_directory = dir.file("b");
  in.backup_count = 3;
  in.last_integrity_ok = true;
  auto const h = mn::collect_health(**c, in);
  EXPECT_EQ(h.journal_mode, "wal");
  EXPECT_EQ(h.auto_vacuum, "none");
  EXPECT_GT(h.page_size, 0);
  EXPECT_GT(h.db_size_bytes, 0u);
  EXPECT_EQ(h.backup_count, 3);
  EXPECT_EQ(h.last_integrity_ok, true);
  ASSERT_EQ(h.tables.size(), 13u);  // the dropped table is left out
  EXPECT_EQ(h.tables.front().name, "members");
  EXPECT_EQ(h.tables.back().name, "backup_jobs");
}

TEST(JobJournal, StartFinishAndReadBack) {
  auto c = vz_test::memory_db();
  ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
  auto a = bj::start(*c, mt::BackupJobKind::Backup, mt::BackupJobTrigger::Auto, std::nullopt);
  auto b = bj::start(*c, mt::BackupJobKind::Backup, mt::BackupJobTrigger::Manual, std::nullopt);
  ASSERT_TRUE(a && b);
  bj::Outcome done;
  done.status = mt::BackupJobStatus::Success;
  done.duration_ms = 12;
  done.size_bytes = 4096;
  done.file_path = "/b/veradazud-1-auto.db";
  ASSERT_TRUE(bj::finish(*c, *a, done));
  bj::Outcome failed;
  failed.status = mt::BackupJobStatus::Failed;
  failed.error = "disk full";
  ASSERT_TRUE(bj::finish(*c, *b, failed));
  // A finish without path keeps the path; without error clears it.
  bj::Outcome again;
  again.status = mt::BackupJobStatus::Success;
  ASSERT_TRUE(bj::finish(*c, *a, again));
  ASSERT_TRUE(bj::finish(*c, 9999, again));

  auto rows = bj::list_recent(*c, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, *b);  // same second: the later id first
  EXPECT_EQ((*rows)[0].status, mt::BackupJobStatus::Failed);
  EXPECT_EQ((*rows)[0].error, "disk full");
  EXPECT_EQ((*rows)[1].file_path, "/b/veradazud-1-auto.db");
  EXPECT_EQ((*rows)[1].trigger, mt::BackupJobTrigger::Auto);
  EXPECT_FALSE((*rows)[1].size_bytes.has_value());
  EXPECT_TRUE(bj::list_recent(*c, 0)->empty());
  EXPECT_EQ(bj::list_recent(*c, -1)->size(), 2u);
  auto latest = bj::latest_success(*c, mt::BackupJobKind::Backup);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, *a);
  EXPECT_FALSE(*bj::latest_success(*c, mt::BackupJobKind::Vacuum));
  EXPECT_EQ(bj::list_by_kind(*c, mt::BackupJobKind::Vacuum, 10)->size(), 0u);
}

TEST(JobJournal, TokensReadExactly) {
  EXPECT_EQ(bj::kind_from_token("Backup"), mt::BackupJobKind::Backup);
  EXPECT_EQ(bj::kind_from_token("snapshot"), mt::BackupJobKind::Backup);
  EXPECT_EQ(bj::kind_from_token("wal_checkpoint"), mt::BackupJobKind::WalCheckpoint);
  EXPECT_EQ(bj::status_from_token("done"), mt::BackupJobStatus::Running);
  EXPECT_EQ(bj::trigger_from_token("startup"), mt::BackupJobTrigger::Startup);
}

}  // namespace
