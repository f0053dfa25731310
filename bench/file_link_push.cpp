// What the server sends stations on its own, measured on loopback against the
// station server on the program's own runtime:
//
// BM_PushedFileFetch: one 1 GiB pushed file, offered under a transfer id as a
// file push offers it, fetched through the file link (request frame, header
// frame, raw body), alternated in every iteration with a plain socket copy
// of the same file's bytes by a one-thread blocking server. Both are read by
// the same client loop, which checks the byte count. Reported: MiB/s of each
// and the file link's rate in percent of the plain copy's. Goal: 70 % or
// better.
//
// BM_MenuPush/N: N simulated stations connected and bound; in every
// iteration one client-menu round trip to single stations (the median of 16)
// and the client-menu push to all N connected stations. The push runs 32
// round trips at a time, so its floor is ceil(N/32) round trips. Reported:
// the push's time over ceil(N/32) times the median round trip. Goal: at most
// 1.5. Also reported: the CPU cores the whole process (server and simulated
// stations), the server's station-link thread and the simulated stations'
// threads used during the push, and the time one build of the menu takes.
//
//   bench_file_link_push [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "sim_stations.hpp"
#include "support.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"
#include "loopback.hpp"

bench_support::Program const bench_support::PROGRAM{"file link push bench", "file-link-push"};

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench_loopback::connect_loopback;
using bench_loopback::send_all;

