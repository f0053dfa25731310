// bench/remote_view: a simulated station streams a 1080p remote view at 60
// frames/s (a 100 KB keyframe each second, 15 KB delta frames) in tagged
// 1,400-byte chunks over loopback for 20 s, through the server's datagram
// receiver, frame assembler and emitter to one subscribed window that
// acknowledges as it goes. Beside it, in the same run, the same datagrams
// from the same sender go to a plain UDP receive loop. Reported: the
// process's CPU time of the first over the second, and the frames the
// subscriber missed.
//
//   bench_remote_view
// prints "remote view cpu R× (goal ≤ 3×), dropped D (goal 0)".

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/rm_station.hpp"
#include "loopback.hpp"
#include "support.hpp"
#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

bench_support::Program const bench_support::PROGRAM{"remote view bench", "remote-view"};

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace rmm = veradazud_server::models::remote_management;
namespace rms = fake_station::rm;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char KEY[] = "bench-key";
constexpr char MAC[] = "02:b0:00:00:00:01";
constexpr std::uint64_t SESSION = 7001;
constexpr int FPS = 60;
constexpr auto STREAM_FOR = 20s;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

rms::Bytes frame_bytes(bool key, std::uint32_t seq) {
  rms::Bytes au = key ? rms::Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0x28, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65}
                      : rms::Bytes{0, 0, 0, 1, 0x41};
  au.resize(key ? 100'000 : 15'000, static_cast<std::uint8_t>(1 + seq % 200));
  return au;
}

// Sends 20 s of frames at 60 frames/s through `streamer`; the frame count.
std::uint32_t stream(rms::RmStreamer& streamer, std::optional<rms::Key32> const& key) {
  auto const start = Clock::now();
  std::uint32_t seq = 0;
  auto const key_au = frame_bytes(true, 0);
  auto const delta_au = frame_bytes(false, 1);
  while (Clock::now() - start < STREAM_FOR) {
    ++seq;
    bool const is_key = seq % FPS == 1;
    streamer.send_frame(SESSION, seq, seq * 1000 / FPS, is_key ? key_au : delta_au, is_key, key);
    std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * seq / FPS));
  }
  return seq;
}

struct Cafe {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::uint16_t rm_port = bench_loopback::free_port();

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
      g->settings = [port = rm_port] {
        srv::ServerSettings s;
        s.network.tcp_port = 0;
        s.network.connection_key = KEY;
        s.network.rm_port = port;
        s.network.udp_port = 0;
        s.network.file_port = 0;
        s.cafe_name = "bench";
        return s;
      };
      g->app_state = app;
      auto handlers = std::make_shared<srv::SideListenerHandlers>();
      rmm::install_rm_handlers(*handlers);
      g->side_listener_handlers = handlers;
    }
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    auto started = run(srv::start_server_socket(server, io.get_executor()));
    check(bool(started), "start");
    for (int i = 0; i < 1000 && rmm::rm_udp_bound_port() == 0; ++i) std::this_thread::sleep_for(10ms);
    check(rmm::rm_udp_bound_port() != 0, "bind the datagram port");
  }
  ~Cafe() {
    srv::stop(server);
    std::this_thread::sleep_for(100ms);
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    server->lock_blocking()->app_state.reset();
  }
};

double g_ratio = 0;
std::uint64_t g_dropped = 0;

void BM_RemoteView(benchmark::State& state) {
  Cafe cafe;
  rmm::RmOfferState offer;
  offer.mac = MAC;
  offer.nonce.fill(0x11);
  offer.expires_at = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 600);
  offer.preset.mode = rmm::RemoteMode::FullControl;
  offer.preset.bitrate_kbps = 8000;
  offer.preset.max_fps = FPS;
  cafe.run(rmm::add_rm_offer(cafe.server, SESSION, offer));
  rms::RmStation st;
  st.mac = MAC;
  st.connection_key = KEY;
  st.session_id = SESSION;
  st.offer_nonce = offer.nonce;
  st.client_nonce.fill(0x22);
  for (int i = 0; i < 50 && !st.handshake(cafe.rm_port).accepted; ++i) std::this_thread::sleep_for(20ms);
  check(st.session_key.has_value(), "handshake");

  // The window: counts frame packets, acknowledges the newest every 5 ms.
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint32_t> newest{0};
  auto const id = rmm::subscribe_frames("bench", MAC, [&](std::vector<std::uint8_t> p) {
    std::uint32_t const seq = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
    newest.store(seq);
    frames.fetch_add(1);
    return true;
  });
  std::atomic<bool> acking{true};
  std::thread acker([&] {
    while (acking.load()) {
      if (frames.load() > 0) rmm::ack_frames("bench", id, newest.load());
      std::this_thread::sleep_for(5ms);
    }
  });

  // The plain loop: one socket, one thread, counting datagrams.
  int const plain = ::socket(AF_INET, SOCK_DGRAM, 0);
  int const buf = 4 * 1024 * 1024;
  ::setsockopt(plain, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind the plain socket");
  socklen_t n = sizeof a;
  ::getsockname(plain, reinterpret_cast<sockaddr*>(&a), &n);
  timeval tv{0, 200'000};
  ::setsockopt(plain, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  for (auto _ : state) {
    std::atomic<bool> receiving{true};
    std::atomic<std::uint64_t> datagrams{0};
    std::thread loop([&] {
      std::vector<std::uint8_t> b(65'536);
      while (receiving.load())
        if (::recv(plain, b.data(), b.size(), 0) > 0) datagrams.fetch_add(1);
    });
    auto const c0 = cpu_seconds();
    {
      rms::RmStreamer to_plain(ntohs(a.sin_port));
      (void)stream(to_plain, st.session_key);
    }
    std::this_thread::sleep_for(300ms);
    receiving.store(false);
    loop.join();
    auto const c1 = cpu_seconds();
    std::uint32_t sent = 0;
    {
      rms::RmStreamer to_server(rmm::rm_udp_bound_port());
      sent = stream(to_server, st.session_key);
      std::this_thread::sleep_for(500ms);
    }
    auto const c2 = cpu_seconds();
    g_ratio = (c2 - c1) / std::max(c1 - c0, 1e-9);
    g_dropped = sent > frames.load() ? sent - frames.load() : 0;
    state.counters["plain_cpu_s"] = c1 - c0;
    state.counters["server_cpu_s"] = c2 - c1;
    state.counters["frames"] = static_cast<double>(frames.load());
    state.counters["plain_datagrams"] = static_cast<double>(datagrams.load());
  }
  acking.store(false);
  acker.join();
  rmm::unsubscribe_frames(id);
  ::close(plain);
}
BENCHMARK(BM_RemoteView)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The scratch files go also when a failed step ends the run.
  std::atexit([] { std::filesystem::remove_all(bench_support::bench_dir()); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("remote view cpu %.2f× (goal ≤ 3×), dropped %llu (goal 0)\n", g_ratio,
              static_cast<unsigned long long>(g_dropped));
  return 0;
}
