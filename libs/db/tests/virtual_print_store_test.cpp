/*
 * Checks the stored state of virtual print jobs, one row per billing id, against a temporary
 * database. A job is saved again as it moves on, and these saves update the existing row: some
 * fields are replaced, the printer job is kept, and a billed row stays as it is. Pruning and
 * listing depend on the stage and on the time of the last update. Tests that need old rows save
 * them first and then move that time back.
 */
#include "veradazud_db/print_jobs/virtual_prints.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace pj = veradazud_db::print_jobs::queries;
using money_test::TempDb;

namespace {

// Builds a complete record with fixed values, so a test changes just the field it is about. The
// printer job is left unset.
pj::VirtualPrintRecord job(std::string billing_id, std::string stage) {
  pj::VirtualPrintRecord r;
  r.billing_id = std::move(billing_id);
  r.mac = "AA:01";
  r.job_id = "job-" + r.billing_id;
  r.stage = std::move(stage);
  r.document = "doc.pdf";
  r.color = true;
  r.pages = 3;
  r.amount = 450;
  r.currency = "EUR";
  r.session_id = "s1";
  return r;
}

// A failed ASSERT in here leaves this helper, not the calling test, which then runs on to its own
// checks.
void save(veradazud_db::Connection& c, pj::VirtualPrintRecord const& r) {
  auto s = pj::save_virtual_print(c, r);
  ASSERT_TRUE(s) << s.error();
}

// Moves the last update the given number of seconds into the past, in place of waiting. The row
// must have been saved already, since the UPDATE would otherwise match nothing.
void age(veradazud_db::Connection& c, std::string const& id, std::int64_t secs) {
  ASSERT_TRUE(c.exec("UPDATE virtual_print_jobs SET updated_at = strftime('%s','now') - ?2 WHERE billing_id = ?1",
                     id, secs));
}

}  // namespace

TEST(VirtualPrintStore, StagesMoveOnAndPrinterJobIsKept) {
  TempDb t;
  auto c = t.conn();
  EXPECT_FALSE(*pj::get_virtual_print(*c, "unknown"));
  save(*c, job("b1", pj::STAGE_SUBMITTED));
  auto printed = job("b1", pj::STAGE_PRINTED);
  printed.printer_job = "cups-12";
  printed.mac = "OTHER";
  save(*c, printed);
  // This record carries no printer job. The earlier "cups-12" must survive the save while the new
  // amount of 500 replaces 450.
  auto later = job("b1", pj::STAGE_PRINTED);
  later.amount = 500;
  save(*c, later);
  auto const got = pj::get_virtual_print(*c, "b1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->stage, "printed");
  EXPECT_EQ((*got)->printer_job, "cups-12");
  EXPECT_EQ((*got)->mac, "AA:01");
  EXPECT_EQ((*got)->amount, 500);
  EXPECT_TRUE((*got)->color);
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM virtual_print_jobs"), 1);
}

TEST(VirtualPrintStore, BilledRowNeverChanges) {
  TempDb t;
  auto c = t.conn();
  save(*c, job("b1", pj::STAGE_BILLED));
  auto failed = job("b1", pj::STAGE_FAILED);
  // The different amount shows that the refused save changes no other field either, not just the
  // stage.
  failed.amount = 1;
  save(*c, failed);
  auto const got = **pj::get_virtual_print(*c, "b1");
  EXPECT_EQ(got.stage, "billed");
  EXPECT_EQ(got.amount, 450);
}

TEST(VirtualPrintStore, PruneKeepsOpenStagesAndRecentRows) {
  TempDb t;
  auto c = t.conn();
  save(*c, job("old-failed", pj::STAGE_FAILED));
  save(*c, job("new-failed", pj::STAGE_FAILED));
  save(*c, job("old-printed", pj::STAGE_PRINTED));
  save(*c, job("old-billed", pj::STAGE_BILLED));
  age(*c, "old-failed", 3 * 86400);
  age(*c, "new-failed", 86400);
  age(*c, "old-printed", 7 * 86400);
  age(*c, "old-billed", 3 * 86400);
  // The limit is 172800 seconds, or two days. The failed and the billed row of three days go,
  // which makes 2. The failed row of one day is too young, and the printed one stays even after
  // seven days because it is not billed yet.
  auto const n = pj::prune_virtual_prints(*c, 172800);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2);
  EXPECT_FALSE(*pj::get_virtual_print(*c, "old-failed"));
  EXPECT_TRUE(*pj::get_virtual_print(*c, "new-failed"));
  EXPECT_TRUE(*pj::get_virtual_print(*c, "old-printed"));
}

TEST(VirtualPrintStore, ListsOldestFirstUpToTheLimit) {
  TempDb t;
  auto c = t.conn();
  for (int i = 0; i < 40; ++i) {
    auto const id = "p" + std::to_string(i);
    save(*c, job(id, pj::STAGE_PRINTED));
    // The update time becomes now - (1000 - i), so p0 lies 1000 seconds back and p39 961. The wide
    // spacing gives a definite order although the saves happen almost at once.
    age(*c, id, 1000 - i);  // p0 is the oldest
  }
  save(*c, job("s1", pj::STAGE_SUBMITTED));
  auto const unbilled = pj::unbilled_virtual_prints(*c, 32);
  ASSERT_TRUE(unbilled) << unbilled.error();
  ASSERT_EQ(unbilled->size(), 32u);
  EXPECT_EQ(unbilled->front().billing_id, "p0");
  // Of 40 printed jobs the limit of 32 keeps p0 to p31, so it is the newest eight that wait.
  EXPECT_EQ(unbilled->back().billing_id, "p31");
  auto const submitted = pj::submitted_virtual_prints(*c, 32);
  ASSERT_TRUE(submitted);
  ASSERT_EQ(submitted->size(), 1u);
  // Compares the whole record, so every field that takes part in its equality must survive storing
  // and reading.
  EXPECT_EQ(submitted->front(), job("s1", pj::STAGE_SUBMITTED));
}