namespace {

constexpr char const* KEY = "bench-key";
constexpr std::uint64_t FILE_BYTES = std::uint64_t{1} << 30;

double secs(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls `f` with the /proc folder of each of this process's threads named
// `name`.
template <class F>
void for_each_thread_named(std::string const& name, F f) {
  for (auto const& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string got;
    if (std::getline(comm, got) && got == name) f(t.path());
  }
}

// CPU seconds so far of this process's threads named `name` (the server's
// station-link thread, the simulated stations' threads), 0 when none is
// found.
double thread_cpu_seconds(std::string const& name) {
  double ticks = 0;
  for_each_thread_named(name, [&](fs::path const& task) {
    std::ifstream in(task / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const close = text.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    // After the name: state and 10 more fields, then utime and stime in ticks.
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    ticks += utime + stime;
  });
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
// Seconds so far that this process's threads named `name` spent ready to run
// but waiting for a processor (the scheduler's run-queue wait).
double thread_runqueue_wait_seconds(std::string const& name) {
  double ns = 0;
  for_each_thread_named(name, [&](fs::path const& task) {
    std::ifstream in(task / "schedstat");
    double run = 0, wait = 0;
    if (in >> run >> wait) ns += wait;
  });
  return ns / 1e9;
}
double station_link_cpu_seconds() { return thread_cpu_seconds("station-link"); }
double simulated_station_cpu_seconds() { return thread_cpu_seconds("sim-station"); }

// CPU seconds of all threads of this process so far.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ---- the server -------------------------------------------------------------------

// The station server on the program's runtime with its file link on a port
// of its own; stations never go stale during the run.
struct Cafe {
  VeradAzud::Runtime rt{"shell"};
  srv::ServerHandle server = srv::Server::new_shared();
  std::uint16_t port = 0;
  std::uint16_t file_port = bench_loopback::free_port();

  Cafe() {
    (void)veradazud_server::network::raise_open_file_limit();
    // The pushes measured are the bench's own: the first-contact pushes wait.
    srv::set_first_contact_delay(std::chrono::hours(1));
    auto db = bench_support::fresh_schema_db();
    fill_menu(*db);
    auto app = std::make_shared<veradazud_server::state::AppState>();
    app->db = db;
    {
      auto g = server->lock_blocking();
      g->app_state = app;
      g->listen_host = "127.0.0.1";
      g->timings.stale_after = std::chrono::hours(1);
      // Read from the live settings as the program reads them.
      {
        auto doc = veradazud_types::types::settings::global_settings()->lock();
        doc->network.tcp_port = 0;
        doc->network.file_port = file_port;
        // No remote-management listeners: they would take the default ports.
        doc->network.rm_port = 0;
        doc->network.udp_port = 0;
        doc->network.connection_key = KEY;
        doc->network.require_authenticated_frames = true;
      }
      g->settings = [] {
        auto doc = veradazud_types::types::settings::global_settings()->lock();
        return srv::server_settings_of(*doc);
      };
      auto handlers = std::make_shared<srv::SideListenerHandlers>();
      handlers->file_client = srv::file_link_handler();
      g->side_listener_handlers = std::move(handlers);
    }
    port = bench_server::listen_and_wait(server, rt);
    check(port != 0, "start the station server and bind its command port");
  }

  // A cafe's menu: 6 categories of 12 programs each.
  static void fill_menu(veradazud_db::DbConn& db) {
    auto g = db.get_conn();
    for (int c = 0; c < 6; ++c) {
      auto const cid = "cat-" + std::to_string(c);
      check(bool(g->exec("INSERT INTO client_menu_categories (id, name, sort_order) VALUES (?1, ?2, ?3)", cid,
                         "Category " + std::to_string(c), c)),
            "menu category");
      for (int a = 0; a < 12; ++a) {
        auto const aid = cid + "-app-" + std::to_string(a);
        check(bool(g->exec("INSERT INTO client_menu_apps (id, category_id, name, description, exe_path, sort_order) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           aid, cid, "Game " + std::to_string(c * 12 + a), "A game the cafe offers on every PC",
                           "C:\\Games\\Game" + std::to_string(c * 12 + a) + "\\launcher.exe", a)),
              "menu app");
      }
    }
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(rt.io(), std::move(a), asio::use_future).get();
  }
};

Cafe& cafe() {
  static Cafe* c = new Cafe;  // lives until the process ends
  return *c;
}

// ---- plain sockets ----------------------------------------------------------------

bool read_exact(int fd, void* p, std::size_t n) {
  auto* b = static_cast<std::uint8_t*>(p);
  while (n > 0) {
    auto const k = ::read(fd, b, n);
    if (k <= 0) return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The client side of both transfers: reads to the end, counting the bytes.
std::uint64_t drain(int fd) {
  static thread_local std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (;;) {
    auto const k = ::read(fd, buf.data(), buf.size());
    if (k <= 0) break;
    total += static_cast<std::uint64_t>(k);
  }
  return total;
}

// A one-thread blocking server sending the file's bytes to every connection:
// the floor of the file link.
class PlainCopyServer {
 public:
  explicit PlainCopyServer(fs::path file) : file_(std::move(file)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listen_, 8) == 0,
          "plain copy listener");
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainCopyServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    std::vector<char> buf(srv::FILE_CHUNK_BYTES);
    while (!stop_) {
      int const c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      int const in = ::open(file_.c_str(), O_RDONLY);
      for (;;) {
        auto const n = ::read(in, buf.data(), buf.size());
        if (n <= 0 || !send_all(c, buf.data(), static_cast<std::size_t>(n))) break;
      }
      ::close(in);
      ::close(c);
    }
  }
  fs::path file_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the pushed file ----------------------------------------------------------------

// The bench's 1 GiB file of pseudo-random bytes (no run of it compresses or
// repeats in a way either side could profit from).
fs::path const& big_file() {
  static fs::path const path = [] {
    auto const p = bench_support::bench_dir() / "pushed.bin";
    fs::create_directories(p.parent_path());
    std::vector<std::uint64_t> block(std::size_t{4} << 17);  // 4 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    int const fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0, "create the pushed file");
    for (std::uint64_t written = 0; written < FILE_BYTES; written += block.size() * 8) {
      for (auto& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      check(::write(fd, block.data(), block.size() * 8) == static_cast<ssize_t>(block.size() * 8), "write");
    }
    ::close(fd);
    return p;
  }();
  return path;
}

// One fetch of a pushed file as a station makes it; the body's byte count
// (0 on any failure).
std::uint64_t fetch_pushed(std::uint16_t file_port, std::string const& transfer_id) {
  int const fd = connect_loopback(file_port);
  if (fd < 0) return 0;
  auto const frame = fake_station::file_request_frame(transfer_id, "push", KEY);
  std::uint64_t body = 0;
  std::uint8_t len_bytes[4];
  if (send_all(fd, frame.data(), frame.size()) && read_exact(fd, len_bytes, 4)) {
    std::uint32_t const len = len_bytes[0] | len_bytes[1] << 8 | len_bytes[2] << 16 | std::uint32_t{len_bytes[3]} << 24;
    std::vector<std::uint8_t> head(len);
    if (len <= veradazud_types::network::wire::FILE_LINK_LIMIT && read_exact(fd, head.data(), len)) {
      auto h = veradazud_types::network::wire::decode_wire<cs::FileDownloadHeader>(
          head, veradazud_types::network::wire::FILE_LINK_LIMIT);
      if (h && h->value.success) {
        body = drain(fd);
        if (body != h->value.size) body = 0;
      }
    }
  }
  ::close(fd);
  return body;
}

void BM_PushedFileFetch(benchmark::State& state) {
  auto& c = cafe();
  auto const& file = big_file();
  PlainCopyServer plain(file);
  // Both read the file once before timing, so both find it in the page cache.
  {
    int const fd = connect_loopback(plain.port());
    check(fd >= 0 && drain(fd) == FILE_BYTES, "plain copy warm-up");
    ::close(fd);
  }
  Clock::duration plain_time{}, link_time{};
  int n = 0;
  for (auto _ : state) {
    auto const a = Clock::now();
    int const fd = connect_loopback(plain.port());
    auto const got = fd >= 0 ? drain(fd) : 0;
    if (fd >= 0) ::close(fd);
    auto const b = Clock::now();
    check(got == FILE_BYTES, "plain copy", std::to_string(got));
    // A push offers its file under a fresh transfer id; a served one is
    // forgotten.
    auto const id = "bench-push-" + std::to_string(n++);
    srv::register_push_source(id, srv::PushSource{file, std::make_shared<std::atomic<bool>>(false)});
    auto const c0 = Clock::now();
    auto const body = fetch_pushed(c.file_port, id);
    auto const c1 = Clock::now();
    check(body == FILE_BYTES, "file link fetch", std::to_string(body));
    check(!srv::find_push_source(id), "the served push is forgotten");
    plain_time += b - a;
    link_time += c1 - c0;
  }
  double const mib = static_cast<double>(FILE_BYTES) / (1 << 20) * static_cast<double>(state.iterations());
  double const plain_rate = mib / secs(plain_time);
  double const link_rate = mib / secs(link_time);
  state.counters["plain_copy_mib_s"] = plain_rate;
  state.counters["file_link_mib_s"] = link_rate;
  state.counters["ratio_pct"] = 100.0 * link_rate / plain_rate;
  state.SetBytesProcessed(static_cast<std::int64_t>(FILE_BYTES) * state.iterations());
}

// ---- the client-menu push -------------------------------------------------------------

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:bf:00:%02x:%02x:%02x", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

void BM_MenuPush(benchmark::State& state) {
  int const n = static_cast<int>(state.range(0));
  auto& c = cafe();
  bench_sim::SimStations stations(n, c.port, KEY, mac_of);
  // Exactly these N are connected (the stations of an earlier size are gone).
  auto const connected = [&c] {
    int k = 0;
    std::vector<std::pair<std::string, srv::ClientHandle>> list;
    {
      auto g = c.server->lock_blocking();
      list = g->client_list();
    }
    for (auto& [mac, rec] : list)
      if (rec->lock_blocking()->connection) ++k;
    return k;
  };
  auto const settle = Clock::now() + 10s;
  while (connected() != n && Clock::now() < settle) std::this_thread::sleep_for(20ms);
  check(connected() == n, "only the bench's stations connected");
  auto menu = c.run(srv::build_client_menu(c.server));
  check(menu && *menu, "build the menu");
  auto const& built = **menu;
  auto const waves = static_cast<double>((static_cast<std::size_t>(n) + srv::PUSH_CONCURRENCY - 1) /
                                         srv::PUSH_CONCURRENCY);
  double push_s = 0, floor_s = 0, build_s = 0, cpu_s = 0, link_s = 0, sim_s = 0, link_wait_s = 0, sim_wait_s = 0;
  int k = 0;
  for (auto _ : state) {
    // One round trip at a time to single stations.
    std::vector<double> rtt;
    for (int i = 0; i < 16; ++i) {
      auto const mac = mac_of((k++ * 7919) % n);
      auto const a = Clock::now();
      auto r = c.run(srv::send_command(c.server, mac, srv::Command{cs::command::ClientMenu{built}}));
      auto const b = Clock::now();
      check(r && srv::response_ok(*r), "one menu round trip");
      rtt.push_back(secs(b - a));
    }
    std::sort(rtt.begin(), rtt.end());
    double const one = rtt[rtt.size() / 2];
    // The menu as the push builds it (its share of the push's fixed cost).
    {
      auto const m0 = Clock::now();
      auto again = c.run(srv::build_client_menu(c.server));
      build_s += secs(Clock::now() - m0);
      check(again && *again, "build the menu");
    }
    auto const cpu0 = cpu_seconds();
    auto const link0 = station_link_cpu_seconds();
    auto const sim0 = simulated_station_cpu_seconds();
    auto const link_wait0 = thread_runqueue_wait_seconds("station-link");
    auto const sim_wait0 = thread_runqueue_wait_seconds("sim-station");
    auto const a = Clock::now();
    auto failed = c.run(srv::push_client_menu_to_connected_clients(c.server));
    auto const b = Clock::now();
    cpu_s += cpu_seconds() - cpu0;
    link_s += station_link_cpu_seconds() - link0;
    sim_s += simulated_station_cpu_seconds() - sim0;
    link_wait_s += thread_runqueue_wait_seconds("station-link") - link_wait0;
    sim_wait_s += thread_runqueue_wait_seconds("sim-station") - sim_wait0;
    check(failed && *failed == 0, "the menu push", failed ? std::to_string(*failed) + " failed" : failed.error());
    push_s += secs(b - a);
    floor_s += waves * one;
    state.SetIterationTime(secs(b - a));
  }
  auto const it = static_cast<double>(state.iterations());
  state.counters["one_round_trip_ms"] = 1000.0 * floor_s / waves / it;
  state.counters["push_ms"] = 1000.0 * push_s / it;
  state.counters["floor_ms"] = 1000.0 * floor_s / it;
  state.counters["menu_build_ms"] = 1000.0 * build_s / it;
  state.counters["push_over_floor"] = push_s / floor_s;
  // Server and simulated stations together (one process): CPU seconds per
  // wall second of the push, 1.0 being one core.
  state.counters["push_cpu_cores"] = cpu_s / push_s;
  // The station-link thread's share of those.
  state.counters["station_link_cores"] = link_s / push_s;
  // The simulated stations' share (decoding every menu and answering it).
  state.counters["sim_station_cores"] = sim_s / push_s;
  // Share of the push's time that the station-link thread, and the
  // simulated stations' threads together, were ready to run but waited for
  // a processor (a busy machine shows here, not in the code's own work).
  state.counters["station_link_cpu_wait"] = link_wait_s / push_s;
  state.counters["sim_station_cpu_wait"] = sim_wait_s / push_s;
}

}  // namespace

BENCHMARK(BM_PushedFileFetch)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MenuPush)->Arg(500)->Arg(2000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  return 0;
}
