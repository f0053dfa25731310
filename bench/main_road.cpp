// The main road of a billed session at full speed: "start_session" (a prepaid
// walk-in paying cash) and "stop_session" through the window's dispatcher,
// against simulated stations on loopback, on a real database file set up as
// the program sets it up; beside the raw rate of the smallest durable commit
// on the same file in the same run.
//
// A prepaid start needs two durable commits (the money-write journal entry
// before the seat opens, the booking after it) and waits for the station's
// answer to the login; a stop commits the settlement and waits for the
// logout's answer: three commits a pair at the least, 33 % of the raw rate.
// The raw durable-commit rate is printed for the disk's pace; the goal's
// reading is the same-work ratio below. The commits a pair makes are printed
// beside the rates, and the pages it puts in the write-ahead log
// beside the raw commit's one. The goal is read on one station's pairs one
// after another, as the raw commits run; the hour's turn (sixteen stations
// starting and stopping at once) is printed beside it for what the server
// does with a burst: the pairs' database work shares the program's one
// connection, one statement at a time, and this run has shown about the
// single run's rate, not more.
//
// The goal's reading: the pair against the same work done plainly, in the
// same run ("pair same-work ratio R %", goal 80 %): the rows the start and
// the stop write, recorded as SQLite saw them change in their three commits
// and written again by plain SQLite on a copy of the file in three commits
// with the same synchronous levels (same_work.hpp), plus one plain loopback
// round trip for each request the pair sent its station, of the same sizes
// (the envelopes as plain frames, answered by a thread that reads the
// request and writes the answer). The raw single-row commit stays beside it
// for the disk's pace; it compares different amounts of work.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <map>
#include <unistd.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <thread>

#include "ratio.hpp"
#include "same_work.hpp"
#include "support.hpp"
#include "road.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/network/frame.hpp"
#include "loopback.hpp"

bench_support::Program const bench_support::PROGRAM{"main road bench", "main-road"};

namespace {

constexpr int STATIONS = 4;
// The hour's turn: this many cashiers' commands at once, each starting and
// stopping sessions on a station of its own.
constexpr int TURN_STATIONS = 16;

using bench_support::bench_dir;
using bench_support::check;
using bench_support::pages_written;
using bench_loopback::recv_all;
using bench_loopback::send_all;

// With VZ_BENCH_CENSUS set, the statements the file runs are counted by their
// first word (the whole program shares one connection), and the counts per
// start/stop pair are printed at the end: what a pair costs the database.
std::map<std::string, std::int64_t>& census() {
  static std::map<std::string, std::int64_t> counts;
  return counts;
}
std::int64_t census_pairs = 0;
double commits_per_pair = 0;
// The statements prepared afresh, by their text.
std::map<std::string, std::int64_t>& fresh_census() {
  static std::map<std::string, std::int64_t> counts;
  return counts;
}
int count_statement(unsigned, void*, void* stmt, void* x) {
  std::string_view sql(static_cast<char const*>(x));
  auto const start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return 0;
  sql.remove_prefix(start);
  // Writes by their table ("INSERT INTO t", "UPDATE t", "DELETE FROM t"),
  // the rest by their first word.
  std::string key(sql.substr(0, sql.find_first_of(" \t\r\n(")));
  if (key == "INSERT" || key == "UPDATE" || key == "DELETE" || key == "REPLACE") {
    std::size_t end = 0;
    for (int words = key == "UPDATE" ? 2 : 3; words > 0 && end != std::string_view::npos; --words) {
      end = sql.find_first_not_of(" \t\r\n", end);
      if (end != std::string_view::npos) end = sql.find_first_of(" \t\r\n(", end);
    }
    key = std::string(sql.substr(0, end));
  }
  ++census()[key];
  // A statement on its first run was prepared just now: a text that shows
  // up here on every pair is parsed on every pair (not kept prepared).
  // (The statement cache resets the run counters of the statements it keeps,
  // not their step counters.)
  auto* const st = static_cast<sqlite3_stmt*>(stmt);
  if (sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0) == 0 && sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0) == 0) {
    auto const text = static_cast<char const*>(x);
    ++fresh_census()[std::string(text).substr(0, 120)];
  }
  return 0;
}

// The pages a raw commit and a start/stop pair put in the write-ahead log,
// printed beside the ratio.
double raw_pages_per_commit = 0, pages_per_pair = 0;

