// A scheduled backup that cannot be written: its row fails, the cycle still
// marks the period as done (so the next tick does not retry every five
// minutes), warns under the upkeep's own log target and tells the window.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "scheduler/maintenance_cycle.hpp"
#include "money_app_support.hpp"
#include "runtime.hpp"
#include "veradazud_db/app_settings.hpp"

namespace {

TEST(MaintenanceCycle, AFailedScheduledBackupIsJournalledWarnedAndNotRetriedInItsPeriod) {
  auto& log = vz_test::log_capture();
  money_app_test::MoneyApp m;
  // The backup folder would have to be made inside a plain file.
  auto const blocker = m.home.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", (blocker / "backups").string()));
  }
  auto run = VeradAzud::maintenance::run_scheduled_cycle(m.app, m.state->db, true, false);
  boost::asio::co_spawn(VeradAzud::runtime_a().executor(), std::move(run), boost::asio::use_future).get();

  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'backup' AND status = 'failed' AND trigger = 'auto' "
                    "AND cashier_id IS NULL AND error IS NOT NULL AND error != ''"),
            1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'db.backup.last_run_ts'"), 1);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key = 'db.maintenance.last_run_ts'"), 0);
  EXPECT_TRUE(log.wait_for("warning VeradAzud::maintenance: scheduler backup failed error="));
  EXPECT_FALSE(std::filesystem::exists(blocker / "backups"));
  std::lock_guard lk(m.app.mu);
  ASSERT_EQ(m.app.events.size(), 1u);
  EXPECT_EQ(m.app.events[0].name, "maintenance_scheduled_cycle_finished");
  EXPECT_EQ(m.app.events[0].payload, "null");
}

}  // namespace
