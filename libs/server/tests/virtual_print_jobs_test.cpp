// The durable rows of virtual print jobs as the spool sees them: round
// trips of both billing targets, a billed row that never changes, a stored
// request id kept, rows of unknown stage, pruning and the sweep's lists.

#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_server/models/server/virtual_print/job_store.hpp"

namespace {

namespace vpr = veradazud_virtual_print;
namespace core = veradazud_types::virtual_print_core;
namespace store = veradazud_server::models::server::virtual_print;

vpr::DurableJob job(std::string const& id, vpr::DurableStage stage, core::BillTarget target = core::MemberTarget{}) {
  vpr::DurableJob j;
  j.job_id = id;
  j.stage = stage;
  j.charge.billing_id = vpr::billing_id("aa:bb", id);
  j.charge.mac = "aa:bb";
  j.charge.document = "Doc " + id;
  j.charge.currency = "$";
  j.charge.printer_job = "Office-" + id;
  j.charge.target = std::move(target);
  j.charge.pages = 6;
  j.charge.amount = 120;
  j.charge.color = true;
  return j;
}

struct Jobs {
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  void exec(std::string const& sql) {
    auto c = db->get_conn();
    ASSERT_TRUE(c->execute_batch(sql)) << sql;
  }
};

}  // namespace

TEST(VirtualPrintJobs, RoundTripsAndTheBilledRowStays) {
  Jobs t;
  std::vector<vpr::DurableJob> const jobs = {
      job("a", vpr::DurableStage::Submitted, core::SessionTarget{"s-1", "m-1"}),
      job("b", vpr::DurableStage::Printed, core::SessionTarget{"s-2", std::nullopt}),
      job("c", vpr::DurableStage::Uncertain, core::MemberTarget{"m-3"}),
      job("d", vpr::DurableStage::Failed, core::MemberTarget{}),
  };
  for (auto const& j : jobs) {
    ASSERT_TRUE(store::save_job_row(*t.db, j));
    EXPECT_EQ(store::load_job_row(*t.db, j.charge.billing_id), j) << j.job_id;
  }
  EXPECT_EQ(store::load_job_row(*t.db, "vprint:aa:bb:none"), std::nullopt);

  // An empty request id keeps the stored one; a billed row never changes.
  auto later = jobs[0];
  later.charge.printer_job.clear();
  later.stage = vpr::DurableStage::Billed;
  ASSERT_TRUE(store::save_job_row(*t.db, later));
  auto loaded = store::load_job_row(*t.db, later.charge.billing_id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->charge.printer_job, "Office-a");
  EXPECT_EQ(loaded->stage, vpr::DurableStage::Billed);
  auto again = jobs[0];
  again.stage = vpr::DurableStage::Printed;
  again.charge.amount = 1;
  ASSERT_TRUE(store::save_job_row(*t.db, again));
  loaded = store::load_job_row(*t.db, later.charge.billing_id);
  EXPECT_EQ(loaded->stage, vpr::DurableStage::Billed);
  EXPECT_EQ(loaded->charge.amount, 120);

  // A stage the table does not know is no job; negative pages read as 0.
  auto rec = store::record_from_durable(jobs[2]);
  rec.stage = "lost";
  EXPECT_EQ(store::durable_from_record(rec), std::nullopt);
  t.exec("UPDATE virtual_print_jobs SET pages = -5 WHERE job_id = 'b'");
  EXPECT_EQ(store::load_job_row(*t.db, vpr::billing_id("aa:bb", "b"))->charge.pages, 0u);
}

TEST(VirtualPrintJobs, ListsForTheSweepPruneAndStopAt32) {
  Jobs t;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store::save_job_row(*t.db, job("p" + std::to_string(i), vpr::DurableStage::Printed)));
  ASSERT_TRUE(store::save_job_row(*t.db, job("s0", vpr::DurableStage::Submitted)));
  ASSERT_TRUE(store::save_job_row(*t.db, job("old", vpr::DurableStage::Failed)));
  ASSERT_TRUE(store::save_job_row(*t.db, job("recent", vpr::DurableStage::Failed)));
  // Older saves first: p39 is the oldest printed row.
  for (int i = 0; i < 40; ++i)
    t.exec("UPDATE virtual_print_jobs SET updated_at = strftime('%s','now') - " + std::to_string(1000 - i) +
           " WHERE job_id = 'p" + std::to_string(39 - i) + "'");
  t.exec("UPDATE virtual_print_jobs SET updated_at = strftime('%s','now') - 259200 WHERE job_id = 'old'");
  t.exec("UPDATE virtual_print_jobs SET updated_at = strftime('%s','now') - 86400 WHERE job_id = 'recent'");

  auto const unbilled = store::unbilled_job_rows(*t.db);
  ASSERT_EQ(unbilled.size(), 32u);
  EXPECT_EQ(unbilled.front().job_id, "p39");
  EXPECT_EQ(unbilled.back().job_id, "p8");
  EXPECT_EQ(store::load_job_row(*t.db, vpr::billing_id("aa:bb", "old")), std::nullopt);
  EXPECT_TRUE(store::load_job_row(*t.db, vpr::billing_id("aa:bb", "recent")));

  auto const submitted = store::submitted_job_rows(*t.db);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted.front().job_id, "s0");
}
