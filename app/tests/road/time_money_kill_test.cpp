// Time and money on running sessions survive being killed. In each trial a
// child program starts the server on one database file as the program does
// (console start-up with the money-write recovery, then "load_sessions"),
// the test reads what the previous kill left as this start settled it, and
// the child then runs sessions on a simulated station from the window's
// commands until the test kills it with SIGKILL after a random delay: prepaid
// starts with five paid minutes added ("add_time"), two minutes taken back
// with a refund ("reduce_time") and a stop; post-paid starts with a part
// payment ("collect_session_partial_payment") and a cancel.
//
// After every restart:
// - every archived session's rows agree with its bill, and no "sessions" row
//   belongs to no session (the shared invariant): no payment lost or doubled
//   by a stop or a cancel;
// - nothing in the journal is left prepared or armed;
// - a start, its added time and its refund are each booked at most once;
// - a prepaid session still running holds exactly the time its money paid
//   for: its start settlement (what the stop bills, lowered by a refund and
//   raised by added time) equals its sales less its refunds, unless an added
//   time's money was handed to the operator (its journal entry names the
//   session). A refund is booked together with its time change or not at all.
//
// The seed of the random delays is printed; VZ_ROAD_SEED=<seed> replays a run
// and VZ_ROAD_TRIALS=<n> sets the number of trials (100 by default).
//
// Console sessions are killed at exact moments instead: a prepaid start
// after its journal entry and before its ledger write (before the console
// starts, or after), a stop inside its settlement's transaction and right
// after its commit. After every restart:
// - every archived console session's rows agree with its bill;
// - nothing in the journal is left prepared or armed, and no start whose
//   entry was set aside is booked as well;
// - no start is booked twice;
// - every session whose snapshot file the kill left and that was not
//   archived runs again, and only those; a prepaid one with its start
//   booked once. VZ_CONSOLE_TRIALS=<n> sets the number of trials (40 by
//   default, ten at each moment).

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <random>
#include <set>

#include "../process.hpp"
#include "../session_ledger.hpp"
#include "kill_support.hpp"
#include "road.hpp"

#ifndef VZ_ROAD_CHILD
#error "VZ_ROAD_CHILD names the road's child program"
#endif

