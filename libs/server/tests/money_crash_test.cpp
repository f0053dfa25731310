// Crash safety of the money path, proven by killing it.
//
// Each case forks a child that runs one money write the way a command does
// (prepare the journal entry, perform the effect, arm the entry, book the
// ledger row; or, booking at once, prepare, effect, and book with the entry
// ended in the booking's own commit) against a real database file, and kills
// itself with SIGKILL at one step of that protocol. The parent then runs the
// start-up recovery on the same file, as the next start of the server would,
// and checks that the write is booked exactly once or not at all, and that
// every journal entry left is one the operator is shown (indeterminate), never
// a forgotten one. The operator's decision is then taken too, and a second
// start changes nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <string>

#include "money_test_support.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/startup_recovery.hpp"
#include "veradazud_types/uuid.hpp"

namespace money = veradazud_server::money;
namespace pw = veradazud_db::transactions::pending_writes;
using money_test::MoneyDb;

namespace {

enum class KillPoint {
  AfterPrepare,  // journaled, effect not performed yet
  AfterEffect,   // effect performed, entry not armed yet
  AfterArm,      // armed, booking not started
  // Inside the booking, at the start of each of its statements in turn:
  BeforeBookingBegins,      // the savepoint
  BeforeJournalLookup,      // the entry's preparation time is read
  BeforeJournalRowRemoved,  // the entry is deleted
  BeforeLedgerInsert,       // the entry is deleted, the ledger row not yet written
  BeforeCloudQueue,         // the ledger row is written, its upload entry not yet
  BeforeBookingCommit,      // all written, the savepoint not committed
  AfterBooking,             // committed
  Never,                    // the control run
};

// The statement at whose start each inner kill point stops the child.
char const* statement_of(KillPoint p) {
  switch (p) {
    case KillPoint::BeforeBookingBegins: return "SAVEPOINT pending_write_resolve";
    case KillPoint::BeforeJournalLookup: return "SELECT created_at FROM pending_monetary_writes";
    case KillPoint::BeforeJournalRowRemoved: return "DELETE FROM pending_monetary_writes";
    case KillPoint::BeforeLedgerInsert: return "INSERT INTO transactions";
    case KillPoint::BeforeCloudQueue: return "INSERT INTO cloud_sync_queue";
    case KillPoint::BeforeBookingCommit: return "RELEASE pending_write_resolve";
    default: return nullptr;
  }
}

char const* name_of(KillPoint p) {
  switch (p) {
    case KillPoint::AfterPrepare: return "after prepare";
    case KillPoint::AfterEffect: return "after the effect";
    case KillPoint::AfterArm: return "after arm";
    case KillPoint::BeforeBookingBegins: return "before the booking begins";
    case KillPoint::BeforeJournalLookup: return "before the journal entry is read";
    case KillPoint::BeforeJournalRowRemoved: return "before the journal row is removed";
    case KillPoint::BeforeLedgerInsert: return "before the ledger row is written";
    case KillPoint::BeforeCloudQueue: return "before the upload entry is queued";
    case KillPoint::BeforeBookingCommit: return "before the booking commits";
    case KillPoint::AfterBooking: return "after booking";
    case KillPoint::Never: return "no kill";
  }
  return "?";
}

// Two kinds of write: a session start, whose effect (the running session) is
// visible in the database, so recovery can tell whether it happened; and an
// add-time, whose effect happens on the station and cannot be seen from here.
enum class Kind { SessionStart, AddTime };

// Arm committed on its own and then the booking, or the booking at once
// (no separate arm: the entry stays 'prepared' until the booking commits).
enum class Protocol { ArmThenBook, BookAtOnce };

struct Case {
  Kind kind;
  KillPoint point;
  Protocol protocol = Protocol::ArmThenBook;
};

[[noreturn]] void die_now() {
  ::raise(SIGKILL);
  ::_exit(99);  // not reached
}

// Kills the child when SQLite starts the statement whose text begins with the
// armed prefix: the way to stop inside the booking's savepoint.
char const* g_kill_on_statement = nullptr;
int on_statement(unsigned, void*, void*, void* x) {
  auto const* sql = static_cast<char const*>(x);
  if (g_kill_on_statement != nullptr && sql != nullptr &&
      std::strncmp(sql, g_kill_on_statement, std::strlen(g_kill_on_statement)) == 0) {
    die_now();
  }
  return 0;
}

std::string effect_marker(MoneyDb const& m, std::string const& tag) { return (m.dir() / ("effect-" + tag)).string(); }

// The child: one money write, killed at `point`. Never returns.
[[noreturn]] void run_money_write(MoneyDb const& m, Case c, std::string const& tag) {
  auto db = m.open();
  {
    auto conn = db->get_conn();
    sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
  }
  g_kill_on_statement = statement_of(c.point);

  auto const row = money_test::sale(2500, "crash:" + tag);
  std::string const scope = c.kind == Kind::SessionStart
                                ? "pc_start|" + tag + "|aa:bb:cc:dd:ee:01|sessions|2500|cash|crash:" + tag
                                : "add_time|aa:bb:cc:dd:ee:01|sessions|2500|cash|crash:" + tag;
  auto guard = money::PreparedMonetaryWrite::prepare(db, scope, row, 2);
  if (!guard) ::_exit(3);
  if (c.point == KillPoint::AfterPrepare) die_now();

  // The effect.
  if (c.kind == Kind::SessionStart) {
    auto conn = db->get_conn();
    if (!conn->exec("INSERT INTO client_runtime_sessions (mac_address, "
                    "session_id, status, session_info_json) "
                    "VALUES (?1, ?1, 'running', '{}')",
                    tag)) {
      ::_exit(4);
    }
  } else {
    int const fd = ::open(effect_marker(m, tag).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || ::fsync(fd) != 0) ::_exit(5);
    ::close(fd);
  }
  if (c.point == KillPoint::AfterEffect) die_now();

  if (c.protocol == Protocol::BookAtOnce) {
    auto const booked = std::move(*guard).effect_applied_and_book(scope, row, 2, std::nullopt, false);
    if (!booked || !booked->recorded) ::_exit(6);
  } else {
    auto const id = std::move(*guard).effect_applied(scope, row, 2);
    if (c.point == KillPoint::AfterArm) die_now();
    auto const booked = money::add_transaction_internal_receipt(std::nullopt, false, db, row, id);
    if (!booked || !booked->recorded) ::_exit(6);
  }
  if (c.point == KillPoint::AfterBooking) die_now();
  ::_exit(0);
}

struct Observed {
  std::int64_t ledger_rows = 0;
  std::int64_t journal_rows = 0;
  std::int64_t journal_indeterminate = 0;
  bool effect_happened = false;
};

Observed observe(MoneyDb const& m, veradazud_db::Connection& c, Kind kind, std::string const& tag) {
  Observed o;
  std::string const note = "crash:" + tag;
  o.ledger_rows = c.query_int64("SELECT COUNT(*) FROM transactions WHERE note = ?1", note)->value_or(-1);
  o.journal_rows = c.query_int64(
                        "SELECT COUNT(*) FROM pending_monetary_writes "
                        "WHERE scope_key LIKE '%|crash:' || ?1",
                        tag)
                       ->value_or(-1);
  o.journal_indeterminate = c.query_int64(
                                 "SELECT COUNT(*) FROM pending_monetary_writes WHERE status "
                                 "= 'indeterminate' AND scope_key LIKE '%|crash:' || ?1",
                                 tag)
                                ->value_or(-1);
  if (kind == Kind::SessionStart) {
    o.effect_happened = c.query_int64(
                             "SELECT COUNT(*) FROM client_runtime_sessions WHERE "
                             "session_id = ?1",
                             tag)
                            ->value_or(0) > 0;
  } else {
    o.effect_happened = ::access(effect_marker(m, tag).c_str(), F_OK) == 0;
  }
  return o;
}

// Whether recovery can book the write by itself at this point: an armed
// entry always, a prepared one only when its effect is visible.
bool recovery_books(Case c) {
  switch (c.point) {
    case KillPoint::AfterPrepare: return false;
    case KillPoint::AfterEffect: return c.kind == Kind::SessionStart;
    case KillPoint::AfterBooking:
    case KillPoint::Never: return true;
    default:
      // Inside the booking: booking at once leaves the entry prepared.
      return c.protocol == Protocol::ArmThenBook || c.kind == Kind::SessionStart;
  }
}

}  // namespace

