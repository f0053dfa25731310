// The main road survives being killed. In each trial a child program starts
// the server on one database file as the program starts (console start-up
// with the money-write recovery, then the window's "load_sessions"), and the
// test reads what the previous trial's kill left, as this start has settled
// it. The child then opens the station server on loopback and starts and
// stops prepaid cash sessions from the window's commands on a simulated
// station that this test runs, a new station each trial, until the test
// kills it with SIGKILL after a random delay. A last start after the last
// kill is read the same way.
//
// What may be left of a start with session id S (its ledger row carries the
// note "road:S"), after the restart:
// - nothing at all: killed before the start was journaled;
// - an entry in the money-write journal, set aside as indeterminate for the
//   operator, and no session: journaled (the cash is in the drawer) but
//   killed before the seat's session was written; the station may or may not
//   have been sent the login, so only the operator can decide;
// - exactly one "sessions" ledger row and the session (running, restored on
//   its station, or archived): the seat opened and its money is booked,
//   either by the start itself or by the recovery, which books a journaled
//   start whose session exists.
// Never two rows, a row and a journal entry together, an entry still
// prepared or armed, a session without its money, or money without a
// session; and a start that the station received always has its row or its
// entry. A stop killed half way leaves the session either running (restored
// on its station) or archived, never both, with at most one stop settlement.
// The child's mix (road::mix_of) also stops sessions with session and orders
// drafts, starts on a switched-off station and repeats starts: a stop with
// drafts books its open order once and nothing more for the session, and
// after every restart each archived session's rows agree with its bill.
//
// The seed of the random delays is printed; VZ_ROAD_SEED=<seed> replays a run
// and VZ_ROAD_TRIALS=<n> sets the number of trials (500 by default, about 10
// minutes under the sanitizers).

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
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

constexpr int TRIALS = 500;
constexpr int MAX_DELAY_MS = 200;

struct Trace {
  std::int64_t ledger = 0;         // "sessions" rows noted "road:S"
  std::int64_t ledger_gross = 0;   // their total
  std::int64_t journal = 0;        // entries keyed on S
  std::int64_t journal_set_aside = 0;
  bool seen = false;               // the station received its login
  bool running = false;            // a runtime row holds it
  std::optional<bool> archived_open;  // its `sessions` row: open or closed
  std::int64_t stop_settlements = 0;
  std::int64_t orders = 0;        // "orders" rows noted by its stop
  std::int64_t orders_gross = 0;  // their total
};

using road_kill::one;
using road_kill::texts;
using road_kill::wait_file;

struct Tally {
  std::size_t starts = 0, booked = 0, set_aside = 0, running = 0;
  std::size_t by_mix[4] = {};  // sessions by what the child did with them
  std::size_t orders = 0;      // open orders collected by stops with drafts
};

// A session's figures in the file, each counted as the rules below read it.
enum class Figure {
  Ledger,           // "sessions" rows noted "road:S", not deleted
  LedgerGross,      // the total of every row noted "road:S"
  Journal,          // journal entries keyed "pc_start|S|…"
  JournalSetAside,  // of those, set aside for the operator
  Running,          // runtime rows of S
  Archived,         // `sessions` rows of S
  ArchivedOpen,     // of those, open ones
  StopSettlements,  // "stop" settlements of S
  Orders,           // "orders" rows noted by the stop of S
  OrdersGross,      // the total of every row noted by the stop of S
  Count
};
using Figures = std::array<std::int64_t, static_cast<std::size_t>(Figure::Count)>;

