// bench/station_login: a crowd of members logging in at once while the rest
// of the room keeps pinging, against the station server as the program runs
// it (its own runtime, in a process of its own, on a database file holding
// the members with their Argon2id password hashes).
//
// One run, in this order:
//   1. 500 pinger stations ping once a second for the quiet phase: their
//      round trips without the storm;
//   2. rounds of a storm: 200 other stations each send their member's typed
//      login at the same instant (and log out again, untimed, before the
//      next round); after each round the server process checks
//      the same 200 passwords against the same stored hashes on the same
//      verification pool, all at once (the raw rate). The pingers keep
//      pinging throughout.
//
// Reported:
//   logins_per_s, raw_verify_per_s, login_pct_of_raw  (goal: at least 80 %)
//   quiet_ping_p99_ms, storm_ping_p99_ms, p99_ratio   (goal: at most 2x)
//   raw_check_ping_p99_ms (the pingers' p99 while the raw check alone loads the pool)
//   login_failures, ping_failures
//
//   bench_station_login   (VZ_BENCH_QUIET_SECONDS default 8, VZ_BENCH_ROUNDS default 5)

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "support.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"

bench_support::Program const bench_support::PROGRAM{"station login bench", "station-login"};

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char const* KEY = "bench-key";
constexpr int LOGINS = 200;
constexpr int PINGERS = 500;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string username(int i) { return "member" + std::to_string(i); }
std::string password(int i) { return "pw-" + std::to_string(i) + "-secret"; }

