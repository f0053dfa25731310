// Console sessions across a crash, proven by killing the process: a child
// runs the console registry on a real database file and data folder and is
// killed with SIGKILL; the parent then starts the registry again on the same
// file and folder, as the next start of the server would.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstring>
#include <filesystem>

#include "money_test_support.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "test_env.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
namespace mem = veradazud_db::members::membership_service;
using cc::ConsoleContainer;
using veradazud_types::types::general::ConsoleStatus;

// Checks that a console session is resumed, settled or dropped correctly when the server process
// dies at an awkward moment. The fixture prepares the prices, one console row and a data folder;
// boot then builds a registry on them and cycle drives one pass of it. Three tests fork a child
// that starts a session and is killed, and the parent boots on the same database file and snapshot
// folder to compare status, rows and money. The last test stays in one process and writes the
// state left behind by hand. Time comes from a variable in each test, so elapsed seconds are
// exact.
constexpr std::int64_t T0 = 1'700'000'000;

// Runs a coroutine to its end on an io_context of its own and hands back its result. io.run()
// returns once no work is left, so f.get() then has the value ready, or rethrows what the
// coroutine threw.
template <class T>
T run_here(asio::awaitable<T> a) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return f.get();
}

// Kills the process once the COMMIT of a console settlement has finished:
// the settlement is durable, nothing after it has run.
bool g_settlement_written = false;
// SQLite calls this with SQLITE_TRACE_PROFILE when a statement has finished, so at the COMMIT the
// transaction is already on disk. The 28 characters compared are exactly the length of the INSERT
// prefix, whatever columns follow. The flag makes earlier commits pass unharmed. It is set in the
// forked child, so the parent's copy stays false.
int kill_after_commit(unsigned type, void*, void* stmt, void*) {
  if (type != SQLITE_TRACE_PROFILE) return 0;
  char const* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (!sql) return 0;
  if (std::strncmp(sql, "INSERT INTO console_sessions", 28) == 0) g_settlement_written = true;
  if (g_settlement_written && std::strncmp(sql, "COMMIT", 6) == 0) ::raise(SIGKILL);
  return 0;
}

class ConsoleRestartTest : public ::testing::Test {
 protected:
  // Prices are set so that costs can be worked out by hand: 600 minor units an hour, which is 1
  // for every 6 seconds, with no start fee, rounding step, groups or equipment. The settings are
  // global to the process and are changed before any fork, so a child inherits them along with
  // id_. The handles db and c end with the constructor, because an SQLite connection must not be
  // carried across a fork.
  ConsoleRestartTest() {
    auto s = veradazud_types::types::settings::global_settings()->snapshot();
    s.pricing.base_console_price_per_hour = 600;
    s.pricing.console_startup_fee = 0;
    s.pricing.rounding = 0;
    s.pricing.groups.clear();
    s.pricing.equipment_items.clear();
    s.pricing.fraction_digits = 2;
    veradazud_types::types::settings::global_settings()->replace(s);
    auto db = file_.open();
    auto c = db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS5', 'PS5', "
                        "'default', 0)"));
    id_ = static_cast<std::uint32_t>(c->last_insert_rowid());
  }

  // A registry as a start makes it, on a fresh handle of the file.
  ConsoleContainer::Shared boot(std::shared_ptr<veradazud_db::DbConn> const& db, std::int64_t const* now) {
    veradazud_server::state::AppState app;
    app.db = db;
    auto shared = ConsoleContainer::new_shared();
    {
      // The folder and the clock have to be in place before the reload below, which reads
      // snapshots and judges elapsed time. The braces release this guard before the coroutine asks
      // for the same lock.
      auto g = shared->lock_blocking();
      g->app_state = app;
      g->snapshot_dir = home_.root() / "consoles";
      // The clock keeps the pointer, not the time, so a test moves time by assigning to its
      // variable. That variable has to outlive the registry; the tests declare it first.
      g->set_clock([now] { return *now; });
    }
    run_here([shared]() -> asio::awaitable<void> {
      auto lock = shared->lock();
      auto g = co_await std::move(lock);
      auto r = g->reaload_consoles_if_needed();
      co_await std::move(r);
    }());
    return shared;
  }
  void cycle(ConsoleContainer::Shared const& shared) { run_here(ConsoleContainer::run_cycle(shared)); }

  // Waits for the child and insists on SIGKILL, since a child that left by _exit did not reach the
  // intended point. The raw status is printed: on Linux 768 stands for exit code 3 (the session
  // did not start) and 1024 for 4 (the kill did not happen).
  void expect_killed(pid_t child) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;
  }
  // An empty result, such as a SUM over no rows, reads as 0, while a failed query fails the test
  // and gives -1.
  std::int64_t q(std::shared_ptr<veradazud_db::DbConn> const& db, std::string const& sql) {
    auto c = db->get_conn();
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << sql;
    return v ? v->value_or(0) : -1;
  }

  vz_test::TempHome home_;
  money_test::MoneyDb file_;
  std::uint32_t id_ = 0;
};