std::map<std::string, Figures> session_figures(veradazud_db::Connection& c) {
  std::map<std::string, Figures> out;
  // Each query gives (session id, value) rows; the value goes to `f`.
  auto add = [&](char const* sql, Figure f) {
    auto st = c.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return;
    for (;;) {
      auto step = st->step();
      EXPECT_TRUE(step) << sql;
      if (!step || !*step) break;
      if (st->is_null(0)) continue;
      out[st->text(0)][static_cast<std::size_t>(f)] += st->int64(1);
    }
  };
  add("SELECT substr(note, 6), COUNT(*) FROM transactions WHERE note LIKE 'road:%' "
      "AND transaction_type = 'sessions' AND deleted = 0 GROUP BY note",
      Figure::Ledger);
  add("SELECT substr(note, 6), COALESCE(SUM(gross_amount), 0) FROM transactions WHERE note LIKE 'road:%' "
      "GROUP BY note",
      Figure::LedgerGross);
  add("SELECT substr(scope_key, 10, instr(substr(scope_key, 10), '|') - 1), COUNT(*) FROM pending_monetary_writes "
      "WHERE scope_key LIKE 'pc_start|%|%' GROUP BY 1",
      Figure::Journal);
  add("SELECT substr(scope_key, 10, instr(substr(scope_key, 10), '|') - 1), COUNT(*) FROM pending_monetary_writes "
      "WHERE scope_key LIKE 'pc_start|%|%' AND status = 'indeterminate' GROUP BY 1",
      Figure::JournalSetAside);
  add("SELECT session_id, COUNT(*) FROM client_runtime_sessions GROUP BY session_id", Figure::Running);
  add("SELECT runtime_session_id, COUNT(*) FROM sessions GROUP BY runtime_session_id", Figure::Archived);
  add("SELECT runtime_session_id, MAX(is_open) FROM sessions GROUP BY runtime_session_id", Figure::ArchivedOpen);
  add("SELECT session_id, COUNT(*) FROM session_pricing_settlements WHERE settlement_stage = 'stop' "
      "GROUP BY session_id",
      Figure::StopSettlements);
  add("SELECT substr(note, 11), COUNT(*) FROM transactions WHERE note LIKE 'road-stop:%' "
      "AND transaction_type = 'orders' GROUP BY note",
      Figure::Orders);
  add("SELECT substr(note, 11), COALESCE(SUM(gross_amount), 0) FROM transactions WHERE note LIKE 'road-stop:%' "
      "GROUP BY note",
      Figure::OrdersGross);
  return out;
}

