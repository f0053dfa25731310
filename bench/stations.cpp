// Station server under load, measured as the program runs it: the server on
// the program's own runtime (one worker thread per processor, its blocking
// pool beside it, and the station link's thread that carries the
// connections) with its real timers, in a process of its own, against N
// simulated client PCs on authenticated frames, each pinging once a second.
// In the same run the same stations ping a plain one-thread loopback echo
// server that answers every request at once over the same frames, in another
// process: the floor the program is compared with.
//
// Both servers are measured from outside through /proc: CPU time of all
// their threads and context switches of all their threads, over the steady
// ping phase (after the connect burst).
//
// Reported per station count, for the program ("real_") and the echo ("echo_"):
//   *_cpu_core_share        CPU seconds per wall second (1.0 = one core)
//   *_ctx_per_ping          context switches per answered ping
//   *_ping_p50_ms/_p99_ms   round trip of the steady pings
//   cpu_ratio, p99_ratio    program / echo (CPU per ping, ping p99)
//   connect_to_bound_ms_p99 connect until the first reply (program)
// At the end, for 1,000 stations:
//   real program at 1000 stations: cpu ratio R× (goal ≤ 3×), p99 ratio Q× (goal ≤ 2×)
//
// BM_StationsRealStartup: the program's own start-up (the setup step the
// shell runs: data folders, the database with its schema and seed rows, the
// background tasks, the console start-up task, then "start_server_socket")
// with the window's event path attached: the UI handle addresses an
// application whose events go, as in the desktop shell, to one "main" thread
// that checks each name and writes the script a page would run, one per
// delivery. N stations ping every VZ_BENCH_REAL_PING_MS (default 5000 ms, the
// client settings' default), with empty status reports and again as free
// stations reporting themselves Idle (their tiles move every second). Reported: the server's CPU (goal: < 25 % of a
// core at 1,000 stations, < 50 % at 2,000), the round trips, and what reached
// the window (events, deliveries and script bytes per second).
//
// BM_LargeFrames: eight bound stations each send a 64 MiB frame to the
// program; its resident memory before, at the peak and two seconds after.
// Goal: back within 10 % of the level before.
//
// BM_LargeMessagesHandled: the same with messages the program decodes and
// answers, twice a minute apart. BM_PingFlood: one station sends 100,000
// pings at once beside a calm station's pings (see there).
//
//   bench_stations [--benchmark_filter=...]   (VZ_BENCH_PING_SECONDS, default 10)

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/mman.h>

#include <condition_variable>
#include <deque>

#include "fake_station/fake_station.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "shell/shell.hpp"
#include "startup/setup.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/frame.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "loopback.hpp"

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace net = veradazud_server::network;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench_loopback::connect_loopback;
using bench_loopback::send_all;
using bench_loopback::recv_all;

namespace {

constexpr char const* KEY = "bench-key";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// ---- a server process, seen from outside -------------------------------------------

struct ProcSample {
  double cpu_s = 0;
  std::uint64_t ctx = 0;
};

ProcSample sample(pid_t pid) {
  ProcSample s;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces.
    auto const close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(text.substr(close + 2));
      std::vector<std::string> f;
      for (std::string x; rest >> x;) f.push_back(x);
      // utime and stime: fields 14 and 15 of the line, 12 and 13 here.
      if (f.size() > 13) {
        auto const ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        s.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / ticks;
      }
    }
  }
  std::error_code ec;
  for (auto const& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        s.ctx += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return s;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void raise_nofile() { (void)net::raise_open_file_limit(); }

// The station server as the program runs it. Never returns.
[[noreturn]] void run_program_server(int port_out, bool frames_required) {
  raise_nofile();
  auto* rt = new VeradAzud::Runtime("shell");  // lives until the process is killed
  auto server = srv::Server::new_shared();
  char tmpl[] = "/tmp/vz-bench-stations-XXXXXX";
  std::filesystem::path const dir = ::mkdtemp(tmpl);
  auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  if (!db || !veradazud_db::schema::create_tables(*(*db)->get_conn())) _exit(2);
  auto app = std::make_shared<veradazud_server::state::AppState>();
  app->db = *db;
  std::uint16_t const port = bench_server::start_on_loopback(server, app, *rt, KEY, frames_required);
  (void)!write(port_out, &port, sizeof port);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);  // the open file stays usable
  for (;;) pause();
}