// Every commit of the file (the whole program shares one connection).
std::atomic<std::int64_t> commits{0};
// While a single-station pair runs, when its first three commits came (the
// start's, the booking, the stop's), from the start of the pair; how the
// pair's time divides around its disk writes.
using steady = std::chrono::steady_clock;
std::atomic<bool> timing_pair{false};
steady::time_point pair_began;
std::array<std::atomic<std::int64_t>, 3> commit_at_ns{};
std::atomic<int> pair_commit{0};
int count_commit(void*) {
  commits.fetch_add(1, std::memory_order_relaxed);
  if (timing_pair.load(std::memory_order_acquire)) {
    int const k = pair_commit.fetch_add(1);
    if (k < 3) {
      commit_at_ns[static_cast<std::size_t>(k)] =
          std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - pair_began).count();
    }
  }
  return 0;
}

// The bench's own hooks on the program's connection.
void install_hooks(sqlite3* db) {
  sqlite3_commit_hook(db, count_commit, nullptr);
  if (std::getenv("VZ_BENCH_CENSUS")) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, count_statement, nullptr);
}

// The road and its stations, brought up once for the whole run.
struct Cafe {
  road::Road road{{bench_dir(), true, std::chrono::milliseconds(1000)}};
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  std::vector<std::string> macs;
  std::vector<std::string> turn_macs;  // the stations of the hour's turn

