// Station server under load: N simulated client PCs on loopback, each on
// authenticated frames and pinging once a second for a bounded time.
//
// The server runs in this process on one worker thread; the stations run in
// a child process, so the server's CPU time and resident memory are its own.
// Reported per station count:
//   connect_to_bound_ms_p50/p99  connect until the first reply (station bound)
//   ping_rtt_ms_p50/p99          round trip of the steady pings
//   server_cores_per_1000        server CPU seconds per wall second, per 1,000 stations
//   server_rss_kib_per_station   growth of the server's resident memory / N
//   rebind_all_ms                all stations drop and reconnect at once: until all are bound again
// Goals: 2,000 stations within one core of server CPU; ping p99 under 20 ms.
//
//   bench_stations [--benchmark_filter=...]   (VZ_BENCH_PING_SECONDS, default 10)

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/models/server/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char const* KEY = "bench-key";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void raise_nofile() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

// ---- the station side (child process) -------------------------------------------

struct Shared {
  std::mutex m;
  std::vector<double> bound_ms, rtt_ms;
  std::atomic<int> bound{0}, failures{0};
  // Station tasks of the current phase still running.
  std::atomic<int> running{0};
};

// Counts a phase task down when it ends, however it ends.
struct Done {
  Shared& sh;
  ~Done() { --sh.running; }
};

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:be:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

asio::awaitable<std::shared_ptr<fake_station::FakeStation>> connect_and_bind(asio::io_context& io,
                                                                              asio::ip::tcp::endpoint ep, int i,
                                                                              Shared& sh) {
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = mac_of(i);
  o.hostname = "bench-" + std::to_string(i);
  auto const t0 = Clock::now();
  auto st = co_await fake_station::FakeStation::connect(io.get_executor(), ep, o);
  if (!st) {
    ++sh.failures;
    co_return nullptr;
  }
  auto r = co_await (*st)->ping(10s);
  if (!r || !veradazud_server::models::server::response_ok(*r)) {
    ++sh.failures;
    co_return nullptr;
  }
  {
    std::lock_guard lk(sh.m);
    sh.bound_ms.push_back(ms(Clock::now() - t0));
  }
  ++sh.bound;
  co_return *st;
}

