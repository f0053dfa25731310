// The server's background work in virtual time: which tasks start, in which
// order, after which delays and with which periods; recovery mode; failing
// passes; and the maintenance scheduler's tick on a real database file.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <ctime>
#include <map>
#include <stdexcept>

#include "scheduler/background.hpp"
#include "scheduler/cloud_tasks.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "startup/db_recovery.hpp"
#include "money_app_support.hpp"
#include "scheduler/scheduler.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::MoneyApp;
namespace bg = VeradAzud::background;
namespace asio = boost::asio;
using bg::Seconds;
using veradazud_types::Result;

namespace {

// Every task's passes, as (step, virtual second) in the order they began.
struct Timetable {
  // Polled by hand from the test and given no thread of its own, so the passes run on the test's
  // thread and `runs` needs no lock.
  asio::io_context io;
  std::shared_ptr<bg::ManualClock> clock = std::make_shared<bg::ManualClock>();
  std::vector<std::pair<int, long>> runs;
  // Abandons the clock and polls once more, so that whatever this wakes runs while the members
  // still exist.
  ~Timetable() {
    clock->abandon();
    io.restart();
    io.poll();
  }

  bg::Pass recorder(int step) {
    return [this, step] { return record(step); };
  }
  // The time is taken when the pass begins, not when it ends.
  asio::awaitable<Result<void>> record(int step) {
    runs.emplace_back(step, static_cast<long>(clock->now().count()));
    co_return Result<void>{};
  }
  // The first poll lets freshly started tasks run up to their first sleep, so their delays count
  // from the current virtual time. An io_context that has run out of work is stopped and polls
  // nothing until restart is called, hence the restart before each later poll.
  void advance_to(long t) {
    io.poll();
    clock->advance_to(Seconds(t), [this] { io.restart(), io.poll(); });
    io.restart();
    io.poll();
  }
  std::vector<long> times_of(int step) const {
    std::vector<long> out;
    for (auto const& [s, t] : runs)
      if (s == step) out.push_back(t);
    return out;
  }