// A plain one-thread loopback server answering every request with an empty
// success, over the same authenticated frames. Never returns.
[[noreturn]] void run_echo_server(int port_out) {
  raise_nofile();
  asio::io_context io(1);
  asio::ip::tcp::acceptor acc(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::uint16_t const port = acc.local_endpoint().port();
  auto events = net::EventQueue::create(256);
  auto closes = net::CloseQueue::create(256);
  // The queues end when their last sender goes: these hold them open while
  // no station is connected.
  auto const hold_events = events->sender();
  auto const hold_closes = closes->sender();
  std::unordered_map<std::string, std::shared_ptr<net::TcpConnection>> conns;
  auto accept = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto [ec, sock] = co_await acc.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) continue;
      boost::system::error_code pe;
      auto peer = sock.remote_endpoint(pe);
      if (pe) continue;
      conns[net::endpoint_text(peer)] =
          net::TcpConnection::create_authenticated(std::move(sock), peer, events, closes, KEY, true);
    }
  };
  auto answer = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto [r, ev] = co_await events->receive();
      if (r != net::EventQueue::Recv::Item) co_return;
      auto it = conns.find(net::endpoint_text(ev->addr));
      if (it == conns.end() || ev->envelope.kind != net::WireKind::Request) continue;
      it->second->enable_authenticated_frames();
      srv::ServerResponse ok;
      ok.id = ev->envelope.id;
      ok.data = srv::Bytes{};
      (void)co_await it->second->write(net::response_envelope(ev->envelope.id, srv::encode_response(ok)));
    }
  };
  auto forget = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto [r, cn] = co_await closes->receive();
      if (r != net::CloseQueue::Recv::Item) co_return;
      conns.erase(net::endpoint_text(cn->addr));
    }
  };
  asio::co_spawn(io, accept(), asio::detached);
  asio::co_spawn(io, answer(), asio::detached);
  asio::co_spawn(io, forget(), asio::detached);
  (void)!write(port_out, &port, sizeof port);
  io.run();
  _exit(0);
}

// Forks a server process; its pid and port.
template <class F>
std::pair<pid_t, std::uint16_t> spawn_server(F run) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, 0};
  pid_t const pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run(fds[1]);
  }
  close(fds[1]);
  std::uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
  close(fds[0]);
  return {pid, port};
}