int env_int(char const* name, int fallback) {
  char const* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

// The members, each with an hour of time, in a new file.
void make_members(std::filesystem::path const& file) {
  auto db = veradazud_db::DbConn::open(file.string());
  bench_support::check(bool(db), "open");
  auto c = (*db)->get_conn();
  bench_support::check(bool(veradazud_db::schema::create_tables(*c)), "schema");
  for (int i = 0; i < LOGINS; ++i) {
    veradazud_types::types::general::Member m;
    m.username = username(i);
    m.plain_password = password(i);
    m.can_login = true;
    m.active = true;
    auto id = veradazud_db::members::queries::add_member(*c, m);
    bench_support::check(bool(id), "add member", id ? "" : id.error());
    auto granted = veradazud_db::members::membership_service::grant_manual_time(
        *c, *id, 60, std::nullopt, veradazud_types::types::general::MembershipDeviceScope::Client, std::nullopt,
        std::nullopt);
    bench_support::check(bool(granted), "grant time");
  }
}

// ---- the server process ------------------------------------------------------------

// The station server as the program runs it. On each byte read from
// `control` it checks the members' passwords against their stored hashes,
// all at once on the login's verification pool, and writes the seconds that
// took. Never returns.
[[noreturn]] void run_server(std::filesystem::path const& file, int port_out, int control, int answer) {
  (void)veradazud_server::network::raise_open_file_limit();
  auto* rt = new VeradAzud::Runtime("shell");  // lives until the process is killed
  auto server = srv::Server::new_shared();
  auto db = veradazud_db::DbConn::open(file.string());
  if (!db) _exit(2);
  auto app = std::make_shared<veradazud_server::state::AppState>();
  app->db = *db;
  std::vector<std::string> hashes;
  {
    auto c = (*db)->get_conn();
    for (int i = 0; i < LOGINS; ++i) {
      auto h = c->query_text("SELECT password_hash FROM members WHERE username = ?1", username(i));
      if (!h || !*h) _exit(3);
      hashes.push_back(**h);
    }
  }
  std::uint16_t const port = bench_server::start_on_loopback(server, app, *rt, KEY, true);
  (void)!write(port_out, &port, sizeof port);
  for (char c; read(control, &c, 1) == 1;) {
    std::atomic<int> left{LOGINS};
    std::atomic<int> wrong{0};
    std::mutex m;
    std::condition_variable done;
    auto const t0 = Clock::now();
    for (int i = 0; i < LOGINS; ++i) {
      asio::post(srv::password_verify_pool(), [&, i] {
        auto ok = veradazud_db::cashiers::queries::verify_password(hashes[static_cast<std::size_t>(i)], password(i));
        if (!ok || !*ok) ++wrong;
        if (--left == 0) {
          std::lock_guard lk(m);
          done.notify_one();
        }
      });
    }
    {
      std::unique_lock lk(m);
      done.wait(lk, [&] { return left.load() == 0; });
    }
    double const took = wrong.load() == 0 ? secs(Clock::now() - t0) : -1.0;
    (void)!write(answer, &took, sizeof took);
  }
  _exit(0);
}

// ---- the stations (this process) ------------------------------------------------

struct Pings {
  std::mutex m;
  std::vector<std::pair<Clock::time_point, double>> done;  // completion, round trip
  std::atomic<int> failures{0};
  std::atomic<int> running{0};
};

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:b1:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

asio::awaitable<std::shared_ptr<fake_station::FakeStation>> connect_station(asio::io_context& io,
                                                                           asio::ip::tcp::endpoint ep, int i) {
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = mac_of(i);
  o.hostname = "bench-" + std::to_string(i);
  auto connecting = fake_station::FakeStation::connect(io.get_executor(), ep, o);
  auto conn = co_await std::move(connecting);
  if (!conn) co_return nullptr;
  cs::PingInfo idle;
  idle.session_info.status = cs::ClientStatus::Idle;
  auto ping = (*conn)->ping_with(idle, 30s);
  auto first = co_await std::move(ping);
  if (!first || !srv::response_ok(*first)) co_return nullptr;
  co_return *conn;
}

asio::awaitable<void> pinger(asio::io_context& io, std::shared_ptr<fake_station::FakeStation> st, int i, Pings& p,
                             Clock::time_point start, std::atomic<bool> const& stop) {
  struct Done {
    Pings& p;
    ~Done() { --p.running; }
  } done{p};
  asio::steady_timer t(io);
  // Spread over the second, as real stations are.
  t.expires_at(start + std::chrono::microseconds((i * 7919) % 1000000));
  co_await t.async_wait(asio::use_awaitable);
  auto next = t.expiry();
  cs::PingInfo idle;
  idle.session_info.status = cs::ClientStatus::Idle;
  while (!stop.load()) {
    auto const a = Clock::now();
    auto ping = st->ping_with(idle, 10s);
    auto r = co_await std::move(ping);
    auto const b = Clock::now();
    if (r && srv::response_ok(*r)) {
      std::lock_guard lk(p.m);
      p.done.emplace_back(b, ms(b - a));
    } else {
      ++p.failures;
    }
    next += 1s;
    t.expires_at(next);
    co_await t.async_wait(asio::use_awaitable);
  }
}

struct Round {
  Clock::time_point start, end;
  int ok = 0, failed = 0;
};

struct Storm {
  std::mutex m;
  Round r;
  std::atomic<int> left{0};
  std::promise<void> all;
};

asio::awaitable<void> login_one(std::shared_ptr<fake_station::FakeStation> st, int i, std::shared_ptr<Storm> s) {
  // Built before the await: g++ 12 mishandles temporaries inside one.
  srv::Command login{cs::command::UserLogin{cs::UserLoginData{username(i), password(i)}}};
  auto call = st->request(std::move(login), 60s);
  auto answer = co_await std::move(call);
  bool const ok = answer && srv::response_ok(*answer);
  {
    std::lock_guard lk(s->m);
    (ok ? s->r.ok : s->r.failed) += 1;
    if (!ok && s->r.failed == 1) {
      std::fprintf(stderr, "station login bench: a login failed: %s\n",
                   answer ? std::string(srv::response_message(*answer)).c_str() : answer.error().c_str());
    }
    s->r.end = std::max(s->r.end, Clock::now());
  }
  if (--s->left == 0) s->all.set_value();
}

// The members leave their stations again (untimed), so that the next round
// logs them in afresh rather than meeting their open sessions.
asio::awaitable<void> logout_one(std::shared_ptr<fake_station::FakeStation> st, std::shared_ptr<std::atomic<int>> left,
                                 std::shared_ptr<std::promise<void>> all) {
  cs::LogoutData out;
  out.just_logout = true;
  srv::Command bye{cs::command::Logout{out}};
  auto call = st->request(std::move(bye), 60s);
  auto answer = co_await std::move(call);
  bench_support::check(answer && srv::response_ok(*answer), "logout");
  if (--*left == 0) all->set_value();
}

void logout_all(asio::io_context& io, std::vector<std::shared_ptr<fake_station::FakeStation>> const& stations) {
  auto left = std::make_shared<std::atomic<int>>(static_cast<int>(stations.size()));
  auto all = std::make_shared<std::promise<void>>();
  auto finished = all->get_future();
  for (auto const& st : stations) asio::co_spawn(io, logout_one(st, left, all), asio::detached);
  finished.wait();
}

// Every login station sends its member's login at once; the round ends with
// the last answer.
Round storm(asio::io_context& io, std::vector<std::shared_ptr<fake_station::FakeStation>> const& stations) {
  // Shared with the tasks: the last one may still be leaving when this
  // function has its answer.
  auto s = std::make_shared<Storm>();
  s->left = static_cast<int>(stations.size());
  auto finished = s->all.get_future();
  s->r.start = Clock::now();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    asio::co_spawn(io, login_one(stations[i], static_cast<int>(i), s), asio::detached);
  }
  finished.wait();
  std::lock_guard lk(s->m);
  return s->r;
}