namespace {

using namespace std::chrono_literals;

constexpr int TRIALS = 100;
constexpr int MAX_DELAY_MS = 300;

using road_kill::one;
using road_kill::texts;
using road_kill::wait_file;

struct Tally {
  std::size_t sessions = 0, added = 0, refunded = 0, part_payments = 0, cancelled = 0, handed_over = 0;
};

void check_after_restart(veradazud_db::DbConn& db, Tally& tally) {
  auto c = db.get_conn();
  // The child program runs on while the test reads.
  session_ledger::ReadSnapshot const snapshot(*c);
  session_ledger::expect_every_session_agrees_with_its_bill(*c);
  EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM pending_monetary_writes WHERE status != ?1", "indeterminate"), 0);

  std::set<std::string> ids;
  for (auto const& note : texts(*c, "SELECT note FROM transactions WHERE note LIKE 'road:%'")) ids.insert(note.substr(5));
  for (auto const& id : texts(*c, "SELECT session_id FROM client_runtime_sessions")) ids.insert(id);
  for (auto const& id : texts(*c, "SELECT runtime_session_id FROM sessions")) ids.insert(id);
  tally = Tally{};
  tally.sessions = ids.size();
  for (auto const& id : ids) {
    SCOPED_TRACE("session " + id);
    auto const starts = one(*c, "SELECT COUNT(*) FROM transactions WHERE note = ?1 AND deleted = 0", "road:" + id);
    auto const adds = one(*c, "SELECT COUNT(*) FROM transactions WHERE note = ?1 AND deleted = 0", road::add_note(id));
    auto const refunds = one(*c,
                             "SELECT COUNT(*) FROM transactions WHERE note = 'reduce_time_refund' AND deleted = 0 "
                             "AND reverses_transaction_id IN (SELECT transaction_id FROM session_ledger_links "
                             "WHERE runtime_session_id = ?1)",
                             id);
    auto const parts = one(*c, "SELECT COUNT(*) FROM transactions WHERE note = ?1 AND is_refund = 0 AND deleted = 0",
                           "partial_payment:" + id);
    EXPECT_LE(starts, 1);
    EXPECT_LE(adds, 1);
    EXPECT_LE(refunds, 1);
    EXPECT_LE(parts, 1);
    // Time added to a session is paid for once; a refund gives back
    // what the two minutes were worth, and only with its time change.
    if (adds == 1) {
      EXPECT_EQ(one(*c, "SELECT gross_amount FROM transactions WHERE note = ?1", road::add_note(id)), 300);
    }
    if (refunds == 1) {
      EXPECT_EQ(one(*c,
                    "SELECT gross_amount FROM transactions WHERE note = 'reduce_time_refund' AND "
                    "reverses_transaction_id IN (SELECT transaction_id FROM session_ledger_links "
                    "WHERE runtime_session_id = ?1)",
                    id),
                120);
    }
    auto const handed_over = one(*c,
                                 "SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'indeterminate' "
                                 "AND scope_key NOT LIKE 'reduce_time_refund|%' AND instr(scope_key, ?1) > 0",
                                 "|" + id + "|");
    bool const running = one(*c, "SELECT COUNT(*) FROM client_runtime_sessions WHERE session_id = ?1", id) > 0;
    bool const prepaid = one(*c, "SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 AND "
                                 "settlement_stage = 'start' AND payment_type = 'PrePaid'",
                             id) > 0;
    if (running && prepaid && handed_over == 0) {
      auto const charged = one(*c, "SELECT charged_amount FROM session_pricing_settlements WHERE session_id = ?1 "
                                   "AND settlement_stage = 'start'",
                               id);
      auto const paid = one(*c,
                            "SELECT COALESCE(SUM(CASE WHEN t.is_refund = 0 THEN t.gross_amount ELSE -t.gross_amount "
                            "END), 0) FROM transactions t WHERE t.deleted = 0 AND (t.id IN (SELECT transaction_id "
                            "FROM session_ledger_links WHERE runtime_session_id = ?1) OR (t.is_refund = 1 AND "
                            "t.reverses_transaction_id IN (SELECT transaction_id FROM session_ledger_links WHERE "
                            "runtime_session_id = ?1)))",
                            id);
      EXPECT_EQ(charged, paid) << "the time the session holds is not the time its money paid for";
    }
    tally.added += adds == 1 ? 1 : 0;
    tally.refunded += refunds == 1 ? 1 : 0;
    tally.part_payments += parts == 1 ? 1 : 0;
    tally.handed_over += handed_over > 0 ? 1 : 0;
    tally.cancelled += one(*c, "SELECT COUNT(*) FROM session_pricing_settlements WHERE session_id = ?1 "
                               "AND override_note = 'cancelled_session'",
                           id) > 0
                           ? 1
                           : 0;
  }
}

constexpr int CONSOLE_TRIALS = 40;
char const* const CONSOLE_KILLS[] = {"journal", "armed", "inside", "after"};

struct ConsoleTally {
  std::size_t restored = 0, set_aside = 0, archived = 0;
};

// The sessions whose snapshot file is on disk and that no archive row
// settled: the ones a restart must resume (device id -> start second).
std::map<std::int64_t, std::int64_t> unsettled_snapshots(road::fs::path const& dir, veradazud_db::Connection& c) {
  std::map<std::int64_t, std::int64_t> out;
  std::error_code ec;
  for (auto const& e : road::fs::directory_iterator(dir / "consoles", ec)) {
    if (e.path().extension() != ".jsonl") continue;
    std::ifstream in(e.path());
    std::string line;
    std::getline(in, line);
    auto const j = road::Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << e.path();
    if (j.is_discarded() || j.value("status", std::string("Idle")) == "Idle") continue;
    auto const& sessions = j["sessions"];
    if (!sessions.is_array() || sessions.empty()) continue;
    std::int64_t const device = j["device_id"].get<std::int64_t>();
    std::int64_t const start = sessions[0]["start_time"].get<std::int64_t>();
    auto archived = c.query_int64("SELECT COUNT(*) FROM console_sessions WHERE device_id = ?1 AND start_time = ?2",
                                  device, start);
    EXPECT_TRUE(archived);
    if (archived && archived->value_or(0) == 0) out.emplace(device, start);
  }
  return out;
}

void check_consoles(veradazud_db::Connection& c, ConsoleTally& tally) {
  session_ledger::expect_every_console_session_agrees_with_its_bill(c);
  EXPECT_EQ(road_kill::one(c, "SELECT COUNT(*) FROM pending_monetary_writes WHERE status != ?1", "indeterminate"), 0);
  EXPECT_EQ(road_kill::one(c,
                           "SELECT COUNT(*) FROM (SELECT note FROM transactions WHERE deleted = 0 AND note LIKE ?1 "
                           "GROUP BY note HAVING COUNT(*) > 1)",
                           "road-console:%"),
            0)
      << "a console start was booked twice";
  // A start set aside for review was not booked as well.
  EXPECT_EQ(road_kill::one(c,
                           "SELECT COUNT(*) FROM pending_monetary_writes p WHERE p.status = 'indeterminate' AND "
                           "p.scope_key LIKE ?1 AND EXISTS (SELECT 1 FROM transactions t WHERE t.deleted = 0 AND "
                           "t.note LIKE 'road-console:%' AND instr(p.scope_key, t.note) > 0)",
                           "console_start|%"),
            0);
  tally.set_aside = static_cast<std::size_t>(
      road_kill::one(c, "SELECT COUNT(*) FROM pending_monetary_writes WHERE scope_key LIKE ?1", "console_start|%"));
  auto const archived = c.query_int64("SELECT COUNT(*) FROM console_sessions");
  EXPECT_TRUE(archived);
  tally.archived = archived ? static_cast<std::size_t>(archived->value_or(0)) : 0;
}

}  // namespace