  Cafe() {
    road::fs::remove_all(bench_dir());
    auto up = road.start();
    check(bool(up), "start", up ? "" : up.error());
    for (int i = 0; i < STATIONS; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:7c:00:00:00:%02x", i);
      auto st = road.station(mac, "bench-" + std::to_string(i));
      check(bool(st), "station", st ? "" : st.error());
      stations.push_back(*st);
      macs.emplace_back(mac);
    }
    for (int i = 0; i < TURN_STATIONS; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:7c:00:00:01:%02x", i);
      auto st = road.station(mac, "turn-" + std::to_string(i));
      check(bool(st), "station", st ? "" : st.error());
      stations.push_back(*st);
      turn_macs.emplace_back(mac);
    }
    auto c = road.db()->get_conn();
    install_hooks(c->raw());
    check(bool(c->execute_batch("CREATE TABLE IF NOT EXISTS bench_counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                                "INSERT OR IGNORE INTO bench_counter (id, n) VALUES (1, 0);")),
          "scratch table");
  }
};

Cafe& cafe() {
  static Cafe* const c = new Cafe;  // lives until the process ends
  return *c;
}

// The smallest durable transaction on the same file: one single-row write
// committed with the write-ahead log synced.
void raw_durable_commit(veradazud_db::DbConn& db) {
  auto c = db.get_conn();
  veradazud_db::DurableCommit const durable(*c);
  auto tx = veradazud_db::Transaction::begin(*c);
  check(bool(tx), "begin");
  check(bool(c->execute_cached("UPDATE bench_counter SET n = n + 1 WHERE id = 1")), "update");
  check(bool(tx->commit()), "commit");
}

// One session started and stopped on the i-th station in turn.
void start_stop(Cafe& cafe, std::int64_t i) {
  auto const& mac = cafe.macs[static_cast<std::size_t>(i % STATIONS)];
  auto const started = cafe.road.call("start_session", road::start_args(mac, 600, 600));
  check(started.ok, "start_session", started.value.dump());
  auto const stopped = cafe.road.call("stop_session", road::stop_args(mac));
  check(stopped.ok, "stop_session", stopped.value.dump());
}

// ---- the same work, plainly ----------------------------------------------------

// Loopback round trips on plain sockets: a thread answers each request frame
// with a frame of the answer's size.
class PlainTrips {
 public:
  explicit PlainTrips(std::vector<std::pair<std::size_t, std::size_t>> sizes) : sizes_(std::move(sizes)) {
    int const lst = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    check(lst >= 0 && ::bind(lst, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(lst, 1) == 0 &&
              ::getsockname(lst, reinterpret_cast<sockaddr*>(&sa), &len) == 0,
          "loopback listener");
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    check(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0, "loopback connect");
    int const peer = ::accept(lst, nullptr, nullptr);
    ::close(lst);
    check(peer >= 0, "loopback accept");
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    answering_ = std::thread([this, peer] {
      std::vector<std::uint8_t> buf;
      for (;;) {
        std::uint32_t n = 0;
        if (!recv_all(peer, &n, 4)) break;
        buf.resize(ntohl(n));
        if (!recv_all(peer, buf.data(), buf.size())) break;
        // The answer's size travels in the request's first four bytes.
        std::uint32_t answer = 0;
        std::memcpy(&answer, buf.data(), 4);
        buf.assign(ntohl(answer), 0x5a);
        std::uint32_t const head = htonl(static_cast<std::uint32_t>(buf.size()));
        if (!send_all(peer, &head, 4) || !send_all(peer, buf.data(), buf.size())) break;
      }
      ::close(peer);
    });
    answering_.detach();  // ends with the process
  }

  // Every round trip of one pair.
  void run() {
    std::vector<std::uint8_t> buf;
    for (auto const& [request, answer] : sizes_) {
      buf.assign(std::max<std::size_t>(request, 8), 0xa5);
      std::uint32_t const head = htonl(static_cast<std::uint32_t>(buf.size()));
      std::uint32_t const want = htonl(static_cast<std::uint32_t>(std::max<std::size_t>(answer, 4)));
      std::memcpy(buf.data(), &want, 4);
      check(send_all(fd_, &head, 4) && send_all(fd_, buf.data(), buf.size()), "loopback send");
      std::uint32_t n = 0;
      check(recv_all(fd_, &n, 4), "loopback answer");
      buf.resize(ntohl(n));
      check(recv_all(fd_, buf.data(), buf.size()), "loopback answer");
    }
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> sizes_;
  int fd_ = -1;
  std::thread answering_;
};

struct PlainPair {
  same_work::Replayer rows;
  std::unique_ptr<PlainTrips> trips;
  std::string trips_text;
};

// One pair recorded on the program's connection (its three commits, none of
// the server's own between them) and on its station (the requests it got),
// then set up to be done again plainly; checked once to write the same rows.
PlainPair& plain_pair() {
  static PlainPair* const p = [] {
    auto& c = cafe();
    auto const& mac = c.macs[0];
    auto& st = c.stations[0];
    std::vector<same_work::Commit> unit;
    std::vector<road::cs::Command> sent;
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto const before = st->received().size();
      same_work::Recorder rec;
      {
        auto g = c.road.db()->get_conn();
        rec.attach(g->raw());
      }
      auto const started = c.road.call("start_session", road::start_args(mac, 600, 600));
      auto const stopped = c.road.call("stop_session", road::stop_args(mac));
      {
        auto g = c.road.db()->get_conn();
        rec.detach();
        install_hooks(g->raw());
      }
      check(started.ok && stopped.ok, "same-work sample", started.value.dump() + " " + stopped.value.dump());
      auto got = rec.take();
      auto const all = st->received();
      if (unit.empty() || got.size() < unit.size()) {
        unit = std::move(got);
        sent.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      }
      if (unit.size() == 3) break;
    }
    check(!unit.empty(), "same-work sample", "the pair committed nothing");
    auto* out = new PlainPair;
    {
      auto g = c.road.db()->get_conn();
      check(out->rows.open(g->raw(), (bench_dir() / "plain-copy.db").string(), std::move(unit)), "same-work copy",
            out->rows.error());
    }
    auto const diff = out->rows.check();
    check(diff.empty(), "same-work check", diff);
    // Each request the station got, and its answer, as plain frames.
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    for (auto const& cmd : sent) {
      auto const msg = st->message(cmd);
      namespace net = veradazud_server::network;
      auto const request = net::encode_frame_body(
          net::WireEnvelope{msg.id, 0, net::WireKind::Request, road::srv::encode_client_data(msg)}, nullptr);
      road::srv::ServerResponse ok;
      ok.id = msg.id;
      ok.data = road::srv::Bytes{};
      auto const answer = net::encode_frame_body(net::response_envelope(msg.id, road::srv::encode_response(ok)), nullptr);
      sizes.emplace_back(request.size(), answer.size());
      out->trips_text += (out->trips_text.empty() ? "" : ", ") + road::srv::command_label(cmd) + " " +
                         std::to_string(request.size() + 4) + "/" + std::to_string(answer.size() + 4) + " B";
    }
    out->trips = std::make_unique<PlainTrips>(std::move(sizes));
    std::printf("same work of one start/stop pair: %s; round trips: %s\n", out->rows.describe().c_str(),
                out->trips_text.c_str());
    return out;
  }();
  return *p;
}

void BM_SameWorkPair(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto& p = plain_pair();
  // Where the plain pair's time goes: its rows and commits, its round trips.
  clock::duration rows{}, trips{};
  for (auto _ : state) {
    auto const a = clock::now();
    check(p.rows.replay(), "same-work replay", p.rows.error());
    auto const b = clock::now();
    p.trips->run();
    rows += b - a;
    trips += clock::now() - b;
  }
  state.SetItemsProcessed(state.iterations());
  auto const n = static_cast<double>(state.iterations());
  state.counters["rows_commits_ms"] = 1000.0 * std::chrono::duration<double>(rows).count() / n;
  state.counters["round_trips_ms"] = 1000.0 * std::chrono::duration<double>(trips).count() / n;
}

void BM_RawDurableCommit(benchmark::State& state) {
  auto& c = cafe();
  auto const pages_before = pages_written(*c.road.db());
  for (auto _ : state) raw_durable_commit(*c.road.db());
  state.SetItemsProcessed(state.iterations());
  raw_pages_per_commit =
      static_cast<double>(pages_written(*c.road.db()) - pages_before) / static_cast<double>(state.iterations());
  state.counters["pages_per_commit"] = raw_pages_per_commit;
}

void BM_StartStopPair(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto& c = cafe();
  clock::duration starts{}, stops{};
  std::int64_t i = 0;
  auto const commits_before = commits.load();
  auto const pages_before = pages_written(*c.road.db());
  // Sums of: start to its commit, its commit to the booking, the booking to
  // the start's return, the stop's call to its commit; pairs counted.
  std::array<double, 4> split{};
  std::int64_t split_pairs = 0;
  for (auto _ : state) {
    auto const& mac = c.macs[static_cast<std::size_t>(i++ % STATIONS)];
    pair_commit = 0;
    auto const a = clock::now();
    pair_began = a;
    timing_pair.store(true, std::memory_order_release);
    auto const started = c.road.call("start_session", road::start_args(mac, 600, 600));
    auto const b = clock::now();
    auto const stopped = c.road.call("stop_session", road::stop_args(mac));
    auto const d = clock::now();
    timing_pair.store(false, std::memory_order_release);
    check(started.ok && stopped.ok, "start/stop", started.value.dump() + " " + stopped.value.dump());
    starts += b - a;
    stops += d - b;
    if (pair_commit.load() == 3) {  // none of the server's own commits came between
      double const t0 = double(commit_at_ns[0]) / 1e6, t1 = double(commit_at_ns[1]) / 1e6,
                   t2 = double(commit_at_ns[2]) / 1e6;
      double const tb = std::chrono::duration<double, std::milli>(b - a).count();
      split[0] += t0;
      split[1] += t1 - t0;
      split[2] += tb - t1;
      split[3] += t2 - tb;
      ++split_pairs;
    }
  }
  if (split_pairs > 0) {
    auto const n = static_cast<double>(split_pairs);
    state.counters["to_start_commit_ms"] = split[0] / n;
    state.counters["to_booking_ms"] = split[1] / n;
    state.counters["booking_to_return_ms"] = split[2] / n;
    state.counters["to_stop_commit_ms"] = split[3] / n;
  }
  state.SetItemsProcessed(state.iterations());
  census_pairs += state.iterations();
  // Where a pair's time goes: the start's and the stop's share, in ms.
  auto const n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = 1000.0 * std::chrono::duration<double>(starts).count() / n;
  state.counters["stop_ms"] = 1000.0 * std::chrono::duration<double>(stops).count() / n;
  // What a pair commits (the server's once-a-second pricing pass included).
  commits_per_pair = static_cast<double>(commits.load() - commits_before) / n;
  state.counters["commits_per_pair"] = commits_per_pair;
  pages_per_pair = static_cast<double>(pages_written(*c.road.db()) - pages_before) / n;
  state.counters["pages_per_pair"] = pages_per_pair;
}

// The hour's turn: TURN_STATIONS pairs under way at once, one thread per
// station, as dozens of sessions start and stop together. The rate is that
// of all threads together (pairs per second of real time).
std::atomic<std::int64_t> turn_commits_before{0};
double turn_commits_per_pair = 0;
void BM_StartStopPairsAtTheHoursTurn(benchmark::State& state) {
  auto& c = cafe();
  auto const& mac = c.turn_macs[static_cast<std::size_t>(state.thread_index())];
  if (state.thread_index() == 0) turn_commits_before = commits.load();
  for (auto _ : state) {
    auto const started = c.road.call("start_session", road::start_args(mac, 600, 600));
    auto const stopped = c.road.call("stop_session", road::stop_args(mac));
    check(started.ok && stopped.ok, "start/stop", started.value.dump() + " " + stopped.value.dump());
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Read after every thread's last pair (the threads meet at the end of
    // the timed loop); what the pricing pass commits meanwhile is counted
    // too, as in the single-station run.
    auto const n = static_cast<double>(state.iterations()) * state.threads();
    turn_commits_per_pair = static_cast<double>(commits.load() - turn_commits_before) / n;
    state.counters["commits_per_pair"] = turn_commits_per_pair;
  }
}

// The two alternated, each timed on its own, so that both rates meet the
// same load of the disk.
void BM_AlternatedRatio(benchmark::State& state) {
  auto& c = cafe();
  std::int64_t i = 0;
  bench_ratio::alternate(
      state, [&] { raw_durable_commit(*c.road.db()); }, [&] { start_stop(c, i++); }, "pairs_per_s");
}

BENCHMARK(BM_RawDurableCommit)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_StartStopPair)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_SameWorkPair)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_AlternatedRatio)->MinTime(4.0)->UseRealTime();
BENCHMARK(BM_StartStopPairsAtTheHoursTurn)->Threads(TURN_STATIONS)->MinTime(4.0)->UseRealTime();