TEST(MoneyCrashSafety, EveryKillPointBooksOnceOrLeavesTheOperatorAnExplainedEntry) {
  MoneyDb m;
  money_test::install_sql_log_store();
  constexpr int ROUNDS = 3;
  KillPoint const points[] = {KillPoint::AfterPrepare,
                              KillPoint::AfterEffect,
                              KillPoint::AfterArm,
                              KillPoint::BeforeBookingBegins,
                              KillPoint::BeforeJournalLookup,
                              KillPoint::BeforeJournalRowRemoved,
                              KillPoint::BeforeLedgerInsert,
                              KillPoint::BeforeCloudQueue,
                              KillPoint::BeforeBookingCommit,
                              KillPoint::AfterBooking,
                              KillPoint::Never};
  constexpr int POINTS = static_cast<int>(std::size(points));
  int runs = 0;
  int expected_runs = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (auto const protocol : {Protocol::ArmThenBook, Protocol::BookAtOnce}) {
      for (auto const kind : {Kind::SessionStart, Kind::AddTime}) {
        for (auto const point : points) {
          // Booking at once has no arm of its own to be killed after.
          if (protocol == Protocol::BookAtOnce && point == KillPoint::AfterArm) continue;
          ++expected_runs;
          Case const c{kind, point, protocol};
          std::string const tag = veradazud_types::new_uuid_v4();
          SCOPED_TRACE(std::string(protocol == Protocol::BookAtOnce ? "booked at once, " : "armed then booked, ") +
                       (kind == Kind::SessionStart ? "session start" : "add time") + ", killed " + name_of(point) +
                       ", round " + std::to_string(round));

          // No connection is open across the fork.
          pid_t const child = ::fork();
          ASSERT_GE(child, 0);
          if (child == 0) run_money_write(m, c, tag);
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
          if (point == KillPoint::Never) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
          } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed: " << status;
          }
          ++runs;

          // The next start of the server.
          auto db = m.open();
          std::string const next_boot = veradazud_types::new_uuid_v4();
          auto const recovery = money::recover_money_writes_at_startup(db, next_boot);
          ASSERT_TRUE(recovery) << recovery.error();
          ASSERT_TRUE(recovery->outcome);
          EXPECT_TRUE(recovery->outcome->failed.empty());
          // Each write set aside is announced once in the live log.
          EXPECT_EQ(recovery->live_lines.size(), recovery->outcome->newly_indeterminate.size());

          auto conn = db->get_conn();
          auto const o = observe(m, *conn, kind, tag);
          // Booked exactly once or not at all, never for an effect that did
          // not happen.
          ASSERT_LE(o.ledger_rows, 1);
          if (o.ledger_rows == 1) {
            EXPECT_TRUE(o.effect_happened);
          }
          // The ledger row and its journal entry never both remain.
          EXPECT_FALSE(o.ledger_rows == 1 && o.journal_rows > 0);
          // Whatever is left in the journal is shown to the operator.
          EXPECT_EQ(o.journal_rows, o.journal_indeterminate);
          EXPECT_LE(o.journal_rows, 1);
          // Money taken for an effect that happened is never lost silently.
          if (o.effect_happened) {
            EXPECT_EQ(o.ledger_rows + o.journal_rows, 1);
          }
          // What recovery can decide by itself, it decides.
          EXPECT_EQ(o.ledger_rows, recovery_books(c) ? 1 : 0);
          // No entry of an earlier run stays prepared or armed.
          EXPECT_EQ(*conn->query_int64("SELECT COUNT(*) FROM pending_monetary_writes "
                                       "WHERE status != 'indeterminate'"),
                    0);

          // The operator settles what is left: records it when the effect
          // happened, dismisses it when it did not.
          if (o.journal_rows == 1) {
            auto const id = conn->query_text(
                "SELECT id FROM pending_monetary_writes WHERE "
                "scope_key LIKE '%|crash:' || ?1",
                tag);
            ASSERT_TRUE(id && *id);
            pw::SettlementLog<bool> const log = [](veradazud_db::Connection&, auto const&) {
              return veradazud_types::Result<bool>(true);
            };
            auto const settled = o.effect_happened ? pw::record_unresolved_write(*conn, **id, next_boot, 2, log)
                                                   : pw::dismiss_unresolved_write(*conn, **id, next_boot, log);
            ASSERT_TRUE(settled && *settled);
          }
          auto const settled = observe(m, *conn, kind, tag);
          EXPECT_EQ(settled.journal_rows, 0);
          EXPECT_EQ(settled.ledger_rows, settled.effect_happened ? 1 : 0);
        }
      }
    }
  }

  // One more start finds nothing to do and books nothing twice.
  auto db = m.open();
  std::int64_t before = 0;
  {
    auto conn = db->get_conn();
    before = conn->query_int64("SELECT COUNT(*) FROM transactions")->value_or(-1);
  }
  auto const again = money::recover_money_writes_at_startup(db, veradazud_types::new_uuid_v4());
  ASSERT_TRUE(again && again->outcome);
  EXPECT_TRUE(again->outcome->replayed.empty());
  EXPECT_TRUE(again->outcome->unresolved.empty());
  auto conn = db->get_conn();
  EXPECT_EQ(*conn->query_int64("SELECT COUNT(*) FROM transactions"), before);
  EXPECT_EQ(*conn->query_int64("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  EXPECT_EQ(runs, expected_runs);
  EXPECT_EQ(runs, ROUNDS * 2 * (2 * POINTS - 1));
}