TEST(TimeMoneyKill, ConsoleStartsAndStopsKilledMidWayBookEveryPaymentOnceAndResumeFromTheirSnapshots) {
  int trials = CONSOLE_TRIALS;
  if (char const* s = std::getenv("VZ_CONSOLE_TRIALS")) trials = std::max(1, std::atoi(s));
  char tmpl[] = "/tmp/vz-console-kill-XXXXXX";
  road::fs::path const dir = ::mkdtemp(tmpl);
  ConsoleTally tally;
  std::string previous = "none (first start on a new file)";
  for (int trial = 0; trial <= trials; ++trial) {
    bool const last = trial == trials;
    // The last start only reads what the last kill left; it is never killed.
    std::string const at = CONSOLE_KILLS[trial % 4];
    SCOPED_TRACE("console trial " + std::to_string(trial) + ", checking after " + previous);
    std::map<std::int64_t, std::int64_t> expected;
    {
      auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
      ASSERT_TRUE(db);
      auto c = (*db)->get_conn();
      expected = unsettled_snapshots(dir, *c);
    }
    vz_test::Process child({VZ_ROAD_CHILD, "consoles", dir.string(), at, std::to_string(trial)}, {}, {}, dir,
                           "consoles");
    ASSERT_TRUE(child.started()) << child.spawn_error();
    ASSERT_TRUE(wait_file(dir / "ready", child, 60s)) << child.err();
    std::map<std::int64_t, std::pair<std::string, std::int64_t>> running;  // device -> name, prepaid cost (or -1)
    {
      std::ifstream ready(dir / "ready");
      for (std::string word; ready >> word && word != "end";) {
        std::string name;
        int prepaid = 0;
        std::int64_t cost = 0;
        ready >> name >> prepaid >> cost;
        running[std::stoll(word)] = {name, prepaid ? cost : -1};
      }
    }
    road::fs::remove(dir / "ready");
    {
      auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
      ASSERT_TRUE(db);
      auto c = (*db)->get_conn();
      check_consoles(*c, tally);
      std::set<std::int64_t> resumed, wanted;
      for (auto const& [device, _] : running) resumed.insert(device);
      for (auto const& [device, _] : expected) wanted.insert(device);
      EXPECT_EQ(resumed, wanted) << "the restart resumed other sessions than the snapshots left unsettled";
      for (auto const& [device, held] : running) {
        if (held.second < 0) continue;
        auto const paid = c->query_int64(
            "SELECT COUNT(*) FROM transactions WHERE deleted = 0 AND is_refund = 0 AND transaction_type = 'consoles' "
            "AND mac = ?1 AND gross_amount = ?2 AND note LIKE 'road-console:%'",
            held.first, held.second);
        ASSERT_TRUE(paid);
        EXPECT_EQ(paid->value_or(0), 1) << held.first << ": a resumed prepaid session's start is not booked once";
      }
      tally.restored += running.size();
    }
    if (HasFailure() || last) {
      ::kill(child.pid(), SIGKILL);
      (void)child.wait(10s);
      break;
    }
    { std::ofstream(dir / "go") << "go\n"; }
    auto const status = child.wait(120s);
    ASSERT_TRUE(status) << "the kill point was never reached";
    // Killed at its kill point, never ended on its own (a failed command ends it).
    ASSERT_EQ(*status, 128 + SIGKILL) << child.err();
    previous = "a kill at \"" + at + "\"";
  }
  std::printf("console kill test: %d kills, %zu archived, %zu sessions resumed, %zu starts set aside for review\n",
              trials, tally.archived, tally.restored, tally.set_aside);
  if (!HasFailure()) road::fs::remove_all(dir);
}

