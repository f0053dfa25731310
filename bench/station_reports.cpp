// Station reports under load: 200 simulated client PCs ping the station
// server (on the program's own runtime, in a process of its own, with the
// access log writing its day files) once a second; in the report phase each
// also sends a 2,000-entry connection batch (version 3) and a 200-entry
// application-usage batch every 10 s, spread over the ten seconds.
//
// Reported:
//   quiet_ping_p99_ms     the same stations' ping p99 without reports
//   report_ping_p99_ms    ping p99 while the reports flow
//   p99_ratio             report / quiet; goal ≤ 2
//   steady_rows_per_s     rows stored per second during the report phase
//                         (the offered load is 44,000 a second)
//   burst_rows_per_s      every station sends both batches at once: the
//                         rows of that round over the time until the last
//                         one is stored (usage rows in the database, lines in
//                         the open day file)
//   plain_rows_per_s      the same rows written raw in the same run: one
//                         prepared INSERT per usage row in one transaction
//                         per batch, and one append of each batch's lines to
//                         a day file
//   rows_ratio_pct        burst / plain; goal ≥ 50
//
//   bench_station_reports   (VZ_BENCH_REPORT_SECONDS, default 30)

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "support.hpp"
#include "veradazud_access_log_core/store.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

// The benchmark body drives three steps: a phase of pings alone against one forked server, a phase
// with reports and then a burst against a second one, and last the same rows written by this
// process straight to SQLite and a day file. A server hands back only its port, through a pipe, so
// progress is measured from outside by counting database rows and line feeds. The simulated
// stations are coroutines on a shared io_context, while the main thread sleeps and polls atomic
// counters. Those coroutines refer to objects on the main thread's stack, so each step waits for
// its counter to reach zero before it returns.
bench_support::Program const bench_support::PROGRAM{"station reports bench", "station-reports"};

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace al = veradazud_server::models::access_log;
namespace store = veradazud_access_log_core::store;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char const* KEY = "bench-key";
constexpr int STATIONS = 200;
constexpr int CONNECTIONS = 2000;
constexpr int USAGE = 200;
constexpr auto REPORT_EVERY = 10s;
// 200 stations times 2,200 entries make 440,000 rows a round. The braced 64-bit first factor makes
// the whole product 64-bit, and both the burst and the plain run divide this same number by their
// time.
constexpr std::uint64_t ROUND_ROWS = std::uint64_t{STATIONS} * (CONNECTIONS + USAGE);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the samples by value because it sorts them. The index is p times the count, cut to a whole
// number: 10 samples at p = 0.5 give index 5, the sixth smallest. The clamp keeps p = 1 inside the
// vector, and an empty input gives 0, which callers must read as "nothing measured".
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The index fills the last three bytes, so stations stay distinct: station 199 gets
// 02:bd:00:00:00:c7. The masks hold each byte to two hex digits, which keeps the text at 17
// characters, well within the buffer.
std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:bd:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

// ---- the server process ---------------------------------------------------------------

// The station server as the program runs it, with the access log on and its
// day files in `dir`/access. Never returns.
[[noreturn]] void run_server(int port_out, fs::path const& dir) {
  (void)veradazud_server::network::raise_open_file_limit();
  auto* rt = new VeradAzud::Runtime("shell");  // lives until the process is killed
  srv::set_first_contact_delay(std::chrono::hours(1));
  auto const access = dir / "access";
  fs::create_directories(access);
  al::set_log_dir_source([access] { return access; });
  // plain_rows_per_s puts the same address into its entries; change both together, or the two
  // sides no longer write the same rows.
  al::set_config(true, true, true, "203.0.113.5");
  al::init(rt->executor(), rt->blocking().get_executor());
  auto server = srv::Server::new_shared();
  auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  // _exit, unlike exit, runs no exit handlers and flushes no stdio buffers that were copied from
  // the parent by the fork. Leaving also closes the write end of the pipe, so the parent's read
  // comes back short and it sees port 0.
  if (!db || !veradazud_db::schema::create_tables(*(*db)->get_conn())) _exit(2);
  auto app = std::make_shared<veradazud_server::state::AppState>();
  app->db = *db;
  std::uint16_t const port = bench_server::start_on_loopback(server, app, *rt, KEY, true);
  (void)!write(port_out, &port, sizeof port);
  // pause returns after a handled signal, hence the loop. The process ends by the SIGKILL of its
  // parent's destructor or of the parent-death signal.
  for (;;) pause();
}