void end_server(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// ---- the stations (this process) ------------------------------------------------

struct Phase {
  std::mutex m;
  std::vector<double> bound_ms;
  std::vector<std::pair<Clock::time_point, double>> pings;  // completion, round trip
  std::atomic<int> failures{0};
  std::atomic<int> running{0};
};

struct Done {
  Phase& ph;
  ~Done() { --ph.running; }
};

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:be:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

asio::awaitable<void> station_life(asio::io_context& io, asio::ip::tcp::endpoint ep, int i, Phase& ph,
                                   Clock::time_point ping_start, Clock::time_point ping_end,
                                   std::chrono::milliseconds interval, bool report_idle) {
  Done done{ph};
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = mac_of(i);
  o.hostname = "bench-" + std::to_string(i);
  auto const t0 = Clock::now();
  auto conn = co_await fake_station::FakeStation::connect(io.get_executor(), ep, o);
  if (!conn) {
    ++ph.failures;
    co_return;
  }
  auto st = *conn;
  // A free station of a café reports itself Idle, and its tile moves every
  // second with its idle time; an empty report leaves the tile still.
  veradazud_types::types::client_server::PingInfo info;
  if (report_idle) info.session_info.status = veradazud_types::types::client_server::ClientStatus::Idle;
  auto first = co_await st->ping_with(info, 10s);
  if (!first || !srv::response_ok(*first)) {
    ++ph.failures;
    co_return;
  }
  {
    std::lock_guard lk(ph.m);
    ph.bound_ms.push_back(ms(Clock::now() - t0));
  }
  asio::steady_timer t(io);
  // Spread over the interval, as real stations are.
  auto const spread = std::chrono::duration_cast<std::chrono::microseconds>(interval).count();
  t.expires_at(ping_start + std::chrono::microseconds((static_cast<std::int64_t>(i) * 7919) % spread));
  co_await t.async_wait(asio::use_awaitable);
  auto next = t.expiry();
  while (Clock::now() < ping_end) {
    auto const a = Clock::now();
    auto r = co_await st->ping_with(info, 5s);
    auto const b = Clock::now();
    if (r && srv::response_ok(*r)) {
      std::lock_guard lk(ph.m);
      ph.pings.emplace_back(b, ms(b - a));
    } else {
      ++ph.failures;
    }
    next += interval;
    t.expires_at(next);
    co_await t.async_wait(asio::use_awaitable);
  }
  st->close();
}

struct PhaseResult {
  double cpu_share = 0, ctx_per_ping = 0, cpu_per_ping_ms = 0, p50 = 0, p99 = 0, bound_p99 = 0;
  std::size_t pings = 0;
  int failures = 0;
};

// N stations against one server for `seconds` of steady pings; the server
// measured over the steady window.
PhaseResult run_phase(pid_t pid, std::uint16_t port, int n, int seconds,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(1000), bool report_idle = false) {
  asio::io_context io;
  asio::ip::tcp::endpoint const ep(asio::ip::make_address("127.0.0.1"), port);
  Phase ph;
  auto const ping_start = Clock::now() + (n >= 2000 ? 8s : n >= 500 ? 5s : 3s);
  auto const ping_end = ping_start + std::chrono::seconds(seconds);
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  ph.running = n;
  for (int i = 0; i < n; ++i)
    asio::co_spawn(io, station_life(io, ep, i, ph, ping_start, ping_end, interval, report_idle), asio::detached);
  // Skip the first second of pings, stop one second before their end.
  std::this_thread::sleep_until(ping_start + 1s);
  auto const s0 = sample(pid);
  auto const w0 = Clock::now();
  std::this_thread::sleep_until(ping_end - 1s);
  auto const s1 = sample(pid);
  auto const w1 = Clock::now();
  while (ph.running.load() > 0) std::this_thread::sleep_for(10ms);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  PhaseResult r;
  std::vector<double> rtt;
  std::size_t in_window = 0;
  for (auto const& [at, v] : ph.pings) {
    if (at < w0 || at >= w1) continue;
    rtt.push_back(v);
    ++in_window;
  }
  double const wall = std::chrono::duration<double>(w1 - w0).count();
  double const per = static_cast<double>(std::max<std::size_t>(in_window, 1));
  r.cpu_share = (s1.cpu_s - s0.cpu_s) / wall;
  r.pings = in_window;
  r.ctx_per_ping = static_cast<double>(s1.ctx - s0.ctx) / per;
  r.cpu_per_ping_ms = 1000.0 * (s1.cpu_s - s0.cpu_s) / per;
  r.p50 = pct(rtt, 0.5);
  r.p99 = pct(rtt, 0.99);
  r.bound_p99 = pct(ph.bound_ms, 0.99);
  r.failures = ph.failures.load();
  return r;
}

std::map<int, std::pair<double, double>>& ratios() {
  static std::map<int, std::pair<double, double>> m;
  return m;
}

void BM_Stations(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  int const seconds = std::getenv("VZ_BENCH_PING_SECONDS") ? std::atoi(std::getenv("VZ_BENCH_PING_SECONDS")) : 10;
  raise_nofile();
  for (auto _ : state) {
    // Both servers are forked before this process starts a thread.
    auto [real_pid, real_port] = spawn_server([](int out) { run_program_server(out, true); });
    auto [echo_pid, echo_port] = spawn_server(run_echo_server);
    if (real_port == 0 || echo_port == 0) {
      end_server(real_pid);
      end_server(echo_pid);
      state.SkipWithError("a server did not start");
      return;
    }
    auto const real = run_phase(real_pid, real_port, n, seconds);
    auto const echo = run_phase(echo_pid, echo_port, n, seconds);
    end_server(real_pid);
    end_server(echo_pid);
    state.counters["real_cpu_core_share"] = real.cpu_share;
    state.counters["echo_cpu_core_share"] = echo.cpu_share;
    state.counters["real_ctx_per_ping"] = real.ctx_per_ping;
    state.counters["echo_ctx_per_ping"] = echo.ctx_per_ping;
    state.counters["real_ping_p50_ms"] = real.p50;
    state.counters["real_ping_p99_ms"] = real.p99;
    state.counters["echo_ping_p50_ms"] = echo.p50;
    state.counters["echo_ping_p99_ms"] = echo.p99;
    state.counters["connect_to_bound_ms_p99"] = real.bound_p99;
    state.counters["pings_measured"] = static_cast<double>(real.pings + echo.pings);
    state.counters["failures"] = real.failures + echo.failures;
    double const cpu_ratio = echo.cpu_per_ping_ms > 0 ? real.cpu_per_ping_ms / echo.cpu_per_ping_ms : 0;
    double const p99_ratio = echo.p99 > 0 ? real.p99 / echo.p99 : 0;
    state.counters["cpu_ratio"] = cpu_ratio;
    state.counters["p99_ratio"] = p99_ratio;
    ratios()[n] = {cpu_ratio, p99_ratio};
  }
}


// ---- the program's own start-up, with the window's event path ------------------

// What reached the window, counted by the server process in memory shared
// with this one (mapped before the fork).
struct WindowCounts {
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> deliveries{0};
  std::atomic<std::uint64_t> script_bytes{0};
  std::atomic<std::uint64_t> tiles{0};
  std::atomic<std::uint64_t> notices{0};
};

WindowCounts* window_counts() {
  static WindowCounts* const c = [] {
    void* p = mmap(nullptr, sizeof(WindowCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) WindowCounts;
  }();
  return c;
}

// The desktop shell as far as events go: every delivery is handed to one
// main thread, which checks the names and writes the one script the pages
// would run for it; notices that may be late are held for up to a second
// and go with the next delivery. Nothing is kept.
class BridgeApp : public vz_test::FakeApp, public veradazud_server::models::ui_handle::BatchingDesktop {
 public:
  using Events = std::vector<std::pair<std::string, std::string>>;
  using EmitResult = veradazud_types::Result<void, veradazud_server::models::ui_handle::UiEmitError>;

  BridgeApp() : main_([this] { main_loop(); }), late_timer_([this] { late_loop(); }) {}

  EmitResult emit_event(std::string_view name, std::string payload) override {
    Events one;
    one.emplace_back(std::string(name), std::move(payload));
    return post(std::move(one), false);
  }
  EmitResult emit_events(Events events) override { return post(std::move(events), true); }
  EmitResult emit_event_late(std::string_view name, std::string payload) override {
    std::string n(name);
    if (!VeradAzud::shell::valid_event_name(n)) return veradazud_server::models::ui_handle::UiEmitError{"name"};
    std::lock_guard lk(late_m_);
    late_.emplace_back(std::move(n), std::move(payload));
    return {};
  }

 private:
  EmitResult post(Events events, bool with_late) {
    Events batch;
    if (with_late) {
      std::lock_guard lk(late_m_);
      batch.swap(late_);
    }
    for (auto& e : events)
      if (VeradAzud::shell::valid_event_name(e.first)) batch.push_back(std::move(e));
    if (batch.empty()) return {};
    {
      std::lock_guard lk(main_m_);
      queue_.push_back(std::move(batch));
    }
    main_cv_.notify_one();
    return {};
  }

  void main_loop() {
    for (;;) {
      Events batch;
      {
        std::unique_lock lk(main_m_);
        main_cv_.wait(lk, [&] { return !queue_.empty(); });
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string script;
      std::size_t size = 0;
      for (auto const& [name, payload] : batch) size += name.size() + payload.size() + 64;
      script.reserve(size);
      std::uint64_t tiles = 0, notices = 0;
      for (auto const& [name, payload] : batch) {
        VeradAzud::shell::append_event_script(script, name, payload);
        tiles += name == srv::EVENT_UI_CLIENT_COMMAND ? 1 : 0;
        notices += name == srv::EVENT_UI_COMMAND ? 1 : 0;
      }
      benchmark::DoNotOptimize(script.data());
      if (auto* c = window_counts()) {
        c->events += batch.size();
        c->deliveries += 1;
        c->script_bytes += script.size();
        c->tiles += tiles;
        c->notices += notices;
      }
    }
  }

  // The shell's one-second timer of the held notices.
  void late_loop() {
    for (;;) {
      std::this_thread::sleep_for(1s);
      (void)post({}, true);
    }
  }

  std::mutex main_m_;
  std::condition_variable main_cv_;
  std::deque<Events> queue_;
  std::mutex late_m_;
  Events late_;
  std::thread main_;
  std::thread late_timer_;
};

void set_env(char const* k, std::filesystem::path const& v) { ::setenv(k, v.c_str(), 1); }

// The program's start-up in `dir` (a fresh home), then the station listener
// as the window's "start_server_socket" starts it. Never returns.
[[noreturn]] void run_real_startup_server(int port_out, std::filesystem::path const& dir) {
  raise_nofile();
  for (auto const* sub : {"home/.config", "home/.cache", "home/.local/share", "tmp", "run"})
    std::filesystem::create_directories(dir / sub);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  set_env("HOME", dir / "home");
  set_env("XDG_CONFIG_HOME", dir / "home/.config");
  set_env("XDG_CACHE_HOME", dir / "home/.cache");
  set_env("XDG_DATA_HOME", dir / "home/.local/share");
  set_env("XDG_RUNTIME_DIR", dir / "run");
  set_env("TMPDIR", dir / "tmp");
  std::filesystem::create_directories(dir / "home/.config/com.veradazud");
  std::ofstream(dir / "home/.config/com.veradazud/locations.json") << "{}";
  // As the program's entry builds them; both live until the process is killed.
  auto* shell_rt = new VeradAzud::Runtime("shell");
  auto* startup_rt = new VeradAzud::Runtime("startup");
  VeradAzud::set_runtimes(shell_rt, startup_rt);
  auto* app = new BridgeApp;
  if (!VeradAzud::setup(*app)) _exit(3);
  auto const state = app->managed().try_get<veradazud_server::state::AppState>();
  if (!state || !state->server) _exit(4);
  // The console start-up task loads the settings file and settles the money
  // journal; the listener starts after it, as the window asks for it.
  for (int i = 0; i < 3000 && veradazud_server::money::money_recovery_pending(); ++i) std::this_thread::sleep_for(10ms);
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    live->network.tcp_port = 0;
    live->network.connection_key = KEY;
    live->network.require_authenticated_frames = true;
  }
  {
    auto g = state->server->lock_blocking();
    g->listen_host = "127.0.0.1";
  }
  (void)asio::co_spawn(VeradAzud::runtime_a().io(),
                       srv::start_server_socket(state->server, VeradAzud::runtime_a().executor()), asio::use_future)
      .get();
  std::uint16_t port = 0;
  for (int i = 0; i < 2000 && port == 0; ++i) {
    std::this_thread::sleep_for(5ms);
    port = state->server->lock_blocking()->bound_port;
  }
  (void)!write(port_out, &port, sizeof port);
  for (;;) pause();
}

struct RealFigures {
  double cpu = 0, p50 = 0, p99 = 0, events_per_s = 0, deliveries_per_s = 0, script_kib_per_s = 0;
  double tiles_per_s = 0, notices_per_s = 0;
  int failures = 0;
};
// Keyed by station count and whether the stations report themselves Idle.
std::map<std::pair<int, bool>, RealFigures>& real_figures() {
  static std::map<std::pair<int, bool>, RealFigures> m;
  return m;
}

void BM_StationsRealStartup(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  int const seconds = std::getenv("VZ_BENCH_PING_SECONDS") ? std::atoi(std::getenv("VZ_BENCH_PING_SECONDS")) : 10;
  int const every_ms = std::getenv("VZ_BENCH_REAL_PING_MS") ? std::atoi(std::getenv("VZ_BENCH_REAL_PING_MS")) : 5000;
  raise_nofile();
  auto* counts = window_counts();
  if (!counts) {
    state.SkipWithError("no shared memory for the window's counts");
    return;
  }
  for (auto _ : state) {
    char tmpl[] = "/tmp/vz-bench-startup-XXXXXX";
    std::filesystem::path const dir = ::mkdtemp(tmpl);
    auto [pid, port] = spawn_server([&dir](int out) { run_real_startup_server(out, dir); });
    if (port == 0) {
      end_server(pid);
      std::filesystem::remove_all(dir);
      state.SkipWithError("the program did not start");
      return;
    }
    // The counts of the steady window only: sampled with the CPU.
    std::uint64_t e0 = 0, d0 = 0, b0 = 0, t0 = 0, n0 = 0, e1 = 0, d1 = 0, b1 = 0, t1 = 0, n1 = 0;
    auto const lead = n >= 2000 ? 8s : n >= 500 ? 5s : 3s;
    auto const at0 = Clock::now() + lead + 1s;
    auto const at1 = Clock::now() + lead + std::chrono::seconds(seconds) - 1s;
    std::thread sampler([&] {
      std::this_thread::sleep_until(at0);
      e0 = counts->events, d0 = counts->deliveries, b0 = counts->script_bytes, t0 = counts->tiles, n0 = counts->notices;
      std::this_thread::sleep_until(at1);
      e1 = counts->events, d1 = counts->deliveries, b1 = counts->script_bytes, t1 = counts->tiles, n1 = counts->notices;
    });
    auto const r = run_phase(pid, port, n, seconds, std::chrono::milliseconds(every_ms), state.range(1) != 0);
    sampler.join();
    double const wall = std::chrono::duration<double>(at1 - at0).count();
    RealFigures f;
    f.cpu = r.cpu_share;
    f.p50 = r.p50;
    f.p99 = r.p99;
    f.failures = r.failures;
    f.events_per_s = static_cast<double>(e1 - e0) / wall;
    f.deliveries_per_s = static_cast<double>(d1 - d0) / wall;
    f.script_kib_per_s = static_cast<double>(b1 - b0) / wall / 1024;
    f.tiles_per_s = static_cast<double>(t1 - t0) / wall;
    f.notices_per_s = static_cast<double>(n1 - n0) / wall;
    end_server(pid);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.counters["cpu_core_share"] = f.cpu;
    state.counters["ping_p50_ms"] = f.p50;
    state.counters["ping_p99_ms"] = f.p99;
    state.counters["window_events_per_s"] = f.events_per_s;
    state.counters["window_deliveries_per_s"] = f.deliveries_per_s;
    state.counters["window_script_kib_per_s"] = f.script_kib_per_s;
    state.counters["failures"] = f.failures;
    real_figures()[{n, state.range(1) != 0}] = f;
  }
}

// ---- large frames ---------------------------------------------------------------

// A bound station on a plain socket: its first status report in a plain
// frame, then one frame of `size` bytes of junk, which the server reads whole
// before it finds that it is no frame.
void send_large_frame(std::uint16_t port, int i, std::size_t size) {
  int const fd = connect_loopback(port);
  if (fd < 0) return;
  auto frame = [fd](std::vector<std::uint8_t> const& body) {
    auto const n = static_cast<std::uint32_t>(body.size());
    std::uint8_t const head[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    return send_all(fd, head, 4) && send_all(fd, body.data(), body.size());
  };
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = mac_of(0x100 + i);
  o.protocol = "1.0.1";  // plain frames throughout
  srv::ClientServerData m;
  m.id = "large-" + std::to_string(i);
  m.client_info = veradazud_types::types::client_server::ClientServerInfo{o.version, o.protocol, o.key, o.hostname,
                                                                          "", o.mac};
  m.cmd = srv::Command{veradazud_types::types::client_server::command::Ping{}};
  net::WireEnvelope env{m.id, 0, net::WireKind::Request, srv::encode_client_data(m)};
  if (frame(net::encode_frame_body(env, nullptr))) {
    std::this_thread::sleep_for(500ms);  // bound by now
    std::vector<std::uint8_t> junk(size, 0x5a);
    (void)frame(junk);
  }
  std::this_thread::sleep_for(500ms);
  ::close(fd);
}

void BM_LargeFrames(benchmark::State& state) {
  raise_nofile();
  for (auto _ : state) {
    // Plain frames allowed: the junk frame is read whole by a bound connection.
    auto [pid, port] = spawn_server([](int out) { run_program_server(out, false); });
    if (port == 0) {
      end_server(pid);
      state.SkipWithError("the server did not start");
      return;
    }
    std::this_thread::sleep_for(1500ms);
    long const before = rss_kib(pid);
    std::atomic<long> peak = before;
    std::atomic<bool> sending{true};
    std::thread watch([&] {
      while (sending.load()) {
        peak = std::max(peak.load(), rss_kib(pid));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) senders.emplace_back(send_large_frame, port, i, std::size_t{64} << 20);
    for (auto& t : senders) t.join();
    sending = false;
    watch.join();
    std::this_thread::sleep_for(2s);
    long const after = rss_kib(pid);
    end_server(pid);
    state.counters["rss_before_mib"] = static_cast<double>(before) / 1024;
    state.counters["rss_peak_mib"] = static_cast<double>(peak.load()) / 1024;
    state.counters["rss_after_mib"] = static_cast<double>(after) / 1024;
    state.counters["after_over_before_pct"] =
        100.0 * static_cast<double>(after - before) / static_cast<double>(std::max(before, 1L));
  }
}

// ---- raw stations on plain frames ------------------------------------------------

std::vector<std::uint8_t> framed(std::vector<std::uint8_t> const& body) {
  auto const n = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A request of the station `mac` on plain frames.
std::vector<std::uint8_t> plain_request(std::string const& mac, std::string const& id, srv::Command cmd) {
  srv::ClientServerData m;
  m.id = id;
  m.client_info = veradazud_types::types::client_server::ClientServerInfo{"bench", "1.0.1", KEY, "raw-" + mac, "", mac};
  m.cmd = std::move(cmd);
  net::WireEnvelope env{m.id, 0, net::WireKind::Request, srv::encode_client_data(m)};
  return net::encode_frame_body(env, nullptr);
}

srv::Command ping_cmd() { return srv::Command{veradazud_types::types::client_server::command::Ping{}}; }

// Reads one frame and drops it; false when the stream ended.
bool skip_frame(int fd, std::vector<std::uint8_t>& scratch) {
  std::uint8_t h[4];
  if (!recv_all(fd, h, 4)) return false;
  std::uint32_t const n = std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
  scratch.resize(n);
  return recv_all(fd, scratch.data(), n);
}

// A bound raw station: connected, its first ping answered.
int bound_raw_station(std::uint16_t port, std::string const& mac) {
  int const fd = connect_loopback(port);
  if (fd < 0) return -1;
  std::vector<std::uint8_t> scratch;
  auto const first = framed(plain_request(mac, "bind", ping_cmd()));
  if (!send_all(fd, first.data(), first.size()) || !skip_frame(fd, scratch)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// BM_LargeMessagesHandled: eight bound stations each send one 64 MiB message
// that the server reads, decodes and answers (an unasked screenshot), all at
// once, and again VZ_BENCH_BURST_GAP_SECONDS (default 60) later; the
// program's resident memory idle, at each peak and once each burst has been
// answered. Goal: back within a few tens of MiB of idle after each burst.
void BM_LargeMessagesHandled(benchmark::State& state) {
  raise_nofile();
  int gap_s = 60;
  if (char const* g = std::getenv("VZ_BENCH_BURST_GAP_SECONDS")) gap_s = std::max(0, std::atoi(g));
  for (auto _ : state) {
    auto [pid, port] = spawn_server([](int out) { run_program_server(out, false); });
    if (port == 0) {
      end_server(pid);
      state.SkipWithError("the server did not start");
      return;
    }
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) fds.push_back(bound_raw_station(port, mac_of(0x200 + i)));
    if (std::count(fds.begin(), fds.end(), -1) > 0) {
      end_server(pid);
      state.SkipWithError("a station did not bind");
      return;
    }
    std::this_thread::sleep_for(1500ms);
    long const idle = rss_kib(pid);
    std::vector<long> peaks, afters;
    int answered = 0;
    for (int burst = 0; burst < 2; ++burst) {
      if (burst > 0) std::this_thread::sleep_for(std::chrono::seconds(gap_s));
      std::atomic<long> peak = rss_kib(pid);
      std::atomic<bool> sending{true};
      std::thread watch([&] {
        while (sending.load()) {
          peak = std::max(peak.load(), rss_kib(pid));
          std::this_thread::sleep_for(20ms);
        }
      });
      std::atomic<int> ok{0};
      std::vector<std::thread> senders;
      for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
          veradazud_types::types::client_server::command::ScreenShot shot;
          shot.v0.assign((std::size_t{64} << 20) - 4096, 0x5a);
          auto const frame =
              framed(plain_request(mac_of(0x200 + i), "shot-" + std::to_string(burst), srv::Command{std::move(shot)}));
          std::vector<std::uint8_t> scratch;
          if (send_all(fds[i], frame.data(), frame.size()) && skip_frame(fds[i], scratch)) ++ok;
        });
      }
      for (auto& t : senders) t.join();
      sending = false;
      watch.join();
      answered += ok.load();
      std::this_thread::sleep_for(2s);
      peaks.push_back(peak.load());
      afters.push_back(rss_kib(pid));
    }
    for (int fd : fds) ::close(fd);
    end_server(pid);
    state.counters["rss_idle_mib"] = static_cast<double>(idle) / 1024;
    state.counters["rss_peak1_mib"] = static_cast<double>(peaks[0]) / 1024;
    state.counters["rss_after1_mib"] = static_cast<double>(afters[0]) / 1024;
    state.counters["rss_peak2_mib"] = static_cast<double>(peaks[1]) / 1024;
    state.counters["rss_after2_mib"] = static_cast<double>(afters[1]) / 1024;
    state.counters["answered"] = answered;
    std::printf("large messages: idle %.1f MiB, after burst 1 %.1f MiB (peak %.1f), after burst 2 %.1f MiB (peak %.1f), "
                "%d of 16 answered\n",
                static_cast<double>(idle) / 1024, static_cast<double>(afters[0]) / 1024,
                static_cast<double>(peaks[0]) / 1024, static_cast<double>(afters[1]) / 1024,
                static_cast<double>(peaks[1]) / 1024, answered);
  }
}

// BM_PingFlood: one bound station sends 100,000 pings as fast as its socket
// takes them (reading the answers on another thread) while a second station
// pings every 10 ms; the program's resident memory before, at the peak and
// after the flood, and the second station's round trips before and during
// the flood. Goal: memory within a few MiB of where it started, the calm
// station's round trips kept.
void BM_PingFlood(benchmark::State& state) {
  raise_nofile();
  constexpr int FLOOD = 100000;
  for (auto _ : state) {
    auto [pid, port] = spawn_server([](int out) { run_program_server(out, false); });
    if (port == 0) {
      end_server(pid);
      state.SkipWithError("the server did not start");
      return;
    }
    int const flood_fd = bound_raw_station(port, mac_of(0x300));
    int const calm_fd = bound_raw_station(port, mac_of(0x301));
    if (flood_fd < 0 || calm_fd < 0) {
      end_server(pid);
      state.SkipWithError("a station did not bind");
      return;
    }
    std::this_thread::sleep_for(1500ms);
    auto calm_rtts = [&](std::atomic<bool> const& until_false, std::vector<double>& out) {
      std::vector<std::uint8_t> scratch;
      auto const req = framed(plain_request(mac_of(0x301), "calm", ping_cmd()));
      while (until_false.load()) {
        auto const t0 = Clock::now();
        if (!send_all(calm_fd, req.data(), req.size()) || !skip_frame(calm_fd, scratch)) return;
        out.push_back(ms(Clock::now() - t0));
        std::this_thread::sleep_for(10ms);
      }
    };
    std::vector<double> before_rtt, during_rtt;
    {
      std::atomic<bool> on{true};
      std::thread t([&] { calm_rtts(on, before_rtt); });
      std::this_thread::sleep_for(2s);
      on = false;
      t.join();
    }
    long const before = rss_kib(pid);
    std::atomic<long> peak = before;
    std::atomic<bool> flooding{true};
    std::thread watch([&] {
      while (flooding.load()) {
        peak = std::max(peak.load(), rss_kib(pid));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::atomic<int> answers{0};
    std::thread drain([&] {
      std::vector<std::uint8_t> scratch;
      while (answers.load() < FLOOD && skip_frame(flood_fd, scratch)) ++answers;
    });
    std::thread calm([&] { calm_rtts(flooding, during_rtt); });
    auto const t0 = Clock::now();
    {
      // Sent in batches of 1,000 frames per write.
      auto const one = framed(plain_request(mac_of(0x300), "flood", ping_cmd()));
      std::vector<std::uint8_t> batch;
      for (int i = 0; i < 1000; ++i) batch.insert(batch.end(), one.begin(), one.end());
      for (int i = 0; i < FLOOD / 1000; ++i)
        if (!send_all(flood_fd, batch.data(), batch.size())) break;
    }
    drain.join();
    double const flood_s = std::chrono::duration<double>(Clock::now() - t0).count();
    flooding = false;
    calm.join();
    watch.join();
    std::this_thread::sleep_for(2s);
    long const after = rss_kib(pid);
    ::close(flood_fd);
    ::close(calm_fd);
    end_server(pid);
    state.counters["rss_before_mib"] = static_cast<double>(before) / 1024;
    state.counters["rss_peak_mib"] = static_cast<double>(peak.load()) / 1024;
    state.counters["rss_after_mib"] = static_cast<double>(after) / 1024;
    state.counters["flood_answered"] = answers.load();
    state.counters["flood_pings_per_s"] = answers.load() / std::max(flood_s, 1e-9);
    state.counters["calm_p50_before_ms"] = pct(before_rtt, 0.5);
    state.counters["calm_p99_before_ms"] = pct(before_rtt, 0.99);
    state.counters["calm_p50_during_ms"] = pct(during_rtt, 0.5);
    state.counters["calm_p99_during_ms"] = pct(during_rtt, 0.99);
    std::printf("ping flood: %d of %d answered in %.1f s; RSS %.1f MiB before, %.1f peak, %.1f after; calm station "
                "p50/p99 %.2f/%.2f ms before, %.2f/%.2f ms during (%zu pings)\n",
                answers.load(), FLOOD, flood_s, static_cast<double>(before) / 1024,
                static_cast<double>(peak.load()) / 1024, static_cast<double>(after) / 1024, pct(before_rtt, 0.5),
                pct(before_rtt, 0.99), pct(during_rtt, 0.5), pct(during_rtt, 0.99), during_rtt.size());
  }
}

}  // namespace

BENCHMARK(BM_Stations)->Arg(200)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StationsRealStartup)->Args({1000, 0})->Args({2000, 0})->Args({1000, 1})->Args({2000, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LargeFrames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LargeMessagesHandled)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PingFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (auto it = ratios().find(1000); it != ratios().end()) {
    std::printf("real program at 1000 stations: cpu ratio %.2f× (goal ≤ 3×), p99 ratio %.2f× (goal ≤ 2×)\n",
                it->second.first, it->second.second);
  }
  for (auto const& [key, f] : real_figures()) {
    auto const [n, idle] = key;
    std::printf("real start-up with the window's event path at %d %s stations: server cpu %.1f %% of a core (goal < %d %%), "
                "ping p50/p99 %.2f/%.2f ms, %d failures; to the window %.0f events/s (%.0f tiles, %.0f notices) in "
                "%.1f deliveries/s, %.0f KiB/s of script\n",
                n, idle ? "idle" : "unreported", 100.0 * f.cpu, n >= 2000 ? 50 : 25, f.p50, f.p99, f.failures, f.events_per_s, f.tiles_per_s,
                f.notices_per_s, f.deliveries_per_s, f.script_kib_per_s);
  }
  return 0;
}