asio::awaitable<void> station_life(asio::io_context& io, asio::ip::tcp::endpoint ep, int i, Shared& sh,
                                   Clock::time_point ping_start, Clock::time_point ping_end,
                                   std::shared_ptr<std::shared_ptr<fake_station::FakeStation>> keep) {
  Done done{sh};
  auto st = co_await connect_and_bind(io, ep, i, sh);
  if (!st) co_return;
  *keep = st;
  asio::steady_timer t(io);
  // Spread the stations over the second.
  t.expires_at(ping_start + std::chrono::microseconds((i * 7919) % 1000000));
  co_await t.async_wait(asio::use_awaitable);
  auto next = t.expiry();
  while (Clock::now() < ping_end) {
    auto const t0 = Clock::now();
    auto r = co_await st->ping(5s);
    if (r && veradazud_server::models::server::response_ok(*r)) {
      std::lock_guard lk(sh.m);
      sh.rtt_ms.push_back(ms(Clock::now() - t0));
    } else {
      ++sh.failures;
    }
    next += 1s;
    t.expires_at(next);
    co_await t.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> rebind(asio::io_context& io, asio::ip::tcp::endpoint ep, int i, Shared& sh,
                             std::shared_ptr<std::shared_ptr<fake_station::FakeStation>> keep) {
  Done done{sh};
  auto st = co_await connect_and_bind(io, ep, i, sh);
  *keep = st;
}

void wait_phase(Shared& sh) {
  while (sh.running.load() > 0) std::this_thread::sleep_for(10ms);
}

// Writes one line of results to `out`.
void run_stations(std::uint16_t port, int n, int ping_seconds, int out) {
  raise_nofile();
  asio::io_context io;
  asio::ip::tcp::endpoint const ep(asio::ip::make_address("127.0.0.1"), port);
  Shared sh;
  std::vector<std::shared_ptr<std::shared_ptr<fake_station::FakeStation>>> keep;
  for (int i = 0; i < n; ++i) keep.push_back(std::make_shared<std::shared_ptr<fake_station::FakeStation>>());
  auto const ping_start = Clock::now() + 5s;
  auto const ping_end = ping_start + std::chrono::seconds(ping_seconds);
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  sh.running = n;
  for (int i = 0; i < n; ++i) asio::co_spawn(io, station_life(io, ep, i, sh, ping_start, ping_end, keep[i]), asio::detached);
  wait_phase(sh);
  auto const bound_p50 = pct(sh.bound_ms, 0.5), bound_p99 = pct(sh.bound_ms, 0.99);
  auto const rtt_p50 = pct(sh.rtt_ms, 0.5), rtt_p99 = pct(sh.rtt_ms, 0.99);
  auto const first_bound = sh.bound.load();
  // All drop at once and reconnect at once.
  for (auto& k : keep)
    if (*k) (*k)->close();
  std::this_thread::sleep_for(1s);
  for (auto& k : keep) k->reset();
  sh.bound = 0;
  sh.running = n;
  auto const t0 = Clock::now();
  for (int i = 0; i < n; ++i) asio::co_spawn(io, rebind(io, ep, i, sh, keep[i]), asio::detached);
  wait_phase(sh);
  auto const rebind_ms = ms(Clock::now() - t0);
  for (auto& k : keep)
    if (*k) (*k)->close();
  std::this_thread::sleep_for(200ms);
  for (auto& k : keep) k->reset();
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  char line[512];
  std::snprintf(line, sizeof line, "%d %d %d %.3f %.3f %.3f %.3f %.3f %zu\n", first_bound, sh.bound.load(),
                sh.failures.load(), bound_p50, bound_p99, rtt_p50, rtt_p99, rebind_ms, sh.rtt_ms.size());
  (void)!write(out, line, std::strlen(line));
}

// ---- the server side -------------------------------------------------------------

void BM_Stations(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  int const ping_seconds = std::getenv("VZ_BENCH_PING_SECONDS") ? std::atoi(std::getenv("VZ_BENCH_PING_SECONDS")) : 10;
  raise_nofile();
  for (auto _ : state) {
    asio::io_context io;
    auto server = srv::Server::new_shared();
    // The real dispatcher answers the pings: it needs the application state
    // with a database.
    char tmpl[] = "/tmp/vz-bench-stations-XXXXXX";
    std::filesystem::path const dir = ::mkdtemp(tmpl);
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    if (!db || !veradazud_db::schema::create_tables(*(*db)->get_conn())) {
      state.SkipWithError("database setup failed");
      return;
    }
    auto app = std::make_shared<veradazud_server::state::AppState>();
    app->db = *db;
    {
      auto g = server->lock_blocking();
      g->app_state = app;
      g->listen_host = "127.0.0.1";
      g->settings = [] {
        srv::ServerSettings s;
        s.network.tcp_port = 0;
        s.network.connection_key = KEY;
        s.network.require_authenticated_frames = true;
        return s;
      };
    }
    auto guard = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });  // the server's one core
    (void)asio::co_spawn(io, srv::start_server_socket(server, io.get_executor()), asio::use_future).get();
    std::uint16_t port = 0;
    while (port == 0) {
      std::this_thread::sleep_for(5ms);
      port = server->lock_blocking()->bound_port;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    long const rss0 = rss_kib();
    pid_t const child = fork();
    if (child == 0) {
      close(fds[0]);
      run_stations(port, n, ping_seconds, fds[1]);
      _exit(0);
    }
    close(fds[1]);
    // Sample the server's CPU over the steady ping phase (after the connect
    // burst) and its memory at its end.
    std::this_thread::sleep_for(5s + 1s);
    double const cpu0 = cpu_seconds();
    auto const w0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(std::max(1, ping_seconds - 2)));
    double const cores = (cpu_seconds() - cpu0) / std::chrono::duration<double>(Clock::now() - w0).count();
    long const rss1 = rss_kib();
    std::string text;
    char buf[512];
    ssize_t k;
    while ((k = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(k));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    int bound = 0, rebound = 0, failures = 0;
    double b50 = 0, b99 = 0, r50 = 0, r99 = 0, rebind = 0;
    std::size_t samples = 0;
    std::sscanf(text.c_str(), "%d %d %d %lf %lf %lf %lf %lf %zu", &bound, &rebound, &failures, &b50, &b99, &r50, &r99,
                &rebind, &samples);
    state.counters["stations_bound"] = bound;
    state.counters["stations_rebound"] = rebound;
    state.counters["failures"] = failures;
    state.counters["ping_samples"] = static_cast<double>(samples);
    state.counters["connect_to_bound_ms_p50"] = b50;
    state.counters["connect_to_bound_ms_p99"] = b99;
    state.counters["ping_rtt_ms_p50"] = r50;
    state.counters["ping_rtt_ms_p99"] = r99;
    state.counters["server_cores_per_1000"] = cores / (n / 1000.0);
    state.counters["server_rss_kib_per_station"] = static_cast<double>(rss1 - rss0) / n;
    state.counters["rebind_all_ms"] = rebind;
    srv::stop(server);
    std::this_thread::sleep_for(200ms);
    guard.reset();
    io.stop();
    worker.join();
    server->lock_blocking()->app_state.reset();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace

BENCHMARK(BM_Stations)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
