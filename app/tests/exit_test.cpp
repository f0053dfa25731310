#include "startup/exit.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <set>

#include "startup/create_dbs.hpp"
#include "startup/housekeeping.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "services/station_server.hpp"
#include "test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

using namespace VeradAzud;
namespace asio = boost::asio;

namespace {

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Services that note in `steps` which of the snapshot, close and
// "serverStopped" steps ran (single-threaded callers only).
ExitServices recording_services(std::vector<std::string>& steps, bool access_log_enabled) {
  ExitServices s;
  s.access_log_enabled = [access_log_enabled] { return access_log_enabled; };
  s.record_access_log_snapshot = [&steps](auto const&) -> asio::awaitable<void> {
    steps.push_back("snapshot");
    co_return;
  };
  s.access_log_shutdown = [&steps]() -> asio::awaitable<void> {
    steps.push_back("close");
    co_return;
  };
  s.log_server_stopped = [&steps](auto const&) -> asio::awaitable<void> {
    steps.push_back("serverStopped");
    co_return;
  };
  return s;
}

}  // namespace

TEST(ExitRoutine, RunsOnceInOrderForConcurrentCallers) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  std::mutex mu;
  std::vector<std::string> steps;
  auto note = [&](std::string s) {
    std::lock_guard lk(mu);
    steps.push_back(std::move(s));
  };
  ExitServices s;
  s.access_log_enabled = [] { return true; };
  s.record_access_log_snapshot = [&](auto const&) -> asio::awaitable<void> {
    note("snapshot");
    co_await pause(std::chrono::milliseconds(50));
  };
  s.access_log_shutdown = [&]() -> asio::awaitable<void> {
    note("close");
    co_return;
  };
  s.push_owner_summary = [&](auto const&) -> asio::awaitable<void> {
    note("summary");
    co_return;
  };
  s.log_server_stopped = [&](auto const&) -> asio::awaitable<void> {
    note("serverStopped");
    co_return;
  };
  install_exit_services(s);

  EXPECT_EQ(EXIT_CLEANUP_STATE.load(), EXIT_NOT_STARTED);
  EXPECT_FALSE(on_exit_requested(app, 0));  // vetoed; the routine runs in a task and asks again
  auto second = asio::co_spawn(rt.b.executor(), on_exit(app), asio::use_future);
  second.get();
  EXPECT_EQ(EXIT_CLEANUP_STATE.load(), EXIT_FINISHED);
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lk(app.mu);
      if (!app.exits.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"snapshot", "close", "summary", "serverStopped"}));
  EXPECT_EQ(app.exits, std::vector<int>{0});
  // The second request passes; so does the restart code at any time.
  EXPECT_TRUE(on_exit_requested(app, 0));
  EXPECT_TRUE(on_exit_requested(app, RESTART_EXIT_CODE));
  vz_test::run_on(rt.a, on_exit(app));  // returns at once
  EXPECT_EQ(steps.size(), 4u);
}

TEST(ExitRoutine, TheOwnerSummaryIsCutAfterFiveSecondsAndADisabledAccessLogIsOnlyClosed) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  std::vector<std::string> steps;
  auto s = recording_services(steps, false);
  s.push_owner_summary = [&](auto const&) -> asio::awaitable<void> {
    co_await pause(std::chrono::seconds(60));
    steps.push_back("summary finished");
  };
  install_exit_services(s);
  auto const t0 = std::chrono::steady_clock::now();
  vz_test::run_on(rt.a, on_exit(app));
  auto const took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(steps, (std::vector<std::string>{"close", "serverStopped"}));
}

TEST(ExitRoutine, AnAbandonedRoutineStillReleasesTheExit) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  ExitServices s;
  s.access_log_shutdown = []() -> asio::awaitable<void> {
    throw std::runtime_error("access log writer gone");
    co_return;
  };
  install_exit_services(s);
  EXPECT_THROW(vz_test::run_on(rt.a, on_exit(app)), std::runtime_error);
  EXPECT_EQ(EXIT_CLEANUP_STATE.load(), EXIT_FINISHED);
  EXPECT_TRUE(on_exit_requested(app, 3));
}