// What the file holds after a start of the server: every start's traces
// against the rules above. `seen` holds the session ids of every login a
// station received; `restored` the stations the start put a session back on.
void check_after_restart(veradazud_db::DbConn& db, std::set<std::string> const& seen, std::size_t restored,
                         Tally& tally) {
  auto c = db.get_conn();
  // The child program runs on while the test reads.
  session_ledger::ReadSnapshot const snapshot(*c);
  // Every session id that left a trace anywhere.
  std::set<std::string> ids = seen;
  for (auto const& note : texts(*c, "SELECT note FROM transactions WHERE note LIKE 'road:%'")) ids.insert(note.substr(5));
  for (auto const& key : texts(*c, "SELECT scope_key FROM pending_monetary_writes")) {
    ASSERT_TRUE(key.starts_with("pc_start|")) << key;
    ids.insert(key.substr(9, key.find('|', 9) - 9));
  }
  for (auto const& id : texts(*c, "SELECT runtime_session_id FROM sessions")) ids.insert(id);
  for (auto const& id : texts(*c, "SELECT session_id FROM client_runtime_sessions")) ids.insert(id);

  // Nothing in the journal is left prepared or armed, and no ledger row but
  // the starts' and the orders the stops with drafts collect exists: the
  // stops of paid sessions collect nothing more for the session.
  EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM pending_monetary_writes WHERE status != ?1", "indeterminate"), 0);
  EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM transactions WHERE (note IS NULL OR note NOT LIKE 'road:%') AND NOT "
                    "(transaction_type = 'orders' AND note LIKE ?1)",
                "road-stop:%"),
            0);
  // Every archived session's rows agree with its bill; none is booked for no session.
  session_ledger::expect_every_session_agrees_with_its_bill(*c);
  // Every session still running is back on its station.
  auto const runtime_rows = c->query_int64("SELECT COUNT(*) FROM client_runtime_sessions");
  ASSERT_TRUE(runtime_rows && *runtime_rows);
  EXPECT_EQ(static_cast<std::int64_t>(restored), **runtime_rows);

  // Each table is read once, grouped by session, so that a check stays
  // proportional to the file however many trials came before it.
  auto const by_session = session_figures(*c);
  tally = Tally{ids.size(), 0, 0, 0, {}, 0};
  for (auto const& id : ids) {
    SCOPED_TRACE("session " + id);
    Trace t;
    auto const figure = [&](Figure f) {
      auto it = by_session.find(id);
      return it == by_session.end() ? 0 : it->second[static_cast<std::size_t>(f)];
    };
    t.ledger = figure(Figure::Ledger);
    t.ledger_gross = figure(Figure::LedgerGross);
    t.journal = figure(Figure::Journal);
    t.journal_set_aside = figure(Figure::JournalSetAside);
    t.seen = seen.contains(id);
    t.running = figure(Figure::Running) > 0;
    if (figure(Figure::Archived) > 0) t.archived_open = figure(Figure::ArchivedOpen) > 0;
    t.stop_settlements = figure(Figure::StopSettlements);
    t.orders = figure(Figure::Orders);
    t.orders_gross = figure(Figure::OrdersGross);
    bool const session = t.running || t.archived_open.has_value();

    // Never doubled, never both booked and pending, nothing forgotten.
    EXPECT_LE(t.ledger, 1);
    EXPECT_LE(t.journal, 1);
    EXPECT_EQ(t.journal, t.journal_set_aside);
    EXPECT_FALSE(t.ledger == 1 && t.journal == 1);
    if (t.ledger == 1) {
      EXPECT_EQ(t.ledger_gross, road::KILL_SEAT_MINOR);
    }
    // A start the station received is paid or handed to the operator.
    if (t.seen) {
      EXPECT_EQ(t.ledger + t.journal, 1);
    }
    // No session without its money and no money without its session.
    EXPECT_EQ(session, t.ledger == 1) << "ledger " << t.ledger << " journal " << t.journal << " running " << t.running
                                      << " seen " << t.seen;
    // A stop happened once or not at all: running or settled, not both.
    EXPECT_LE(t.stop_settlements, 1);
    if (t.running) {
      EXPECT_NE(t.archived_open, std::optional<bool>(false));
    }
    if (t.archived_open == false) {
      EXPECT_EQ(t.stop_settlements, 1);
    }
    // A stop with drafts collects its open order once, in the commit that
    // archives the session, and nothing more for the session.
    EXPECT_LE(t.orders, 1);
    if (t.orders == 1) {
      EXPECT_EQ(road::mix_of(id), road::Mix::StopWithDrafts);
      EXPECT_EQ(t.orders_gross, road::ORDER_MINOR);
      EXPECT_EQ(t.archived_open, std::optional<bool>(false));
    }
    ++tally.by_mix[static_cast<int>(road::mix_of(id))];
    tally.orders += t.orders == 1 ? 1 : 0;
    tally.booked += t.ledger == 1 ? 1 : 0;
    tally.set_aside += t.journal == 1 ? 1 : 0;
    tally.running += t.running ? 1 : 0;
  }
}

}  // namespace

