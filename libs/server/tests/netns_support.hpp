#pragma once
// Broadcast and multicast tests run in a child process inside a private
// network namespace that holds only the loopback interface (and what the
// test adds), so nothing reaches a real network. The child's exit code is
// the test's verdict.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vz_netns {

// Exit codes the helpers use; a test's own codes start at FIRST_TEST_CODE.
enum : int { OK = 0, NO_NAMESPACE = 10, FOREIGN_INTERFACE = 11, SETUP = 12, FIRST_TEST_CODE = 13 };

inline bool only_loopback() {
  auto* list = ::if_nameindex();
  if (list == nullptr) return false;
  bool ok = true;
  for (auto* i = list; i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) ok = false;
  ::if_freenameindex(list);
  return ok;
}

// Enters a new network namespace; refuses one that holds another interface.
inline int enter() {
  if (::unshare(CLONE_NEWNET) != 0) return NO_NAMESPACE;
  if (!only_loopback()) return FOREIGN_INTERFACE;
  return OK;
}

// Runs `child` in a forked process and checks its exit code; skips the test
// where namespaces cannot be made.
template <class F>
void expect_child_ok(F child) {
  pid_t const pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(child());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  int const code = WEXITSTATUS(status);
  if (code == NO_NAMESPACE) GTEST_SKIP() << "no permission to create a network namespace";
  EXPECT_EQ(code, OK);
}

}  // namespace vz_netns