TEST_F(ConsoleRestartTest, AKilledServerResumesTheRunningSession) {
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports only by the way it ends, as a failed gtest check here would not reach the
  // parent. Both SIGKILL and _exit skip the fixture's destructors, which belong to the parent.
  if (child == 0) {
    std::int64_t now = T0;
    auto db = file_.open();
    auto shared = boot(db, &now);
    if (!shared->lock_blocking()->start_session("PS5", 3600, false, 0, std::nullopt, std::nullopt, {})) ::_exit(3);
    now = T0 + 120;
    cycle(shared);
    ::raise(SIGKILL);
    ::_exit(4);
  }
  expect_killed(child);
  // The restart comes 10 seconds after the child's last cycle. The expected 130 used seconds show
  // that the time during which no server ran is counted too.
  std::int64_t now = T0 + 130;
  auto db = file_.open();
  auto shared = boot(db, &now);
  cycle(shared);
  auto d = *shared->lock_blocking()->get_console("PS5");
  EXPECT_EQ(d.status, ConsoleStatus::Online);
  EXPECT_EQ(d.used_seconds, 130u);
  EXPECT_EQ(d.total_seconds, 3600u);
  EXPECT_TRUE(d.is_timelimited);
  // 130 * 600 / 3600 is 21.67, hence 22.
  EXPECT_EQ(d.cost, 22);  // 130 s at 600 an hour, rounded up
}

TEST_F(ConsoleRestartTest, AKillBetweenTheSettlementAndTheResetSettlesOnce) {
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::int64_t now = T0;
    auto db = file_.open();
    auto shared = boot(db, &now);
    if (!shared->lock_blocking()->start_session("PS5", 600, true, 1000, std::nullopt, std::nullopt, {})) ::_exit(3);
    {
      auto c = db->get_conn();
      // A trace belongs to one connection, so the kill fires only if the settlement runs on the
      // connection handed out here. It is installed after the start, so the statements of
      // start_session are not seen.
      sqlite3_trace_v2(c->raw(), SQLITE_TRACE_PROFILE, kill_after_commit, nullptr);
    }
    // One second past the 600 bought, so that this cycle settles the session.
    now = T0 + 601;
    cycle(shared);
    ::_exit(4);  // the commit did not happen
  }
  expect_killed(child);
  auto db = file_.open();
  // The state between the two steps: the archive row is committed, but the snapshot file has not
  // been removed yet.
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_sessions"), 1);
  ASSERT_TRUE(std::filesystem::exists(home_.root() / "consoles" / (std::to_string(id_) + ".jsonl")));

  std::int64_t now = T0 + 700;
  auto shared = boot(db, &now);
  // Boot restores the console as Unpaid, and it takes the next cycle to bring it to Idle and
  // remove the snapshot.
  EXPECT_EQ(shared->lock_blocking()->get_console("PS5")->status, ConsoleStatus::Unpaid);
  cycle(shared);
  EXPECT_EQ(shared->lock_blocking()->get_console("PS5")->status, ConsoleStatus::Idle);
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "consoles" / (std::to_string(id_) + ".jsonl")));
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q(db, "SELECT amount FROM console_sessions"), 1000);
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_alt_sessions"), 1);
  // The time stays at the 600 seconds bought, although the settling cycle ran at 601 and the
  // restart at 700.
  EXPECT_EQ(q(db, "SELECT SUM(end_time - start_time) FROM console_alt_sessions"), 600);
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM transactions"), 0);
}