TEST(MainRoadKill, EveryKilledStartIsPaidOnceOrHandedToTheOperatorAndNoSeatIsHalfStarted) {
  std::uint64_t seed = std::random_device{}();
  if (char const* s = std::getenv("VZ_ROAD_SEED")) seed = std::strtoull(s, nullptr, 10);
  // VZ_ROAD_TRIALS=<n> runs fewer (or more) trials, e.g. while iterating.
  int trials = TRIALS;
  if (char const* s = std::getenv("VZ_ROAD_TRIALS")) trials = std::max(1, std::atoi(s));
  std::printf("main road kill test seed=%llu (replay with VZ_ROAD_SEED=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  // Written at once: a run stopped from outside still shows its seed and how far it got.
  std::fflush(stdout);
  auto const began = std::chrono::steady_clock::now();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> delay_ms(0, MAX_DELAY_MS);

  char tmpl[] = "/tmp/vz-road-kill-XXXXXX";
  road::fs::path const dir = ::mkdtemp(tmpl);
  // The stations' side runs here, on its own thread.
  road_kill::StationSide side;
  auto& io = side.io;

  std::set<std::string> seen;
  Tally tally;
  std::string previous = "none (first start on a new file)";
  for (int trial = 0; trial < trials; ++trial) {
    int const delay = delay_ms(rng);
    SCOPED_TRACE("trial " + std::to_string(trial) + " (seed " + std::to_string(seed) + "), checking after " + previous);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:7b:00:00:%02x:%02x", trial / 256, trial % 256);

    vz_test::Process serve({VZ_ROAD_CHILD, "serve", dir.string(), mac}, {}, {}, dir, "serve");
    ASSERT_TRUE(serve.started()) << serve.spawn_error();
    ASSERT_TRUE(wait_file(dir / "ready", serve, 60s)) << serve.err();
    std::uint16_t port = 0;
    std::size_t restored = 0;
    std::ifstream(dir / "ready") >> port >> restored;
    road::fs::remove(dir / "ready");
    ASSERT_NE(port, 0);

    // The start has settled what the previous kill left.
    {
      auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
      ASSERT_TRUE(db);
      check_after_restart(**db, seen, restored, tally);
    }
    if (HasFailure()) break;

    fake_station::StationOptions o;
    o.key = road::KEY;
    o.mac = mac;
    o.hostname = "seat-" + std::to_string(trial);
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
    // What the station received before the server died.
    std::this_thread::sleep_for(5ms);
    for (auto const& c : (*st)->received())
      if (auto const* l = c.get_if<road::cs::command::Login>(); l && l->value->session_id) seen.insert(*l->value->session_id);
    (*st)->close();
    previous = "a kill " + std::to_string(delay) + " ms after station " + mac + " reported";
    if ((trial + 1) % 50 == 0) {
      auto const s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
      std::printf("main road kill test: %d trials in %lld s, %zu starts in the file\n", trial + 1,
                  static_cast<long long>(s.count()), tally.starts);
      std::fflush(stdout);
    }
  }

  if (!HasFailure()) {
    SCOPED_TRACE("the last start, after " + previous);
    vz_test::Process restart({VZ_ROAD_CHILD, "restart", dir.string()}, {}, {}, dir, "restart");
    ASSERT_TRUE(restart.started()) << restart.spawn_error();
    auto const restarted = restart.wait(60s);
    ASSERT_TRUE(restarted);
    ASSERT_EQ(*restarted, 0) << restart.err();
    auto const out = restart.out();
    auto const at = out.rfind("restored=");
    ASSERT_NE(at, std::string::npos) << out;
    std::size_t restored = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "restored=%zu", &restored), 1) << out;
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    ASSERT_TRUE(db);
    check_after_restart(**db, seen, restored, tally);
  }
  std::printf("main road kill test: %d kills, %zu starts, %zu booked, %zu set aside for the operator, %zu sessions "
              "still running\n",
              trials, tally.starts, tally.booked, tally.set_aside, tally.running);
  std::printf("main road kill test mix: %zu plain stops, %zu stops with drafts (%zu orders collected), %zu with "
              "repeated starts, %zu on a switched-off station\n",
              tally.by_mix[0], tally.by_mix[1], tally.orders, tally.by_mix[2], tally.by_mix[3]);
  if (!HasFailure()) road::fs::remove_all(dir);
}