// Owns one forked server: the constructor returns once the child has reported its port, and the
// destructor kills and reaps it. The constructor must run while this process has no other threads,
// since a fork copies only the calling thread and a lock held by another would stay locked in the
// child.
struct ServerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  fs::path dir;

  explicit ServerProcess(fs::path d) : dir(std::move(d)) {
    fs::create_directories(dir);
    int fds[2];
    check(pipe(fds) == 0, "pipe");
    pid = fork();
    if (pid == 0) {
      // Ends with the bench, however the bench ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      // run_server never returns, so the child cannot fall through into the parent's half of this
      // constructor.
      run_server(fds[1], dir);
    }
    // The parent has to give up its own write end first. While any copy of it is open, the read
    // below would block for good if the child died without writing, instead of reporting end of
    // file.
    close(fds[1]);
    if (read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
    close(fds[0]);
    check(port != 0, "start the server process");
  }
  ~ServerProcess() {
    kill(pid, SIGKILL);
    // Reaps the child, so that no zombie is left and the server is surely gone before the next
    // step is timed.
    waitpid(pid, nullptr, 0);
  }
};

// ---- what is stored, read from outside --------------------------------------------------

// Usage rows in the server's database and lines in its open day file.
class StoredRows {
 public:
  // The day file's path is fixed here, once, and the server writes below the same "access"
  // directory. One object serves both the report phase and the burst, so its offset and line count
  // carry over from one to the other.
  explicit StoredRows(fs::path const& dir)
      : db_path_((dir / "veradazud.db").string()), day_file_(store::plain_path(dir / "access", store::today_key())) {}
  // Opens a new read-only connection for each call, so it sees only what the server has committed.
  // A failed open, prepare or step leaves the count at 0.
  std::uint64_t usage() {
    sqlite3* db = nullptr;
    std::uint64_t n = 0;
    if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      // The server is writing to the same file, so a locked database is retried for up to five
      // seconds before the query gives up.
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM app_usage", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
      sqlite3_finalize(st);
    }
    // SQLite wants the handle closed even when opening failed; closing or finalizing a null
    // pointer does nothing.
    sqlite3_close(db);
    return n;
  }
  // Counts the line feeds appended since the last call.
  std::uint64_t lines() {
    std::ifstream in(day_file_, std::ios::binary);
    // Until the server has created the file there is nothing to add, so the count so far stands.
    if (!in) return lines_;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> buf(std::size_t{1} << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      // The last read of a file is normally short and sets the stream's fail state, yet its bytes
      // still count, so gcount is used rather than the buffer size. A line caught half written
      // moves the offset on but is counted only when its line feed turns up in a later call.
      auto const n = in.gcount();
      lines_ += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + n, '\n'));
      offset_ += static_cast<std::uint64_t>(n);
    }
    return lines_;
  }
  std::uint64_t total() { return usage() + lines(); }

 private:
  std::string db_path_;
  fs::path day_file_;
  std::uint64_t offset_ = 0;
  std::uint64_t lines_ = 0;
};

// ---- the reports ------------------------------------------------------------------------

veradazud_types::types::access_log::AccessConnectionBatchV3 connection_batch(int station, std::int64_t now) {
  veradazud_types::types::access_log::AccessConnectionBatchV3 b;
  b.session_id = "";
  b.mac_address = mac_of(station);
  b.local_ip = "192.168.1." + std::to_string(10 + station % 240);
  b.generated_at = now;
  b.entries.reserve(CONNECTIONS);
  for (int i = 0; i < CONNECTIONS; ++i) {
    veradazud_types::types::access_log::AccessConnectionEntryV3 e;
    // Whole-number division spreads the entries over the last ten seconds, oldest first: entry 0
    // lies at now - 10, entries 1 to 200 at now - 9, and entries 1801 to 1999 at now.
    e.observed_at = now - (CONNECTIONS - i) / 200;
    e.protocol = i % 7 == 0 ? "UDP" : "TCP";
    e.remote_ip = "93.184." + std::to_string(i % 251) + "." + std::to_string((i * 7) % 253);
    e.remote_port = static_cast<std::uint16_t>(i % 5 == 0 ? 80 : 443);
    // The sum stays within 49152 to 65151, so the cast to 16 bits never cuts anything off.
    e.local_port = static_cast<std::uint16_t>(49152 + (station * 37 + i) % 16000);
    e.domain = "site-" + std::to_string(i % 300) + ".example.com";
    e.process = i % 3 == 0 ? "game.exe" : "browser.exe";
    b.entries.push_back(std::move(e));
  }
  return b;
}