// Prints the rates and their ratio after the usual report.
class RatioReporter : public bench_ratio::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    double const raw = rate("BM_RawDurableCommit");
    double const pairs = rate("BM_StartStopPair");
    double const plain = rate("BM_SameWorkPair");
    if (plain > 0 && pairs > 0) {
      std::printf("pair same-work ratio %.1f %% (goal: 80 %%): start/stop pairs/s %.1f against the same rows in the "
                  "same commits and the same round trips done plainly/s %.1f\n",
                  100.0 * pairs / plain, pairs, plain);
    }
    if (raw > 0 && pairs > 0) {
      std::printf("separate runs: durable single-row commits/s %.0f (the disk's pace), start/stop pairs/s %.1f "
                  "(starts+stops/s %.1f), commits per pair %.2f (floor: 3)\n",
                  raw, pairs, 2 * pairs, commits_per_pair);
      std::printf("pages written to the write-ahead log: %.1f per pair, %.1f per raw commit\n", pages_per_pair,
                  raw_pages_per_commit);
    }
    // Not the goal's reading: the pair's commits that are not synced on
    // their own are flushed by the raw commit after them, at its cost.
    if (alternated_ratio() > 0) {
      std::printf("alternated: ratio per pair %.1f %% (not the goal's reading: its raw commits also flush the "
                  "pairs' unsynced pages)\n",
                  alternated_ratio());
    }
    double const turn = rate("BM_StartStopPairsAtTheHoursTurn");
    if (raw > 0 && turn > 0) {
      std::printf("hour's turn (%d stations at once): start/stop pairs/s %.1f, %.1f %% of the durable commits/s of "
                  "the separate run, commits per pair %.2f\n",
                  TURN_STATIONS, turn, 100.0 * turn / raw, turn_commits_per_pair);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  census().clear();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (std::getenv("VZ_BENCH_CENSUS") && census_pairs > 0) {
    std::printf("statements per start/stop pair (all benchmarks' runs counted, pairs of the pair benchmark only):\n");
    for (auto const& [word, n] : census()) std::printf("  %-48s %.2f\n", word.c_str(), double(n) / double(census_pairs));
    std::printf("statements prepared afresh per pair (at least 0.5):\n");
    for (auto const& [text, n] : fresh_census()) {
      if (double(n) / double(census_pairs) >= 0.5) std::printf("  %.2f  %s\n", double(n) / double(census_pairs), text.c_str());
    }
  }
  benchmark::Shutdown();
  std::fflush(stdout);
  std::error_code ec;
  road::fs::remove_all(bench_dir(), ec);
  // The road's threads are not torn down: the process ends here.
  std::_Exit(0);
}