struct Figures {
  double logins_per_s = 0, raw_per_s = 0, quiet_p99 = 0, storm_p99 = 0;
  int login_failures = 0, ping_failures = 0;
};
Figures& figures() {
  static Figures f;
  return f;
}

void BM_StationLoginStorm(benchmark::State& state) {
  int const quiet_seconds = env_int("VZ_BENCH_QUIET_SECONDS", 8);
  int const rounds = env_int("VZ_BENCH_ROUNDS", 5);
  (void)veradazud_server::network::raise_open_file_limit();
  for (auto _ : state) {
    auto const& dir = bench_support::bench_dir();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto const file = dir / "veradazud.db";
    make_members(file);

    // The server is forked before this process starts a thread.
    int port_pipe[2], control[2], answer[2];
    bench_support::check(pipe(port_pipe) == 0 && pipe(control) == 0 && pipe(answer) == 0, "pipes");
    pid_t const pid = fork();
    if (pid == 0) {
      close(port_pipe[0]);
      close(control[1]);
      close(answer[0]);
      run_server(file, port_pipe[1], control[0], answer[1]);
    }
    close(port_pipe[1]);
    close(control[0]);
    close(answer[1]);
    std::uint16_t port = 0;
    if (read(port_pipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
    close(port_pipe[0]);
    if (port == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the server did not start");
      return;
    }

    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
    asio::ip::tcp::endpoint const ep(asio::ip::make_address("127.0.0.1"), port);
    auto const connect_all = [&](int from, int n) {
      std::vector<std::future<std::shared_ptr<fake_station::FakeStation>>> pending;
      for (int i = 0; i < n; ++i) pending.push_back(asio::co_spawn(io, connect_station(io, ep, from + i), asio::use_future));
      std::vector<std::shared_ptr<fake_station::FakeStation>> out;
      for (auto& f : pending) {
        auto st = f.get();
        bench_support::check(st != nullptr, "a station did not connect");
        out.push_back(std::move(st));
      }
      return out;
    };
    auto const pingers = connect_all(0, PINGERS);
    auto const logins = connect_all(PINGERS, LOGINS);

    Pings p;
    std::atomic<bool> stop{false};
    auto const ping_start = Clock::now() + 1s;
    p.running = PINGERS;
    for (int i = 0; i < PINGERS; ++i) asio::co_spawn(io, pinger(io, pingers[static_cast<std::size_t>(i)], i, p, ping_start, stop), asio::detached);

    // 1. The quiet phase (its first second skipped).
    auto const quiet_from = ping_start + 1s;
    auto const quiet_to = ping_start + std::chrono::seconds(quiet_seconds);
    std::this_thread::sleep_until(quiet_to);

    // 2. The storm rounds, each followed by the raw check of the same
    // passwords, with a quiet second between.
    std::vector<Round> done;
    // The spans of the raw checks: the pool as busy as in a storm, without
    // any login around it.
    std::vector<Round> raw_spans;
    double raw_seconds = 0;
    for (int k = 0; k < rounds; ++k) {
      done.push_back(storm(io, logins));
      logout_all(io, logins);
      std::this_thread::sleep_for(1s);
      char const go = 'v';
      double took = -1;
      Round span;
      span.start = Clock::now();
      bench_support::check(write(control[1], &go, 1) == 1, "control");
      bench_support::check(read(answer[0], &took, sizeof took) == static_cast<ssize_t>(sizeof took) && took > 0,
                           "raw verification");
      span.end = Clock::now();
      raw_spans.push_back(span);
      raw_seconds += took;
      std::this_thread::sleep_for(1s);
    }
    stop = true;
    while (p.running.load() > 0) std::this_thread::sleep_for(10ms);
    close(control[1]);
    close(answer[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (auto& st : pingers) st->close();
    for (auto& st : logins) st->close();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();

    std::vector<double> quiet, stormy, beside_raw;
    auto const within = [](std::vector<Round> const& spans, Clock::time_point at, double v) {
      // A ping answered within a span, or sent during one.
      auto const sent = at - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(v));
      for (auto const& r : spans)
        if ((at >= r.start && at <= r.end) || (sent >= r.start && sent <= r.end)) return true;
      return false;
    };
    for (auto const& [at, v] : p.done) {
      if (at >= quiet_from && at < quiet_to) quiet.push_back(v);
      if (within(done, at, v)) stormy.push_back(v);
      if (within(raw_spans, at, v)) beside_raw.push_back(v);
    }
    double storm_seconds = 0;
    int ok = 0, failed = 0;
    for (auto const& r : done) {
      storm_seconds += secs(r.end - r.start);
      ok += r.ok;
      failed += r.failed;
    }
    auto& f = figures();
    f.logins_per_s = storm_seconds > 0 ? ok / storm_seconds : 0;
    f.raw_per_s = raw_seconds > 0 ? (LOGINS * rounds) / raw_seconds : 0;
    f.quiet_p99 = pct(quiet, 0.99);
    f.storm_p99 = pct(stormy, 0.99);
    f.login_failures = failed;
    f.ping_failures = p.failures.load();
    state.counters["logins_per_s"] = f.logins_per_s;
    state.counters["raw_verify_per_s"] = f.raw_per_s;
    state.counters["login_pct_of_raw"] = f.raw_per_s > 0 ? 100.0 * f.logins_per_s / f.raw_per_s : 0;
    state.counters["quiet_ping_p99_ms"] = f.quiet_p99;
    state.counters["storm_ping_p99_ms"] = f.storm_p99;
    state.counters["p99_ratio"] = f.quiet_p99 > 0 ? f.storm_p99 / f.quiet_p99 : 0;
    state.counters["storm_pings"] = static_cast<double>(stormy.size());
    // Where the storm's ping delay comes from: the pool's own load (the
    // pingers' p99 while the raw check runs) against the login path's.
    state.counters["raw_check_ping_p99_ms"] = pct(beside_raw, 0.99);
    state.counters["login_failures"] = failed;
    state.counters["ping_failures"] = f.ping_failures;
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

BENCHMARK(BM_StationLoginStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto const& f = figures();
  if (f.raw_per_s > 0 && f.quiet_p99 > 0) {
    std::printf("station logins: %.1f/s beside raw Argon2id %.1f/s on the same pool: %.0f%% (goal >= 80%%); "
                "pinger p99 %.2f ms in the storm beside %.2f ms without: %.2fx (goal <= 2x); %d login and %d ping "
                "failures\n",
                f.logins_per_s, f.raw_per_s, 100.0 * f.logins_per_s / f.raw_per_s, f.storm_p99, f.quiet_p99,
                f.storm_p99 / f.quiet_p99, f.login_failures, f.ping_failures);
  }
  return 0;
}