// Entry i always names the same program, whatever the station, so all batches share 200 programs;
// plain_rows_per_s prepares its apps table to match. The used time runs from 0 to 9 and so never
// exceeds the run time of 10.
cs::AppUsageBatchPayload usage_batch(int station, std::int64_t now) {
  cs::AppUsageBatchPayload b;
  b.kind = cs::AppUsageBatchKind::Delta;
  b.session_id = "";
  b.mac_address = mac_of(station);
  b.generated_at = now;
  b.entries.reserve(USAGE);
  for (int i = 0; i < USAGE; ++i) {
    cs::AppUsageEntryPayload e;
    e.app_name = "Program " + std::to_string(i);
    e.app_exec = "C:\\Programs\\p" + std::to_string(i) + "\\run.exe";
    e.app_title = "Program " + std::to_string(i) + " main window";
    e.run_time = 10;
    e.used_time = static_cast<std::uint64_t>(i % 10);
    e.start_time = now - 10;
    e.end_time = now;
    e.is_unknown = i % 11 == 0;
    b.entries.push_back(std::move(e));
  }
  return b;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Both batches of one station, the usage batch first; false when either
// failed.
asio::awaitable<bool> send_reports(std::shared_ptr<fake_station::FakeStation> st, int i) {
  // Taken once, so that both batches carry the same time even if the first answer is slow.
  auto const now = unix_now();
  // Each awaited operation is a named local first: g++ 12 mishandles
  // temporaries inside a co_await expression.
  srv::Command usage_cmd{cmd::AppUsageBatch{usage_batch(i, now)}};
  auto usage_sent = st->request(std::move(usage_cmd), 60s);
  auto usage = co_await std::move(usage_sent);
  // Built only after the usage answer has arrived, and sent even when that answer was a failure;
  // the result is judged at the end, where each answer is tested before it is dereferenced.
  srv::Command conns_cmd{cmd::AccessConnectionBatchV3{connection_batch(i, now)}};
  auto conns_sent = st->request(std::move(conns_cmd), 60s);
  auto conns = co_await std::move(conns_sent);
  co_return usage && srv::response_ok(*usage) && conns && srv::response_ok(*conns);
}

// ---- the stations -----------------------------------------------------------------------

struct Phase {
  // Guards only the vector of pings; the counters are atomic and need no lock.
  std::mutex m;
  std::vector<std::pair<Clock::time_point, double>> pings;  // completion, round trip
  std::atomic<int> failures{0};
  std::atomic<int> report_failures{0};
  // Coroutines still to finish. It is set to the full number before any is spawned, so the waiting
  // thread cannot see a zero too early.
  std::atomic<int> running{0};
};

// The order of the members matters: io comes first and is therefore destroyed last, after the
// stations and threads that use it. The guard keeps run() from returning while there is no work
// yet, as the threads start before the first coroutine is spawned.
struct Stations {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<fake_station::FakeStation>> list;

  explicit Stations(std::uint16_t port) {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    asio::ip::tcp::endpoint const ep(asio::ip::make_address("127.0.0.1"), port);
    // Sized before the coroutines start, so that each writes its own slot without a lock and the
    // vector never reallocates under them.
    list.resize(STATIONS);
    std::atomic<int> pending{STATIONS}, failures{0};
    for (int i = 0; i < STATIONS; ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            fake_station::StationOptions o;
            o.key = KEY;
            o.mac = mac_of(i);
            o.hostname = "bench-" + std::to_string(i);
            auto connecting = fake_station::FakeStation::connect(io.get_executor(), ep, o);
            auto st = co_await std::move(connecting);
            bool bound = false;
            if (st) {
              auto pinging = (*st)->ping(30s);
              auto first = co_await std::move(pinging);
              bound = first && srv::response_ok(*first);
            }
            if (bound)
              list[static_cast<std::size_t>(i)] = *st;
            else
              ++failures;
            // Has to stay the last step: the coroutine holds references to the constructor's
            // locals, and the constructor may return as soon as this count reaches zero.
            --pending;
          },
          asio::detached);
    }
    while (pending.load() > 0) std::this_thread::sleep_for(10ms);
    check(failures.load() == 0, "connect the stations", std::to_string(failures.load()) + " failed");
  }
  ~Stations() {
    for (auto& s : list) s->close();
    // The threads are still running here, which gives the closing connections a moment to finish
    // before io.stop() cuts off whatever is left.
    std::this_thread::sleep_for(200ms);
    guard.reset();
    io.stop();
    // A std::thread destroyed while still joinable ends the program, so each one is joined here.
    for (auto& t : threads) t.join();
  }
};

