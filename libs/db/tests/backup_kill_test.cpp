// Killing the process in the middle of a snapshot, a dump or the activation
// of a staged restore: the next start finds the old or the restored
// database, never an empty one, and no unfinished file is listed as a backup.
//
// The snapshot, dump and activation run in a forked child that is killed
// with SIGKILL after a delay swept over the operation's length; the
// activation is also checked at each of its steps by leaving the files
// exactly as a kill after that step leaves them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "schema_test_support.hpp"
#include "veradazud_db/backup.hpp"

namespace {

namespace bk = veradazud_db::backup;
namespace fs = std::filesystem;
using veradazud_db::Connection;
using vz_test::TempDir;
using Trigger = bk::mt::BackupJobTrigger;
using Clock = std::chrono::steady_clock;

constexpr int LIVE_ROWS = 20000;
constexpr int RESTORED_ROWS = 7;

std::unique_ptr<Connection> open_db(std::string const& path) {
  auto c = Connection::open(path);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

void fill(Connection& c, int rows) {
  vz_test::must(c, "CREATE TABLE t (v INTEGER, pad TEXT)");
  vz_test::must(c, "BEGIN");
  for (int i = 0; i < rows; ++i) ASSERT_TRUE(c.exec("INSERT INTO t VALUES (?1, printf('%0200d', ?1))", i));
  vz_test::must(c, "COMMIT");
}

std::int64_t rows_in(std::string const& path) { return vz_test::int_of(*open_db(path), "SELECT COUNT(*) FROM t"); }

// Runs `op` in a child process, kills it after `delay` (unless it ended
// first) and reaps it.
void run_and_kill(std::function<void()> const& op, std::chrono::microseconds delay) {
  pid_t const pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    op();
    ::_exit(0);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// The delays to kill at: from at once to a little past the length of one
// uninterrupted run.
std::vector<std::chrono::microseconds> sweep(std::function<void()> const& op) {
  auto const start = Clock::now();
  op();
  auto const length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::vector<std::chrono::microseconds> out{std::chrono::microseconds(0)};
  for (int k = 1; k <= 12; ++k) out.push_back(length * k / 10);
  return out;
}

std::vector<std::string> names_in(std::string const& dir) {
  std::vector<std::string> out;
  for (auto const& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Every listed file is a whole copy; a new run sweeps what the killed one left.
void expect_only_whole_backups(Connection& live, std::string const& dir, bool dumps) {
  for (auto const& f : bk::list_backups(dir, {})) {
    ASSERT_EQ(f.is_dump, dumps) << f.file_name;
    if (dumps) {
      std::ifstream in(f.file_path, std::ios::binary);
      std::string const text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_TRUE(text.ends_with("COMMIT;\n")) << f.file_name << " is listed but unfinished";
    } else {
      EXPECT_EQ(rows_in(f.file_path), LIVE_ROWS) << f.file_name;
    }
  }
  EXPECT_EQ(vz_test::int_of(live, "SELECT COUNT(*) FROM t"), LIVE_ROWS);
  auto const made = dumps ? bk::create_dump(live, dir, false) : bk::create_backup(live, dir, Trigger::Manual);
  ASSERT_TRUE(made) << made.error();
  for (auto const& name : names_in(dir)) EXPECT_FALSE(bk::is_unfinished_file_name(name)) << name << " was left";
  for (auto const& f : bk::list_backups(dir, {})) fs::remove(f.file_path);
}

TEST(BackupKill, AKilledSnapshotOrDumpIsNeverListedAndIsSweptByTheNextRun) {
  TempDir dir;
  auto live = open_db(dir.file("live.db"));
  fill(*live, LIVE_ROWS);
  auto const folder = dir.file("backups");
  for (bool dumps : {false, true}) {
    SCOPED_TRACE(dumps ? "dump" : "snapshot");
    auto const op = [&] {
      auto r = dumps ? bk::create_dump(*live, folder, false) : bk::create_backup(*live, folder, Trigger::Manual);
      if (!r) ::_exit(3);
    };
    auto const delays = sweep(op);
    for (auto const& f : bk::list_backups(folder, {})) fs::remove(f.file_path);
    bool left_unfinished = false;
    for (auto const delay : delays) {
      SCOPED_TRACE(delay.count());
      run_and_kill(op, delay);
      for (auto const& name : names_in(folder)) left_unfinished |= bk::is_unfinished_file_name(name);
      expect_only_whole_backups(*live, folder, dumps);
    }
    // The sweep must have caught at least one run in the middle.
    EXPECT_TRUE(left_unfinished);
  }
}

// A live file as a killed server leaves it: its newest committed rows are
// still in the write-ahead log beside it. Returns the live path.
std::string killed_server_files(TempDir& dir) {
  fs::create_directories(dir.file("run"));
  fs::create_directories(dir.file("data"));
  auto const running = dir.file("run/veradazud.db");
  auto const live = dir.file("data/veradazud.db");
  {
    auto c = open_db(running);
    vz_test::must(*c, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    fill(*c, LIVE_ROWS);
    for (auto const* s : {"", "-wal", "-shm"}) fs::copy_file(running + s, live + s);
  }
  fs::remove_all(dir.file("run"));
  auto restored = open_db(dir.file("chosen.db"));
  fill(*restored, RESTORED_ROWS);
  restored.reset();
  EXPECT_TRUE(bk::stage_restore(live, dir.file("chosen.db")));
  return live;
}

// The next start: the live file is the restored one and the pre-restore
// copy holds every row of the former file.
void expect_restored_at_next_start(std::string const& live) {
  auto const pre = fs::path(live).parent_path() / bk::PRE_RESTORE_NAME;
  auto const activated = bk::finalize_pending_restore(live);
  ASSERT_TRUE(activated) << activated.error();
  EXPECT_EQ(rows_in(live), RESTORED_ROWS);
  EXPECT_EQ(rows_in(pre.string()), LIVE_ROWS);
  auto const folder = fs::path(live).parent_path();
  EXPECT_FALSE(fs::exists(folder / bk::PENDING_RESTORE_NAME));
  EXPECT_FALSE(fs::exists(folder / bk::ACTIVATING_MARKER));
}

TEST(BackupKill, AnActivationKilledAfterAnyStepEndsRestoredAtTheNextStart) {
  // The files as each step leaves them (the fold of the log is best effort:
  // here it never ran, so the log must travel with the archived file).
  struct Step {
    char const* name;
    std::function<void(fs::path const& live, fs::path const& pre, fs::path const& folder)> leave;
  };
  auto const move = [](fs::path const& from, fs::path const& to) { fs::rename(from, to); };
  Step const steps[] = {
      {"nothing moved yet", [](auto const&, auto const&, auto const&) {}},
      {"marker written", [](auto const&, auto const&, auto const& folder) {
         std::ofstream{folder / bk::ACTIVATING_MARKER};
       }},
      {"live archived, its log still beside the live name",
       [&](auto const& live, auto const& pre, auto const& folder) {
         std::ofstream{folder / bk::ACTIVATING_MARKER};
         move(live, pre);
       }},
      {"live and its log archived, shared memory file not yet",
       [&](auto const& live, auto const& pre, auto const& folder) {
         std::ofstream{folder / bk::ACTIVATING_MARKER};
         move(live, pre);
         move(live.string() + "-wal", pre.string() + "-wal");
       }},
      {"everything archived, staged file not yet in place",
       [&](auto const& live, auto const& pre, auto const& folder) {
         std::ofstream{folder / bk::ACTIVATING_MARKER};
         move(live, pre);
         move(live.string() + "-wal", pre.string() + "-wal");
         move(live.string() + "-shm", pre.string() + "-shm");
       }},
  };
  for (auto const& step : steps) {
    SCOPED_TRACE(step.name);
    TempDir dir;
    fs::path const live = killed_server_files(dir);
    auto const folder = live.parent_path();
    step.leave(live, folder / bk::PRE_RESTORE_NAME, folder);
    expect_restored_at_next_start(live.string());
  }

  // Killed after the last rename, before the marker went: nothing to redo.
  TempDir dir;
  auto const live = killed_server_files(dir);
  ASSERT_TRUE(bk::finalize_pending_restore(live));
  std::ofstream{fs::path(live).parent_path() / bk::ACTIVATING_MARKER};
  auto again = bk::finalize_pending_restore(live);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(rows_in(live), RESTORED_ROWS);
  EXPECT_FALSE(fs::exists(fs::path(live).parent_path() / bk::ACTIVATING_MARKER));
}

TEST(BackupKill, AnActivationKilledAtAnyMomentEndsRestoredAtTheNextStart) {
  std::chrono::microseconds length{};
  {
    TempDir dir;
    auto const live = killed_server_files(dir);
    auto const start = Clock::now();
    ASSERT_TRUE(bk::finalize_pending_restore(live));
    length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  }
  for (int k = 0; k <= 12; ++k) {
    auto const delay = length * k / 10;
    SCOPED_TRACE(delay.count());
    TempDir dir;
    auto const live = killed_server_files(dir);
    run_and_kill([&] { (void)bk::finalize_pending_restore(live); }, delay);
    // Whatever the kill interrupted, the old file is still there whole ...
    bool const old_live = fs::exists(live) && fs::exists(fs::path(live).parent_path() / bk::PENDING_RESTORE_NAME);
    if (old_live) EXPECT_EQ(rows_in(live), LIVE_ROWS);
    // ... and the next start completes the restore without losing it.
    expect_restored_at_next_start(live);
  }
}

}  // namespace
