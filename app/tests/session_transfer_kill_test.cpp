// A payment transfer killed anywhere: a child process seats two post-paid
// guests, gives the source ten minutes of play and an open order, and runs
// "transfer_session_payment", killed at the start of its Nth database
// statement, for every N until the transfer completes. The parent then
// settles the file as the program's start-up does and reads it back: the
// transfer is not done (the source's session still runs with its own order
// and no transfer order exists) or done once (the source closed for nothing,
// its order and one "PC Transfer" order of its time on the target); never
// the source's time on both bills.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "moving_cafe.hpp"
#include "veradazud_db/orders/payment_transfers.hpp"

using namespace moving_cafe;

namespace {

namespace pt = veradazud_db::orders::payment_transfers;

int g_statements_left = -1;
int on_statement(unsigned, void*, void*, void*) {
  if (g_statements_left >= 0 && g_statements_left-- == 0) {
    ::raise(SIGKILL);
    ::_exit(99);
  }
  return 0;
}

constexpr char A[] = "02:5b:00:00:00:01";
constexpr char B[] = "02:5b:00:00:00:02";

// The child: the café, the two sessions, then the transfer killed at
// statement `n`. Writes "<database file> <source session>" to `out` first.
[[noreturn]] void run_child(int n, std::string const& out) {
  Cafe cafe;
  auto sa = cafe.reporting_station(A);
  auto sb = cafe.reporting_station(B);
  if (!sa || !sb) ::_exit(3);
  auto const sid = cafe.start(A, cs::PaymentType::PostPaid);
  if (sid.empty() || cafe.start(B, cs::PaymentType::PostPaid).empty()) ::_exit(3);
  cafe.exec("UPDATE session_pricing_segments SET segment_start = segment_start - 600 WHERE session_id = '" + sid + "'");
  cafe.open_order(A, 300);
  {
    std::ofstream(out + ".tmp") << (cafe.h.dir / "veradazud.db").string() << ' ' << sid << '\n';
    std::filesystem::rename(out + ".tmp", out);
  }
  {
    auto c = cafe.h.app->db->get_conn();
    sqlite3_trace_v2(c->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
    g_statements_left = n;
  }
  bool ok = false;
  auto const answer = cafe.call("transfer_session_payment", {{"fromMac", A}, {"toMac", B}}, &ok);
  ::_exit(ok && answer == "transfer_session_payment success!" ? 0 : 5);
}

struct Outcome {
  bool stopped = false;
  std::int64_t order_on_a = 0, order_on_b = 0, transfer_orders = 0, transfer_minor = 0, archived_bill = -1,
               runtime_rows = 0, pending = 0;
};

Outcome read_back(veradazud_db::Connection& c, std::string const& sid) {
  auto one = [&](std::string const& sql, std::string const& arg) {
    auto r = c.query_int64(sql, arg);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : -1;
  };
  Outcome o;
  auto stopped = pt::source_stopped(c, sid);
  EXPECT_TRUE(stopped);
  o.stopped = stopped && *stopped;
  o.order_on_a = one("SELECT COUNT(*) FROM orders WHERE mac = ?1 AND status = 'open' AND note IS NULL", A);
  o.order_on_b = one("SELECT COUNT(*) FROM orders WHERE mac = ?1 AND status = 'open' AND note IS NULL", B);
  o.transfer_orders = one("SELECT COUNT(*) FROM orders WHERE note = ?1 AND status = 'open'",
                          std::string("session_payment_transfer:") + A);
  o.transfer_minor = one("SELECT COALESCE(SUM(i.line_total), 0) FROM order_items i JOIN orders o ON o.id = i.order_id "
                         "WHERE o.note = ?1 AND o.status = 'open'",
                         std::string("session_payment_transfer:") + A);
  o.archived_bill = one("SELECT COALESCE(MAX(amount), -1) FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0",
                        sid);
  o.runtime_rows = one("SELECT COUNT(*) FROM client_runtime_sessions WHERE mac_address = ?1", A);
  o.pending = one("SELECT COUNT(*) FROM session_payment_transfers WHERE status = ?1", "pending");
  return o;
}

}  // namespace

TEST(SessionTransferKill, AKilledTransferIsNotDoneOrDoneOnce) {
  vz_test::TempHome home;
  auto const out = (home.root() / "child").string();
  bool completed = false;
  int kills = 0, undone = 0, finished = 0;
  for (int n = 0; n < 600 && !completed; ++n) {
    std::filesystem::remove(out);
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_child(n, out);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::string db_path, sid;
    {
      std::ifstream in(out);
      in >> db_path >> sid;
    }
    ASSERT_FALSE(db_path.empty()) << "the child did not get to the transfer, status " << status;
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the transfer failed without a kill";
      completed = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ++kills;
    }
    {
      auto c = veradazud_db::Connection::open(db_path);
      ASSERT_TRUE(c);
      // As the program's next start settles it.
      auto settled = pt::recover_at_startup(**c);
      ASSERT_TRUE(settled) << settled.error();
      auto const o = read_back(**c, sid);
      EXPECT_EQ(o.pending, 0) << "statement " << n;
      if (!o.stopped) {
        // Not done: the source runs on with its own order; nothing of its
        // time is on the target's bill.
        ++undone;
        EXPECT_FALSE(completed);
        EXPECT_EQ(o.order_on_a, 1) << "statement " << n;
        EXPECT_EQ(o.order_on_b, 0) << "statement " << n;
        EXPECT_EQ(o.transfer_orders, 0) << "statement " << n;
        EXPECT_EQ(o.runtime_rows, 1) << "statement " << n;
      } else {
        // Done once: the source closed for nothing, its order and its ten
        // minutes (600 at a minor unit a second, a few seconds more) are on
        // the target, once.
        ++finished;
        EXPECT_EQ(o.archived_bill, 0) << "statement " << n;
        EXPECT_EQ(o.order_on_a, 0) << "statement " << n;
        EXPECT_EQ(o.order_on_b, 1) << "statement " << n;
        EXPECT_EQ(o.transfer_orders, 1) << "statement " << n;
        EXPECT_GE(o.transfer_minor, 600) << "statement " << n;
        EXPECT_LE(o.transfer_minor, 620) << "statement " << n;
      }
      session_ledger::expect_every_session_agrees_with_its_bill(**c);
    }
    std::filesystem::remove_all(std::filesystem::path(db_path).parent_path());
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(kills, 3);
  EXPECT_GT(undone, 0);
  EXPECT_GT(finished, 0);
}