// Counts a coroutine out by whichever way it leaves. It is declared first in the coroutine and so
// destroyed after the timer, which makes the decrement its last touch of the Phase; run_phase may
// destroy that object right afterwards.
struct Done {
  Phase& ph;
  ~Done() { --ph.running; }
};

asio::awaitable<void> pinger(asio::io_context& io, std::shared_ptr<fake_station::FakeStation> st, int i, Phase& ph,
                             Clock::time_point start, Clock::time_point end) {
  Done done{ph};
  asio::steady_timer t(io);
  // Spread over the second, as real stations are.
  t.expires_at(start + std::chrono::microseconds((i * 7919) % 1000000));
  co_await t.async_wait(asio::use_awaitable);
  // Later pings are set from the planned time and not from the last answer, so the rate does not
  // sag when the server is slow. After a round trip of 1.4 s the next expiry is already past and
  // the ping goes out at once.
  auto next = t.expiry();
  while (Clock::now() < end) {
    auto const a = Clock::now();
    auto pinging = st->ping(5s);
    auto r = co_await std::move(pinging);
    auto const b = Clock::now();
    if (r && srv::response_ok(*r)) {
      std::lock_guard lk(ph.m);
      ph.pings.emplace_back(b, ms(b - a));
    } else {
      ++ph.failures;
    }
    next += 1s;
    t.expires_at(next);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// Station i starts i * 50 ms into the ten seconds, so station 199 starts at 9.95 s. The loop tests
// the planned time, not the clock: in a 30-second phase each station sends exactly three times,
// even if answers come late. After its last send it still waits for the next slot, so run_phase
// can return up to about ten seconds after the end.
asio::awaitable<void> reporter(asio::io_context& io, std::shared_ptr<fake_station::FakeStation> st, int i, Phase& ph,
                               Clock::time_point start, Clock::time_point end) {
  Done done{ph};
  asio::steady_timer t(io);
  // Spread over the ten seconds.
  t.expires_at(start + std::chrono::milliseconds((i * 10000) / STATIONS));
  co_await t.async_wait(asio::use_awaitable);
  auto next = t.expiry();
  while (next < end) {
    auto sending = send_reports(st, i);
    if (!co_await std::move(sending)) ++ph.report_failures;
    next += REPORT_EVERY;
    t.expires_at(next);
    co_await t.async_wait(asio::use_awaitable);
  }
}

struct PhaseResult {
  double p50 = 0, p99 = 0;
  std::size_t pings = 0;
  int failures = 0, report_failures = 0;
  std::uint64_t rows_in_window = 0;
  double window_s = 0;
};

// The stations ping for `seconds` (and report, when asked); pings counted
// from the second second to one second before the end.
PhaseResult run_phase(Stations& s, StoredRows& rows, int seconds, bool reports) {
  Phase ph;
  auto const start = Clock::now() + 1s;
  auto const end = start + std::chrono::seconds(seconds);
  ph.running = reports ? 2 * STATIONS : STATIONS;
  for (int i = 0; i < STATIONS; ++i) {
    auto const& st = s.list[static_cast<std::size_t>(i)];
    asio::co_spawn(s.io, pinger(s.io, st, i, ph, start, end), asio::detached);
    if (reports) asio::co_spawn(s.io, reporter(s.io, st, i, ph, start, end), asio::detached);
  }
  std::this_thread::sleep_until(start + 1s);
  auto const w0 = Clock::now();
  auto const r0 = rows.total();
  std::this_thread::sleep_until(end - 1s);
  auto const w1 = Clock::now();
  auto const r1 = rows.total();
  while (ph.running.load() > 0) std::this_thread::sleep_for(10ms);
  PhaseResult r;
  std::vector<double> rtt;
  // Read without the mutex, which is sound only because the loop above has seen every pinger and
  // reporter leave. A ping belongs to the window by the time of its answer, not of its sending.
  for (auto const& [at, v] : ph.pings)
    if (at >= w0 && at < w1) rtt.push_back(v);
  r.pings = rtt.size();
  r.p50 = pct(rtt, 0.5);
  r.p99 = pct(rtt, 0.99);
  r.failures = ph.failures.load();
  r.report_failures = ph.report_failures.load();
  r.rows_in_window = r1 - r0;
  r.window_s = secs(w1 - w0);
  return r;
}

// Every station sends both batches at once; the rows of that round over the
// time until the last of them is stored.
double burst_rows_per_s(Stations& s, StoredRows& rows, int& failures) {
  // Rows arriving late from the phase before would count towards this round. run_phase therefore
  // returns only after its reporters have had their last answers.
  auto const before = rows.total();
  std::atomic<int> pending{STATIONS}, failed{0};
  auto const a = Clock::now();
  for (int i = 0; i < STATIONS; ++i) {
    asio::co_spawn(
        s.io,
        [&, i]() -> asio::awaitable<void> {
          auto sending = send_reports(s.list[static_cast<std::size_t>(i)], i);
          if (!co_await std::move(sending)) ++failed;
          --pending;
        },
        asio::detached);
  }
  // Ends the polling if rows go missing. The loop watches stored rows rather than answers, because
  // the figure is about storage; each pass costs one count query and a read of the new lines on
  // top of the 5 ms sleep.
  auto const limit = a + 120s;
  while (rows.total() < before + ROUND_ROWS && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  auto const b = Clock::now();
  while (pending.load() > 0) std::this_thread::sleep_for(10ms);
  // Read only after all senders are done, since they hold references to these locals. The clock
  // was stopped before that wait, so a late answer does not lower the rate.
  failures = failed.load();
  check(rows.total() >= before + ROUND_ROWS, "the burst's rows stored",
        std::to_string(rows.total() - before) + " of " + std::to_string(ROUND_ROWS));
  return static_cast<double>(ROUND_ROWS) / secs(b - a);
}

// ---- the floor: the same rows written raw ---------------------------------------------------

double plain_rows_per_s(fs::path const& dir) {
  fs::create_directories(dir / "access");
  auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  check(bool(opened), "open the plain database");
  {
    auto g = (*opened)->get_conn();
    check(bool(veradazud_db::schema::create_tables(*g)), "schema");
    // One row for each program id that the timed inserts refer to, from app-0 to app-199.
    for (int i = 0; i < USAGE; ++i)
      check(bool(g->exec("INSERT INTO apps (id, app_name, app_exec, app_title) VALUES (?1, ?2, ?3, ?4)",
                         "app-" + std::to_string(i), "Program " + std::to_string(i), "run.exe", "window")),
            "apps");
  }
  auto const now = unix_now();
  // The rows as they reach the store: built before the clock starts.
  std::vector<cs::AppUsageBatchPayload> usage;
  std::vector<std::vector<veradazud_access_log_core::line::Entry>> lines;
  for (int i = 0; i < STATIONS; ++i) {
    usage.push_back(usage_batch(i, now));
    auto const b = connection_batch(i, now);
    std::vector<veradazud_access_log_core::line::Entry> es;
    es.reserve(b.entries.size());
    for (auto const& e : b.entries) {
      veradazud_access_log_core::line::Entry x;
      x.timestamp = e.observed_at;
      x.kind = veradazud_access_log_core::line::EventKind::Connection;
      x.local_ip = b.local_ip;
      x.mac = b.mac_address;
      x.hostname = "bench-" + std::to_string(i);
      x.public_ip = "203.0.113.5";
      x.remote_ip = e.remote_ip;
      x.remote_port = e.remote_port;
      x.local_port = e.local_port;
      x.protocol = e.protocol;
      x.domain = e.domain;
      x.process = e.process;
      es.push_back(std::move(x));
    }
    lines.push_back(std::move(es));
  }
  store::DayWriter writer(dir / "access");
  // The connection and the day writer are opened before the clock starts, so the timed part holds
  // the transactions and appends but not the opening.
  auto g = (*opened)->get_conn();
  auto const a = Clock::now();
  // One pass per station: 200 inserts and a commit, then its 2,000 lines in a single append. k
  // follows the entries' order, so entry 5 refers to app-5.
  for (int i = 0; i < STATIONS; ++i) {
    auto tx = veradazud_db::Transaction::begin(*g);
    check(bool(tx), "begin");
    int k = 0;
    for (auto const& e : usage[static_cast<std::size_t>(i)].entries) {
      check(bool(g->exec_cached("INSERT INTO app_usage (session_id, member_id, mac_address, app_id, run_time, "
                                "used_time, start_time, end_time, is_unknown) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                "?8, ?9)",
                                std::string(), std::optional<std::string>{}, mac_of(i), "app-" + std::to_string(k++),
                                static_cast<std::int64_t>(e.run_time), static_cast<std::int64_t>(e.used_time),
                                e.start_time, e.end_time, e.is_unknown ? 1 : 0)),
            "plain insert");
    }
    check(bool(tx->commit()), "commit");
    check(bool(writer.write(lines[static_cast<std::size_t>(i)])), "plain day file append");
  }
  auto const b = Clock::now();
  writer.close();
  return static_cast<double>(ROUND_ROWS) / secs(b - a);
}

void BM_StationReports(benchmark::State& state) {
  int const seconds =
      std::getenv("VZ_BENCH_REPORT_SECONDS") ? std::atoi(std::getenv("VZ_BENCH_REPORT_SECONDS")) : 30;
  (void)veradazud_server::network::raise_open_file_limit();
  auto const& root = bench_support::bench_dir();
  // Files of an earlier run would add their rows to the counts, so everything starts from an empty
  // directory.
  fs::remove_all(root);
  for (auto _ : state) {
    PhaseResult quiet, loud;
    double burst = 0;
    int burst_failures = 0;
    {
      // The servers are forked before this process starts a thread of its own.
      ServerProcess quiet_server(root / "quiet");
      // Forked now, although it is used only after the quiet phase, because by then this process
      // would have threads. It idles until then, as the quiet server does afterwards.
      ServerProcess report_server(root / "reports");
      {
        // The inner block ends these stations before the next ones connect, so the two phases
        // never load the machine together.
        Stations s(quiet_server.port);
        StoredRows rows(quiet_server.dir);
        quiet = run_phase(s, rows, seconds, false);
      }
      // Declared after the servers and so destroyed before them: the stations close their
      // connections while their server still lives.
      Stations s(report_server.port);
      StoredRows rows(report_server.dir);
      loud = run_phase(s, rows, seconds, true);
      burst = burst_rows_per_s(s, rows, burst_failures);
    }
    // Runs once both servers are dead, so nothing of theirs competes with the raw writes.
    double const plain = plain_rows_per_s(root / "plain");
    state.counters["quiet_ping_p50_ms"] = quiet.p50;
    state.counters["quiet_ping_p99_ms"] = quiet.p99;
    state.counters["report_ping_p50_ms"] = loud.p50;
    state.counters["report_ping_p99_ms"] = loud.p99;
    state.counters["p99_ratio"] = quiet.p99 > 0 ? loud.p99 / quiet.p99 : 0;
    state.counters["pings_measured"] = static_cast<double>(quiet.pings + loud.pings);
    // One sum for all kinds of failure. A station whose usage and connection batch both fail
    // counts once, as send_reports gives a single result for the pair.
    state.counters["failures"] = quiet.failures + loud.failures + loud.report_failures + burst_failures;
    state.counters["steady_rows_per_s"] = static_cast<double>(loud.rows_in_window) / loud.window_s;
    state.counters["burst_rows_per_s"] = burst;
    state.counters["plain_rows_per_s"] = plain;
    // A burst of 300,000 rows a second beside 500,000 written raw gives 60, which meets the goal
    // of 50.
    state.counters["rows_ratio_pct"] = 100.0 * burst / plain;
    std::printf("station reports at %d stations: p99 ratio %.2f× (goal ≤ 2×), stored rows %.0f%% of plain (goal ≥ 50%%)\n",
                STATIONS, quiet.p99 > 0 ? loud.p99 / quiet.p99 : 0.0, 100.0 * burst / plain);
  }
  std::error_code ec;
  // The overload with an error code does not throw when something cannot be deleted, so the
  // measured figures survive a failed cleanup.
  fs::remove_all(root, ec);
}

}  // namespace

// One iteration only, because the directory is emptied before the loop and a second pass would
// meet the first one's files. Real time is what counts here: the main thread mostly sleeps while
// other threads and processes do the work.
BENCHMARK(BM_StationReports)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The exit code tells only whether the arguments were understood; a missed goal shows in the
// printed line and the counters and still ends with 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