TEST(ExitRoutine, TheAccessLogIsClosedByDefault) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  auto const s = current_exit_services();
  ASSERT_TRUE(s.access_log_enabled && s.access_log_shutdown);
  EXPECT_FALSE(s.access_log_enabled());
  vz_test::run_on(rt.a, on_exit(app));  // closing an access log that never ran returns at once
  EXPECT_EQ(EXIT_CLEANUP_STATE.load(), EXIT_FINISHED);
}

TEST(ExitRoutine, FinalExitMarksBreadcrumbsCleanAndRemovesThePidFile) {
  vz_test::TempHome h;
  std::filesystem::create_directories(h.root() / "logs");
  ipc_breadcrumb::init(h.root() / "logs");
  ASSERT_TRUE(write_pid_file());
  on_final_exit();
  EXPECT_FALSE(std::filesystem::exists(pid_file_path()));
  EXPECT_EQ(vz_test::read_file(h.root() / "logs" / ipc_breadcrumb::FILE_NAME)[8], 2);
  ipc_breadcrumb::shutdown_for_tests();
}


// The routine on a real database file: the signed-in cashier's
// "serverStopped" line is written once, then the file is closed, so that the
// file alone (the obvious manual backup) holds every table and that line, and
// a write that comes too late fails instead of vanishing.
TEST(ExitRoutine, WritesServerStoppedOnceThenClosesTheFile) {
  vz_test::TempHome h;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
  auto const file = h.root() / "db" / "veradazud.db";
  std::filesystem::create_directories(file.parent_path());
  auto db = open_database(file.string());
  ASSERT_TRUE(db) << db.error();
  auto state = std::make_shared<veradazud_server::state::AppState>();
  state->server = veradazud_server::models::server::Server::new_shared();
  state->db = *db;
  wire_station_server(state);
  {
    auto g = state->server->lock_blocking();
    veradazud_types::types::general::Cashier c;
    c.id = "cashier-7";
    c.username = "ayla";
    g->replace_cashier(c);
  }
  app.managed().manage(state);
  std::set<std::string> tables;
  {
    auto conn = state->db->get_conn();
    tables = vz_test::table_names(*conn);
  }
  ASSERT_GT(tables.size(), 20u);

  auto first = asio::co_spawn(rt.b.executor(), on_exit(app), asio::use_future);
  vz_test::run_on(rt.a, on_exit(app));  // a second caller waits for the first
  first.get();
  vz_test::run_on(rt.a, on_exit(app));  // and a later one returns at once
  EXPECT_TRUE(state->db->closed());

  // A write after the routine fails loudly.
  {
    auto conn = state->db->get_conn();
    EXPECT_FALSE(conn->execute_batch("INSERT INTO logs (source, category, action) VALUES (0, 'late', 'late')"));
  }

  // Nothing is left in the write-ahead log; a copy of the file alone holds it all.
  std::error_code ec;
  auto const wal = std::filesystem::path(file.string() + "-wal");
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal, ec) == 0);
  auto const copy = h.root() / "backup" / "copy.db";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(file, copy);
  auto c = veradazud_db::Connection::open(copy.string());
  ASSERT_TRUE(c);
  EXPECT_EQ(vz_test::table_names(**c), tables);
  auto const stopped = (*c)->query_int64(
      "SELECT COUNT(*) FROM logs WHERE category = 'server' AND action = 'serverStopped' AND cashier_id = 'cashier-7'");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->value_or(0), 1);
  auto const others = (*c)->query_int64("SELECT COUNT(*) FROM logs WHERE action <> 'serverStopped'");
  ASSERT_TRUE(others);
  EXPECT_EQ(others->value_or(-1), 0);
}

// An interrupt during start-up, before the shared state exists: the routine
// runs what exists and releases the exit instead of failing.
TEST(ExitRoutine, BeforeTheStateExistsTheRoutineRunsWhatExists) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  std::vector<std::string> steps;
  install_exit_services(recording_services(steps, true));
  EXPECT_NO_THROW(vz_test::run_on(rt.a, on_exit(app)));
  EXPECT_EQ(steps, std::vector<std::string>{"close"});
  EXPECT_EQ(EXIT_CLEANUP_STATE.load(), EXIT_FINISHED);
  EXPECT_TRUE(on_exit_requested(app, 0));
}