TEST_F(ConsoleRestartTest, AKilledMemberSettlementDrawsTheUsageOnce) {
  {
    auto db = file_.open();
    auto c = db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m1', 'ann', 'Ann')"));
    mem::MoneyActionRequest top;
    top.member_id = "m1";
    // 590 pays for 3540 seconds at 600 an hour, less than the session below will use.
    top.amount_minor = 590;
    top.currency = "EUR";
    top.payment_method = "cash";
    ASSERT_TRUE(mem::wallet_top_up_paid(*c, top));
  }
  auto wallet = [](std::shared_ptr<veradazud_db::DbConn> const& db) {
    auto c = db->get_conn();
    auto s = mem::get_membership_summary(*c, "m1");
    EXPECT_TRUE(s);
    return s ? s->wallet_paid_minor : -1;
  };
  auto const before = wallet(file_.open());
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::int64_t now = T0;
    auto db = file_.open();
    auto shared = boot(db, &now);
    if (!shared->lock_blocking()->start_session("PS5", 0, false, 0, std::string("m1"), std::nullopt, {})) ::_exit(3);
    {
      auto c = db->get_conn();
      sqlite3_trace_v2(c->raw(), SQLITE_TRACE_PROFILE, kill_after_commit, nullptr);
    }
    // 3599 seconds would cost 599.83, more than the wallet holds, so the expected draw is the
    // whole top-up of 590 while the used time stays 3599.
    now = T0 + 3599;
    cycle(shared);
    ::_exit(4);
  }
  expect_killed(child);
  auto db = file_.open();
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_sessions"), 1);
  // Checked before the restart as well, which shows that the draw was part of the killed child's
  // commit and not made up for later by the parent.
  EXPECT_EQ(before - wallet(db), 590);

  std::int64_t now = T0 + 3700;
  auto shared = boot(db, &now);
  EXPECT_EQ(shared->lock_blocking()->get_console("PS5")->status, ConsoleStatus::Unpaid);
  cycle(shared);
  EXPECT_EQ(shared->lock_blocking()->get_console("PS5")->status, ConsoleStatus::Idle);
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q(db, "SELECT used_time FROM console_sessions"), 3599);
  EXPECT_EQ(q(db, "SELECT SUM(end_time - start_time) FROM console_alt_sessions"), 3599);
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM member_session_links WHERE ended_at IS NULL"), 0);
  // No usage drawn twice.
  EXPECT_EQ(before - wallet(db), 590);
}

TEST_F(ConsoleRestartTest, ARunningSessionWhoseStopWasArchivedIsNotResumed) {
  auto const snapshot = home_.root() / "consoles" / (std::to_string(id_) + ".jsonl");
  std::int64_t start = 0;
  {
    std::int64_t now = T0;
    auto db = file_.open();
    auto shared = boot(db, &now);
    ASSERT_TRUE(shared->lock_blocking()->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
    now = T0 + 300;
    cycle(shared);
    // Read from the console, so that the archive row below carries the start the session itself
    // reports. Its amount of 50 is 300 seconds at 600 an hour.
    start = shared->lock_blocking()->get_console("PS5")->session_start();
    // What a stop's settlement commit leaves when the program ends before
    // the console itself is stopped: the archive row, the snapshot still there.
    auto c = db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO console_sessions (device_id, start_time, end_time, amount, completed) "
                        "VALUES (?1, ?2, ?3, 50, 1)",
                        static_cast<std::int64_t>(id_), start, T0 + 300));
  }
  ASSERT_TRUE(std::filesystem::exists(snapshot));
  std::int64_t now = T0 + 400;
  auto db = file_.open();
  auto shared = boot(db, &now);
  // Idle straight after boot, without a cycle, and the snapshot is gone as well. The cycle that
  // follows must not archive the session a second time.
  EXPECT_EQ(shared->lock_blocking()->get_console("PS5")->status, ConsoleStatus::Idle);
  EXPECT_FALSE(std::filesystem::exists(snapshot));
  cycle(shared);
  EXPECT_EQ(q(db, "SELECT COUNT(*) FROM console_sessions"), 1);
  EXPECT_EQ(q(db, "SELECT amount FROM console_sessions"), 50);
  // A new session starts on the console as on any idle one.
  EXPECT_TRUE(shared->lock_blocking()->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {}));
}

}  // namespace