TEST(TimeMoneyKill, NoPaymentIsLostOrDoubledAndNoRefundStandsWithoutItsTimeChange) {
  std::uint64_t seed = std::random_device{}();
  if (char const* s = std::getenv("VZ_ROAD_SEED")) seed = std::strtoull(s, nullptr, 10);
  int trials = TRIALS;
  if (char const* s = std::getenv("VZ_ROAD_TRIALS")) trials = std::max(1, std::atoi(s));
  std::printf("time and money kill test seed=%llu (replay with VZ_ROAD_SEED=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> delay_ms(0, MAX_DELAY_MS);

  char tmpl[] = "/tmp/vz-money-kill-XXXXXX";
  road::fs::path const dir = ::mkdtemp(tmpl);
  road_kill::StationSide side;
  auto& io = side.io;

  Tally tally;
  std::string previous = "none (first start on a new file)";
  for (int trial = 0; trial < trials; ++trial) {
    int const delay = delay_ms(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + " (seed " + std::to_string(seed) + "), checking after " + previous);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:7d:00:00:%02x:%02x", trial / 256, trial % 256);

    vz_test::Process serve({VZ_ROAD_CHILD, "money", dir.string(), mac}, {}, {}, dir, "money");
    ASSERT_TRUE(serve.started()) << serve.spawn_error();
    ASSERT_TRUE(wait_file(dir / "ready", serve, 60s)) << serve.err();
    std::uint16_t port = 0;
    std::size_t restored = 0;
    std::ifstream(dir / "ready") >> port >> restored;
    road::fs::remove(dir / "ready");
    ASSERT_NE(port, 0);
    {
      auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
      ASSERT_TRUE(db);
      check_after_restart(**db, tally);
    }
    if (HasFailure()) break;

    fake_station::StationOptions o;
    o.key = road::KEY;
    o.mac = mac;
    o.hostname = "till-seat-" + std::to_string(trial);
    boost::asio::ip::tcp::endpoint const at{boost::asio::ip::make_address("127.0.0.1"), port};
    auto st = boost::asio::co_spawn(io, fake_station::FakeStation::connect(io.get_executor(), at, o),
                                    boost::asio::use_future)
                  .get();
    ASSERT_TRUE(st) << st.error();
    road::cs::PingInfo idle;
    idle.session_info.status = road::cs::ClientStatus::Idle;
    auto reported = boost::asio::co_spawn(io, (*st)->ping_with(idle), boost::asio::use_future).get();
    ASSERT_TRUE(reported) << reported.error();

    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ASSERT_EQ(::kill(serve.pid(), SIGKILL), 0);
    auto const status = serve.wait(10s);
    ASSERT_TRUE(status);
    // Killed, never ended on its own (a failed command ends it).
    ASSERT_EQ(*status, 128 + SIGKILL) << serve.err();
    (*st)->close();
    previous = "a kill " + std::to_string(delay) + " ms after station " + mac + " reported";
  }
  if (!HasFailure()) {
    vz_test::Process restart({VZ_ROAD_CHILD, "restart", dir.string()}, {}, {}, dir, "restart");
    ASSERT_TRUE(restart.started()) << restart.spawn_error();
    auto const restarted = restart.wait(60s);
    ASSERT_TRUE(restarted);
    ASSERT_EQ(*restarted, 0) << restart.err();
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    ASSERT_TRUE(db);
    check_after_restart(**db, tally);
  }
  std::printf("time and money kill test: %d kills, %zu sessions, %zu with time added, %zu refunded, %zu part "
              "payments, %zu cancelled, %zu with money handed to the operator\n",
              trials, tally.sessions, tally.added, tally.refunded, tally.part_payments, tally.cancelled,
              tally.handed_over);
  if (!HasFailure()) road::fs::remove_all(dir);
}
