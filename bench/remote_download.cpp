// bench/remote_download: a 1 GiB file fetched from a simulated station the
// way the window's "remote_fs_get" fetches it (the fetch is announced to
// the station, which uploads the file over the file link into a folder of
// the server), beside a plain socket copy of the same bytes over loopback
// into a file of the same folder, in the same run. Both start from the same
// bytes in memory and end when the whole file is in place. Reported: the
// fetch's time over the plain copy's (the sum over all iterations).
//
//   bench_remote_download
// prints "remote download ratio R× (goal ≤ 1.5×)".

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "fake_station/rm_station.hpp"
#include "loopback.hpp"
#include "support.hpp"
#include "veradazud_server/models/remote_management/remote_fs.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

bench_support::Program const bench_support::PROGRAM{"remote download bench", "remote-download"};

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace rmm = veradazud_server::models::remote_management;
namespace rms = fake_station::rm;
namespace cs = veradazud_types::types::client_server;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char KEY[] = "bench-key";
constexpr char MAC[] = "02:b1:00:00:00:01";
constexpr std::uint64_t FILE_BYTES = std::uint64_t{1} << 30;

// Pseudo-random bytes: nothing either side could profit from.
rms::Bytes const& file_bytes() {
  static rms::Bytes const bytes = [] {
    rms::Bytes b(FILE_BYTES);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < b.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(b.data() + i, &x, 8);
    }
    return b;
  }();
  return bytes;
}

struct Cafe {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::uint16_t file_port = bench_loopback::free_port();
  std::shared_ptr<fake_station::FakeStation> station;

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  Cafe() {
    app->db = bench_support::fresh_schema_db();
    app->server = server;
    {
      auto g = server->lock_blocking();
      g->listen_host = "127.0.0.1";
      g->settings = [port = file_port] {
        srv::ServerSettings s;
        s.network.tcp_port = 0;
        s.network.connection_key = KEY;
        s.network.file_port = port;
        // No remote-view listeners: they would take the default ports.
        s.network.rm_port = 0;
        s.network.udp_port = 0;
        s.cafe_name = "bench";
        return s;
      };
      g->app_state = app;
      auto handlers = std::make_shared<srv::SideListenerHandlers>();
      handlers->file_client = srv::file_link_handler();
      g->side_listener_handlers = handlers;
    }
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    auto started = run(srv::start_server_socket(server, io.get_executor()));
    check(bool(started), "start");
    std::uint16_t port = 0;
    for (int i = 0; i < 1000 && port == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      port = server->lock_blocking()->bound_port;
    }
    check(port != 0, "bind the command port");
    // The file link binds beside the command port.
    bool file_link = false;
    for (int i = 0; i < 1000 && !file_link; ++i) {
      int const fd = bench_loopback::connect_loopback(file_port);
      file_link = fd >= 0;
      if (file_link)
        ::close(fd);
      else
        std::this_thread::sleep_for(10ms);
    }
    check(file_link, "bind the file link");
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = MAC;
    o.version = "5.1.1";
    auto connected =
        run(fake_station::FakeStation::connect(io.get_executor(), {asio::ip::make_address("127.0.0.1"), port}, o));
    check(bool(connected), "connect the station", connected ? "" : connected.error());
    station = *connected;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    check(bool(run(station->ping_with(info))), "the station's first report");
  }
  ~Cafe() {
    station.reset();
    srv::stop(server);
    std::this_thread::sleep_for(100ms);
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    server->lock_blocking()->app_state.reset();
  }
};

bool whole(fs::path const& p) {
  std::error_code ec;
  return fs::file_size(p, ec) == FILE_BYTES && !ec;
}

// The plain copy: one connection, the sender writing the bytes, the
// receiver reading them in 1 MiB pieces into a file.
void plain_copy(fs::path const& target) {
  int const ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(ls, 1) == 0, "plain listener");
  socklen_t n = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &n);
  std::thread sender([port = ntohs(a.sin_port)] {
    int const fd = bench_loopback::connect_loopback(port);
    check(fd >= 0 && bench_loopback::send_all(fd, file_bytes().data(), file_bytes().size()), "plain send");
    ::close(fd);
  });
  int const c = ::accept(ls, nullptr, nullptr);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(std::size_t{1} << 20);
  for (;;) {
    auto const k = ::read(c, buf.data(), buf.size());
    if (k <= 0) break;
    out.write(buf.data(), k);
  }
  out.close();
  ::close(c);
  ::close(ls);
  sender.join();
  check(whole(target), "plain copy landed");
}

double g_ratio = 0;

void BM_RemoteDownload(benchmark::State& state) {
  Cafe cafe;
  auto const& bytes = file_bytes();
  auto const folder = bench_support::bench_dir() / "downloads";
  fs::create_directories(folder);
  Clock::duration plain_time{}, fetch_time{};
  int n = 0;
  auto const plain_once = [&] {
    auto const target = folder / "plain.bin";
    auto const a = Clock::now();
    plain_copy(target);
    plain_time += Clock::now() - a;
    fs::remove(target);
  };
  auto const fetch_once = [&] {
    auto const id = "bench-get-" + std::to_string(n++);
    auto const target = folder / ("fetched-" + std::to_string(n) + ".bin");
    auto const a = Clock::now();
    auto asked = cafe.run(rmm::remote_fs_get(cafe.server, MAC, id, "C:\\Users\\Public\\big.bin", target, FILE_BYTES));
    check(asked && std::holds_alternative<cs::ResponseStatus::Ok>(asked->status.value), "the station is asked");
    auto const up = rms::upload_file(cafe.file_port, id, KEY, FILE_BYTES, bytes);
    check(up.accepted, "the station's upload", up.error);
    while (!whole(target)) std::this_thread::sleep_for(200us);
    fetch_time += Clock::now() - a;
    fs::remove(target);
  };
  // Each goes first in every other iteration, so neither always meets the
  // other's leftovers (dirty pages, a warm socket path).
  bool plain_first = true;
  for (auto _ : state) {
    if (plain_first) {
      plain_once();
      fetch_once();
    } else {
      fetch_once();
      plain_once();
    }
    plain_first = !plain_first;
  }
  auto const secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double const mib = static_cast<double>(FILE_BYTES) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["plain_mib_s"] = mib / secs(plain_time);
  state.counters["fetch_mib_s"] = mib / secs(fetch_time);
  g_ratio = secs(fetch_time) / secs(plain_time);
}
BENCHMARK(BM_RemoteDownload)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The scratch files go also when a failed step ends the run.
  std::atexit([] { std::filesystem::remove_all(bench_support::bench_dir()); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("remote download ratio %.2f× (goal ≤ 1.5×)\n", g_ratio);
  return 0;
}
