// A moved session survives the server being killed. A child program moves
// one running session back and forth between two switched-off stations with
// the window's "change_pc"; the test kills it, starts the program again on
// the same folder and reads what the reload restored: always exactly one
// station holding the session, the one whose runtime row names it. The
// first trial ends the child right after the move's transaction committed,
// before either station model changed: the moment at which a move that
// wrote the target's runtime row only after its commit lost the session.
//
// VZ_MOVE_TRIALS=<n> sets the number of killed trials after it (20 by
// default); the seed of the random delays is printed.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include "../process.hpp"
#include "road.hpp"

#ifndef VZ_MOVE_CHILD
#error "VZ_MOVE_CHILD names the move kill test's child program"
#endif

namespace {

using namespace std::chrono_literals;

struct Restored {
  std::size_t holders = 0;
  std::string holder;
  std::string sid;
  long rows = -1;
};

Restored restart(road::fs::path const& dir, int trial) {
  vz_test::Process child({VZ_MOVE_CHILD, "restart", dir.string()}, {}, {}, dir, "restart" + std::to_string(trial));
  EXPECT_TRUE(child.started()) << child.spawn_error();
  auto const st = child.wait(120s);
  EXPECT_EQ(st, 0) << child.err();
  Restored r;
  std::smatch m;
  auto const out = child.out();
  if (std::regex_search(out, m, std::regex(R"(holders=(\d+) holder=(\S*) sid=(\S*) rows=(-?\d+))"))) {
    r.holders = std::stoul(m[1]);
    r.holder = m[2];
    r.sid = m[3];
    r.rows = std::stol(m[4]);
  } else {
    ADD_FAILURE() << "restart printed: " << out << child.err();
  }
  return r;
}

bool wait_ready(road::fs::path const& dir, vz_test::Process& child) {
  auto const end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    if (road::fs::exists(dir / "ready")) return true;
    if (child.wait(0ms)) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(SessionMoveKill, AMovedSessionIsNeverLostToAKill) {
  auto const dir = road::fs::temp_directory_path() / ("vz-move-kill-" + std::to_string(::getpid()));
  road::fs::remove_all(dir);
  road::fs::create_directories(dir);
  int trials = 20;
  if (char const* t = std::getenv("VZ_MOVE_TRIALS")) trials = std::atoi(t);
  auto const seed = std::random_device{}();
  std::printf("seed=%u\n", seed);
  std::mt19937 rng(seed);
  std::string sid;

  for (int trial = 0; trial <= trials; ++trial) {
    road::fs::remove(dir / "ready");
    bool const after_commit = trial == 0;
    std::vector<std::string> argv{VZ_MOVE_CHILD, "serve", dir.string()};
    if (after_commit) argv.push_back("after-commit");
    vz_test::Process serve(argv, {}, {}, dir, "serve" + std::to_string(trial));
    ASSERT_TRUE(serve.started()) << serve.spawn_error();
    ASSERT_TRUE(wait_ready(dir, serve)) << serve.err();
    if (sid.empty()) std::ifstream(dir / "session") >> sid;
    ASSERT_FALSE(sid.empty());
    if (after_commit) {
      // The child ends itself once the first move has committed.
      auto const st = serve.wait(60s);
      ASSERT_TRUE(st) << "the child did not end after the move's commit";
      ASSERT_EQ(*st, 9) << serve.err();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
      ::kill(-serve.pid(), SIGKILL);
      (void)serve.wait(30s);
    }
    auto const r = restart(dir, trial);
    EXPECT_EQ(r.holders, 1u) << "trial " << trial;
    EXPECT_EQ(r.sid, sid) << "trial " << trial;
    EXPECT_EQ(r.rows, 1) << "trial " << trial;
    if (after_commit) EXPECT_EQ(r.holder, "02:5b:00:00:00:0b") << "the committed move's target holds the session";
    if (HasFailure()) break;
  }
  road::fs::remove_all(dir);
}