  // All passes recorded, the scheduler task with its own timing and condition.
  bg::ShellPasses passes(MoneyApp& m) {
    bg::ShellPasses p;
    // Each pass is replaced by a recorder through a member pointer. The step numbers are the ones
    // the expected timetables below use; step 14 is set separately after the loop.
    for (auto [pass, step] : std::initializer_list<std::pair<bg::Pass bg::ShellPasses::*, int>>{
             {&bg::ShellPasses::gateway_bridge, 1}, {&bg::ShellPasses::console_startup, 3},
             {&bg::ShellPasses::live_log_seed, 4}, {&bg::ShellPasses::cloud_link, 5},
             {&bg::ShellPasses::member_snapshot_sync, 6}, {&bg::ShellPasses::cloud_settings_sync, 7},
             {&bg::ShellPasses::cloud_backup_on_start, 8}, {&bg::ShellPasses::older_client_listeners, 9},
             {&bg::ShellPasses::cafeteria_relay, 10}, {&bg::ShellPasses::site_stats_flush, 12},
             {&bg::ShellPasses::access_log_upkeep, 13}, {&bg::ShellPasses::update_orchestration, 15},
             {&bg::ShellPasses::update_catalogue_check, 16}}) {
      p.*pass = recorder(step);
    }
    // Takes the real task for its delay, period and condition, then swaps only its pass, so that
    // the timetable tests the scheduler's own timing without touching the database.
    p.maintenance_scheduler = VeradAzud::scheduler::task(m.app, m.state->db);
    p.maintenance_scheduler.pass = recorder(14);
    p.cloud_backup_on_start_enabled = [] { return true; };
    p.legacy_enabled = [] { return true; };
    // The one condition that is off, so step 10 must never appear in `runs`.
    p.cafeteria_enabled = [] { return false; };
    return p;
  }
};

// Records its start before it sleeps, so the list shows when passes begin and the 10 s show up
// only as a later next start.
asio::awaitable<Result<void>> slow_pass(Timetable& t) {
  t.runs.emplace_back(15, static_cast<long>(t.clock->now().count()));
  auto slow = t.clock->sleep(Seconds(10));
  co_await std::move(slow);
  co_return Result<void>{};
}

// Reports failure through the returned Result, the counterpart to a pass that throws. The counter
// rises first, so failed passes are counted too.
asio::awaitable<Result<void>> failing_pass(int& count, char const* why) {
  ++count;
  co_return Result<void>{veradazud_types::in_error, why};
}

// The expected starts of a periodic task, with `until` included: every(45, 60, 700) gives 45, 105,
// ..., 645.
std::vector<long> every(long first, long period, long until) {
  std::vector<long> out;
  for (long t = first; t <= until; t += period) out.push_back(t);
  return out;
}

TEST(BackgroundServices, StartInOrderWithTheirDelaysAndPeriods) {
  MoneyApp m;
  // Declared after the app, so it is destroyed first, while the state its tasks refer to still
  // exists.
  Timetable tt;
  auto p = tt.passes(m);
  // A pass that takes 10 s delays the next one: periods run from a pass's end.
  p.update_orchestration = [&tt] { return slow_pass(tt); };
  bg::start_catalogue(bg::shell_catalogue(std::move(p)), false, tt.clock, tt.io.get_executor());
  tt.advance_to(0);
  // At once, in the catalogue's order; the cafeteria relay's condition is off.
  std::vector<std::pair<int, long>> const at_once = {{1, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {9, 0}};
  // An assertion that ends the test, because the next line reads six entries from the start of the
  // list.
  ASSERT_GE(tt.runs.size(), at_once.size());
  EXPECT_EQ(std::vector(tt.runs.begin(), tt.runs.begin() + 6), at_once);
  tt.advance_to(700);

  // Expected starts up to second 700. Step 15 shows the period counted from a pass's end: it
  // begins at 30, ends at 40 and waits 120, so the next start is 160 and not 150. Step 14 begins
  // at 90 and repeats every 300, giving 390 and 690.
  struct Case {
    int step;
    std::vector<long> times;
  };
  Case const cases[] = {
      {1, {0}},
      {3, {0}},
      {4, {0}},
      {5, {0}},
      {6, every(0, 60, 700)},
      {7, every(45, 60, 700)},
      {8, {180}},
      {9, {0}},
      {10, {}},
      {12, every(5, 5, 700)},
      {13, {1}},  // next pass after six hours
      {14, {90, 390, 690}},
      {15, {30, 160, 290, 420, 550, 680}},
      {16, {45, 345, 645}},
  };
  for (auto const& c : cases) EXPECT_EQ(tt.times_of(c.step), c.times) << "step " << c.step;
  // Six hours are 21600 s, so the pass after the one at second 1 is due at 21601; the clock stops
  // exactly there.
  tt.advance_to(21601);
  EXPECT_EQ(tt.times_of(13), (std::vector<long>{1, 21601}));
}

// Only the first pass is slow. Later ones end at once, which lets the schedule catch up and shows
// whether missed starts were kept.
asio::awaitable<Result<void>> member_pass(Timetable& t, int& count) {
  t.runs.emplace_back(6, static_cast<long>(t.clock->now().count()));
  if (count++ == 0) {
    auto slow = t.clock->sleep(Seconds(150));
    co_await std::move(slow);
  }
  co_return Result<void>{};
}

TEST(BackgroundServices, TheMemberSyncWaitsForTheCredentialThenKeepsAFixedSchedule) {
  namespace credential = veradazud_server::models::cloud_credential;
  struct Case {
    bool ready;
    std::vector<long> times;
  };
  // A first pass of 150 s: the two starts it missed follow at once, then
  // the 60 s rhythm resumes. A credential that never becomes ready holds
  // the first pass back 60 s.
  Case const cases[] = {
      {true, {0, 150, 150, 180, 240, 300, 360}},
      {false, {60, 210, 210, 240, 300, 360}},
  };
  // With the credential ready, the first pass lasts from 0 to 150 and misses the starts at 60 and
  // 120; both follow at 150, and the next regular one is 180. Without it, the pass lasts from 60
  // to 210 and misses 120 and 180, so two starts follow at 210 and the next is 240.
  for (auto const& c : cases) {
    MoneyApp m;
    Timetable tt;
    auto p = tt.passes(m);
    int count = 0;
    // The credential's state is shared by the whole process, so each case sets it before the tasks
    // start.
    if (c.ready) credential::mark_ready();
    else credential::reset_for_tests();
    // The real wait runs on the manual clock, so its 60 s limit passes in virtual time.
    p.member_snapshot_sync_start = [](bg::Clock& clock) { return VeradAzud::cloud_tasks::wait_for_cloud_credential(clock); };
    p.member_snapshot_sync = [&tt, &count] { return member_pass(tt, count); };
    bg::start_catalogue(bg::shell_catalogue(std::move(p)), false, tt.clock, tt.io.get_executor());
    tt.advance_to(380);
    EXPECT_EQ(tt.times_of(6), c.times) << "ready " << c.ready;
  }
  // Leaves no credential state behind for the tests that follow.
  credential::reset_for_tests();
}

TEST(BackgroundServices, RecoveryModeStartsTheFirstTaskOnlyAndTheSchedulerEndsWithItsWarning) {
  MoneyApp m;
  auto& logs = vz_test::log_capture();
  Timetable tt;
  bg::start_catalogue(bg::shell_catalogue(tt.passes(m)), true, tt.clock, tt.io.get_executor());
  tt.advance_to(1000);
  EXPECT_EQ(tt.runs, (std::vector<std::pair<int, long>>{{1, 0}}));
  // No sleeper means that no other task is waiting for a later start; an empty run list alone
  // would not show that.
  EXPECT_EQ(tt.clock->sleepers(), 0u);

  // A scheduler task started anyway ends at once with its warning.
  VeradAzud::db_recovery::enter((m.home.root() / "x.db").string(), "test", m.home.root());
  // A second timetable keeps this check apart from the first run's clock and records.
  Timetable tt2;
  bg::start_tasks({VeradAzud::scheduler::task(m.app, m.state->db)}, tt2.clock, tt2.io.get_executor());
  tt2.advance_to(1000);
  // Recovery mode is process-wide. It is cleared only after the clock has advanced, so the task
  // has already seen it, and before later tests start.
  VeradAzud::db_recovery::reset_for_tests();
  EXPECT_EQ(tt2.clock->sleepers(), 0u);
  EXPECT_TRUE(logs.wait_for("scheduler: database recovery mode active, maintenance cycle disabled"));
}

TEST(BackgroundServices, AFailingPassStopsNoTask) {
  MoneyApp m;
  auto& logs = vz_test::log_capture();
  Timetable tt;
  auto p = tt.passes(m);
  // Both counters are captured by reference; `fails` is shared by the flush and the console task.
  int throws = 0, fails = 0;
  // Throws out of the coroutine instead of returning an error, so the task loop has to catch it to
  // reach the next period.
  p.member_snapshot_sync = [&]() -> asio::awaitable<Result<void>> {
    ++throws;
    throw std::runtime_error("sync exploded");
  };
  p.site_stats_flush = [&fails] { return failing_pass(fails, "flush refused"); };
  p.console_startup = [&fails] { return failing_pass(fails, "console start-up failed"); };
  bg::start_catalogue(bg::shell_catalogue(std::move(p)), false, tt.clock, tt.io.get_executor());
  tt.advance_to(300);
  EXPECT_EQ(throws, 6);      // 0, 60, ..., 300: the loop goes on after each throw
  EXPECT_EQ(fails, 1 + 60);  // the console task once, the flush every 5 s
  // Tasks whose passes succeed keep their times: up to second 300 the scheduler has run once, as
  // its next start is 390.
  EXPECT_EQ(tt.times_of(14), (std::vector<long>{90}));
  EXPECT_EQ(tt.times_of(16), (std::vector<long>{45}));
  EXPECT_EQ(tt.times_of(4), (std::vector<long>{0}));
  EXPECT_TRUE(logs.wait_for("flush refused"));
  EXPECT_TRUE(logs.wait_for("sync exploded"));
}

// An app with a real database and a backup folder inside the temporary home, so that a tick can
// write real backups without leaving the test's folder.
struct TickApp : MoneyApp {
  TickApp() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    auto c = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", (home.root() / "backups").string()));
  }
  // Counts the finished-cycle events. The lock is needed because ticks run on another executor
  // than the test's thread.
  std::size_t cycles() {
    std::lock_guard lk(app.mu);
    std::size_t n = 0;
    for (auto const& e : app.events) n += e.name == "maintenance_scheduled_cycle_finished";
    return n;
  }
  // Runs one tick on the runtime's executor and blocks until it is done, so the caller can check
  // the database right away. A failed tick is recorded as a test failure and gives a default
  // outcome, which lets the test go on.
  VeradAzud::scheduler::TickOutcome tick(std::int64_t now) {
    auto t = VeradAzud::scheduler::tick(app, state->db, now);
    auto r = asio::co_spawn(VeradAzud::runtime_a().executor(), std::move(t), asio::use_future).get();
    EXPECT_TRUE(r);
    return r ? *r : VeradAzud::scheduler::TickOutcome{};
  }
};

TEST(MaintenanceScheduler, TheFirstTickRunsBackupAndUpkeepOnceAndTheNextRunsNothing) {
  TickApp m;
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  {
    // Daily at hour 0: due on the first tick, whatever the hour now.
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.frequency", "daily"));
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, "db.maintenance.frequency", "daily"));
    ASSERT_TRUE(veradazud_db::app_settings::set_i64(*c, "db.backup.hour", 0));
    ASSERT_TRUE(veradazud_db::app_settings::set_i64(*c, "db.maintenance.hour", 0));
  }
  auto const first = m.tick(now);
  EXPECT_TRUE(first.backup_due);
  EXPECT_TRUE(first.maintenance_due);
  EXPECT_EQ(m.cycles(), 1u);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs WHERE kind = 'backup' AND status = 'success' AND trigger = 'auto' "
                    "AND cashier_id IS NULL"),
            1);
  // Both last-run times must be stored: they are what keeps the second tick from running the work
  // again.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM app_settings WHERE key IN ('db.backup.last_run_ts', "
                    "'db.maintenance.last_run_ts')"),
            2);
  // The total after the first tick, whatever kinds of job it wrote, is the baseline for the
  // second.
  auto const jobs = m.count("SELECT COUNT(*) FROM backup_jobs");

  // 300 s is the scheduler's own period, so this stands for its next regular tick on the same
  // daily schedules.
  auto const second = m.tick(now + 300);
  EXPECT_FALSE(second.backup_due);
  EXPECT_FALSE(second.maintenance_due);
  EXPECT_EQ(m.cycles(), 1u);  // nothing ran, no event
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM backup_jobs"), jobs);

  // Disabled schedules are not asked, even when never run.
  TickApp off;
  {
    auto c = off.state->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set_bool(*c, "db.backup.enabled", false));
    ASSERT_TRUE(veradazud_db::app_settings::set_bool(*c, "db.maintenance.enabled", false));
  }
  auto const none = off.tick(now);
  EXPECT_FALSE(none.backup_due || none.maintenance_due);
  EXPECT_EQ(off.cycles(), 0u);
}

}  // namespace
