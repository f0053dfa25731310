// All or nothing: a child runs one balance-changing membership action on the
// database file and is killed at the start of its Nth statement, for every N
// until the action completes. After each kill the ledger (lots, consumptions,
// purchases, money-ledger rows, debt, loyalty, links and log rows) is exactly
// as before the action or exactly as after a whole run, never in between.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "membership_action_cases.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::membership_cases;

int g_statements_left = -1;
int on_statement(unsigned, void*, void*, void*) {
  if (g_statements_left >= 0 && g_statements_left-- == 0) {
    ::raise(SIGKILL);
    ::_exit(99);
  }
  return 0;
}

TEST(MembershipKill, EveryBalanceChangeIsAllOrNothing) {
  for (auto const& action : actions()) {
    SCOPED_TRACE(action.name);
    std::string before;
    std::string after;
    {
      SettlementDb reference;
      base_setup(reference.c());
      action.setup(reference.c());
      before = ledger_state(reference.c());
      ASSERT_TRUE(action.run(reference.c()));
      after = ledger_state(reference.c());
    }
    ASSERT_NE(before, after);
    // The state before the action, copied afresh for every kill.
    SettlementDb seed;
    base_setup(seed.c());
    action.setup(seed.c());
    auto const path = (seed.path().parent_path() / "run.db").string();
    bool completed = false;
    for (int n = 0; n < 400 && !completed; ++n) {
      std::filesystem::copy_file(seed.path(), path, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(path + "-journal");
      pid_t const pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        auto child = Connection::open(path);
        if (!child) ::_exit(3);
        (void)(*child)->execute("PRAGMA foreign_keys = ON");
        sqlite3_trace_v2((*child)->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
        g_statements_left = n;
        ::_exit(action.run(**child) ? 0 : 5);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      auto reopened = Connection::open(path);
      ASSERT_TRUE(reopened);
      auto const state = ledger_state(**reopened);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the action failed without a kill";
        EXPECT_EQ(state, after);
        completed = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(state == before || state == after) << "killed at statement " << n << ": " << state;
      }
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
