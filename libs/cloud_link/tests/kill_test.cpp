// Exactly once across a crash: a server process (vz_cloud_link_child) on the
// database file is killed with SIGKILL in the middle of a cloud command, then
// started again, and the cloud delivers the same command once more. The
// wallet lots and the ledger, read back, hold the command's effect once.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "link_fixture.hpp"

extern char** environ;

namespace {

using namespace vz_link_test;

class Child {
 public:
  Child(std::string const& db_path, std::string const& cloud_url, std::string const& kill_at) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("VZ_CHILD_KILL_AT=") || v.starts_with("VERADAZUD_CLOUD_URL=")) continue;
      env.emplace_back(v);
    }
    env.push_back("VERADAZUD_CLOUD_URL=" + cloud_url);
    if (!kill_at.empty()) env.push_back("VZ_CHILD_KILL_AT=" + kill_at);
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = VZ_CLOUD_LINK_CHILD;
    std::string arg = db_path;
    char* argv[] = {exe.data(), arg.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  bool started() const { return pid_ > 0; }
  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  bool exited_within(std::chrono::milliseconds limit, int& status) {
    return eventually(
        [&] {
          auto const r = ::waitpid(pid_, &status, WNOHANG);
          if (r == pid_) reaped_ = true;
          return r == pid_;
        },
        limit);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

json top_up_command(std::string key) {
  return frame("CommandExecute",
               json{{"id", "c-1"},
                    {"command_type", "MemberAction"},
                    {"params",
                     {{"action", "wallet_top_up_paid"}, {"member_id", "m1"}, {"amount_minor", 500}, {"fraction_digits", 2},
                      {"payment_method", "cash"}}},
                    {"idempotency_key", key}});
}

std::string ack_status(LoopbackCloud& cloud) {
  auto a = cloud.next_of("Ack", 10000ms);
  return a ? (*a)["payload"]["status"].get<std::string>() : std::string("none");
}

TEST(CloudLinkKill, ATopUpKilledInsideItsSavepointTakesEffectOnceAfterTheRedelivery) {
  LinkDb db;
  db.add_member("m1");
  db.store_token("tok-1");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  {
    Child child(db.path(), cloud.url(), "INSERT INTO transactions");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(cloud.next_of("Authenticate", 10000ms));
    cloud.send(top_up_command("K-kill"));
    int status = 0;
    ASSERT_TRUE(child.exited_within(10000ms, status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // Nothing of the savepoint survived: no key, no lot, no ledger row.
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM processed_cloud_commands"), 0);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM member_wallet_lots"), 0);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM transactions"), 0);
  {
    Child child(db.path(), cloud.url(), "");
    ASSERT_TRUE(cloud.next_of("Authenticate", 10000ms));
    cloud.send(top_up_command("K-kill"));
    EXPECT_EQ(ack_status(cloud), "Success");
    cloud.send(top_up_command("K-kill"));
    EXPECT_EQ(ack_status(cloud), "Success");
  }
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM member_wallet_lots WHERE member_id = 'm1'"), 1);
  EXPECT_EQ(db.int_of("SELECT SUM(total_minor) FROM member_wallet_lots WHERE member_id = 'm1'"), 500);
  EXPECT_EQ(db.int_of("SELECT SUM(remaining_minor) FROM member_wallet_lots WHERE member_id = 'm1'"), 500);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM transactions WHERE member_id = 'm1'"), 1);
  EXPECT_EQ(db.int_of("SELECT SUM(amount) FROM transactions WHERE member_id = 'm1'"), 500);
}

json update_member_command(std::string key) {
  return frame("CommandExecute", json{{"id", "u-1"},
                                      {"command_type", "UpdateMember"},
                                      {"params", {{"member_id", "m1"}, {"tier", "gold"}}},
                                      {"idempotency_key", key}});
}

TEST(CloudLinkKill, AnUpdateMemberKilledBeforeItsCompletionIsRetriedThenRefusedAndWrittenOnce) {
  LinkDb db;
  db.add_member("m1");
  db.store_token("tok-1");
  db.exec("CREATE TABLE member_writes (n INTEGER); CREATE TRIGGER count_member_writes AFTER UPDATE ON members "
          "BEGIN INSERT INTO member_writes VALUES (1); END");
  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  {
    Child child(db.path(), cloud.url(), "UPDATE processed_cloud_commands SET status = 'completed'");
    ASSERT_TRUE(cloud.next_of("Authenticate", 10000ms));
    cloud.send(update_member_command("K-up"));
    int status = 0;
    ASSERT_TRUE(child.exited_within(10000ms, status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  auto const writes = db.int_of("SELECT COUNT(*) FROM member_writes");
  EXPECT_GE(writes, 1);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM members WHERE id = 'm1' AND tier = 'gold'"), 1);
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM processed_cloud_commands WHERE status = 'pending'"), 1);
  {
    Child child(db.path(), cloud.url(), "");
    ASSERT_TRUE(cloud.next_of("Authenticate", 10000ms));
    cloud.send(update_member_command("K-up"));
    EXPECT_EQ(ack_status(cloud), "Retry") << "the claim is younger than 600 s";
    // 601 s later.
    db.exec("UPDATE processed_cloud_commands SET processed_at = processed_at - 601");
    cloud.send(update_member_command("K-up"));
    EXPECT_EQ(ack_status(cloud), "Failed") << "an unknown outcome is never run again";
    cloud.send(update_member_command("K-up"));
    EXPECT_EQ(ack_status(cloud), "Failed");
  }
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM member_writes"), writes) << "the member was written once";
  EXPECT_EQ(db.int_of("SELECT COUNT(*) FROM processed_cloud_commands WHERE status = 'indeterminate'"), 1);
}

}  // namespace
