// Virtual print uploads under load: 32 simulated client PCs on loopback each
// open one 15 MiB print job and upload it in 1 MiB sealed chunks through the
// real station server and spool (inside each station's upload budget, so
// nothing is throttled), timed until the last chunk is stored; the analysis
// of the file is not part of it (the jobs are left one byte short). Beside
// it, in the same run, the plainest way of doing the same work on the same
// bytes: one thread reads the same frames from a loopback socket, checks each
// frame's HMAC, decodes it, opens the chunk with AES-256-GCM and appends it
// to a file.
//
// Prints "vprint ratio R× (goal ≤ 2×)": the server's time over the plain
// loop's.
//
//   bench_vprint

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "../libs/virtual_print/tests/pdf_fixture.hpp"
#include "fake_station/fake_station.hpp"
#include "loopback.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "sim_stations.hpp"
#include "support.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/virtual_print/server_env.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/network/frame.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/print_channel.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace net = veradazud_server::network;
namespace cs = veradazud_types::types::client_server;
namespace pc = veradazud_types::network::print_channel;
namespace dc = veradazud_types::network::datagram_crypto;
namespace wire = veradazud_types::network::wire;
using bench_support::check;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int STATIONS = 32;
constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t CHUNKS = 15;
constexpr char KEY[] = "bench-vprint-link-key";

double g_ratio = 0;

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:7b:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

// One page of PDF padded to 15 MiB and one byte: the jobs stay one byte
// short, so their upload ends with the last 1 MiB chunk stored.
Bytes job_file() {
  auto base = pdf_fixture::pages_pdf(1, "/MediaBox [0 0 595 842]");
  return pdf_fixture::pages_pdf(1, "/MediaBox [0 0 595 842]", "", CHUNK * CHUNKS + 1 - base.size() - 2);
}

struct Cafe {
  VeradAzud::Runtime rt{"shell"};
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::uint16_t port = 0;

  Cafe() {
    (void)net::raise_open_file_limit();
    srv::set_first_contact_delay(std::chrono::hours(1));
    veradazud_server::models::app_paths::init(bench_support::bench_dir(), {});
    app->db = bench_support::fresh_schema_db();
    {
      auto doc = veradazud_types::types::settings::global_settings()->lock();
      doc->network.tcp_port = 0;
      doc->network.file_port = 0;
      doc->network.rm_port = 0;
      doc->network.udp_port = 0;
      doc->network.connection_key = KEY;
      doc->network.require_authenticated_frames = true;
      doc->printers.virtual_print.enabled = true;
      doc->printers.virtual_print.system_printer_name = "Office";
      doc->pricing.print_pricing_enabled = true;
      doc->pricing.bw_print_price_per_page = 20;
    }
    {
      auto g = server->lock_blocking();
      g->app_state = app;
      g->listen_host = "127.0.0.1";
      g->timings.stale_after = std::chrono::hours(1);
      g->settings = [] {
        auto doc = veradazud_types::types::settings::global_settings()->lock();
        return srv::server_settings_of(*doc);
      };
    }
    port = bench_server::listen_and_wait(server, rt);
    check(port != 0, "start the station server and bind its command port");
  }
};

// One station's job: its key and the fifteen sealed chunks, made before the
// clock starts (sealing is the station's work).
struct StationJob {
  std::string mac;
  std::string id;
  std::optional<pc::JobKey> key;
  std::vector<cs::VirtualPrintChunk> chunks;
};

StationJob open_job(bench_sim::SimStations& sims, fake_station::FakeStation& st, std::string const& mac,
                    Bytes const& file) {
  StationJob job;
  job.mac = mac;
  job.id = "bench-job";
  pc::Key32 secret{};
  check(dc::random_bytes(secret), "station secret");
  cs::VirtualPrintOpenRequest req;
  req.job_id = job.id;
  req.total_size = file.size();
  req.setup.copies = 1;
  auto const pub = *dc::x25519_public(secret);
  req.client_public.assign(pub.begin(), pub.end());
  srv::Command cmd{cs::command::VirtualPrintOpen{req}};
  auto answered = asio::co_spawn(sims.io, st.request(std::move(cmd), 30s), asio::use_future).get();
  check(answered && srv::response_ok(*answered) && answered->data.has_value(), "open the job");
  auto opened = wire::decode_wire<cs::VirtualPrintOpened>(*answered->data, wire::MESSAGE_LIMIT);
  check(opened && opened->value.accepted, "job accepted");
  job.key = pc::station_finish(secret, veradazud_server::models::admin_reset::public_key_bytes(), mac, job.id,
                               file.size(), opened->value.server_public, opened->value.signature);
  check(job.key.has_value(), "server signature");
  for (std::size_t i = 0; i < CHUNKS; ++i) {
    cs::VirtualPrintChunk c;
    c.job_id = job.id;
    c.generation = opened->value.generation;
    c.offset = i * CHUNK;
    c.total_size = file.size();
    std::span<std::uint8_t const> plain(file.data() + i * CHUNK, CHUNK);
    c.sealed = *job.key->seal(c.offset, 0, plain);
    if (i == 0) c.meta = *job.key->seal_meta({"Bench.pdf", ""});
    job.chunks.push_back(std::move(c));
  }
  return job;
}

// The server's side: every station sends its chunks one after the other,
// each answered before the next; the time until the last answer.
double upload_through_server(bench_sim::SimStations& sims, std::vector<StationJob> const& jobs) {
  std::atomic<int> pending{STATIONS}, failures{0};
  auto const start = Clock::now();
  for (int i = 0; i < STATIONS; ++i) {
    asio::co_spawn(
        sims.io,
        [&, i]() -> asio::awaitable<void> {
          auto& st = *sims.list[static_cast<std::size_t>(i)];
          for (auto const& c : jobs[static_cast<std::size_t>(i)].chunks) {
            srv::Command cmd{cs::command::VirtualPrintUpload{c}};
            auto sending = st.request(std::move(cmd), 60s);
            auto r = co_await std::move(sending);
            // A stored chunk is answered without data; anything else is a refusal.
            if (!r || !srv::response_ok(*r) || (r->data && !r->data->empty())) ++failures;
          }
          --pending;
        },
        asio::detached);
  }
  while (pending.load() > 0) std::this_thread::sleep_for(200us);
  double const secs = std::chrono::duration<double>(Clock::now() - start).count();
  check(failures.load() == 0, "chunks stored", std::to_string(failures.load()) + " refused");
  return secs;
}

// The same frames as a station sends them: length, then the authenticated body.
std::vector<Bytes> frames_of(std::vector<StationJob> const& jobs) {
  std::vector<Bytes> out;
  for (auto const& job : jobs) {
    net::FrameAuth auth = net::FrameAuth::station(KEY);
    auth.enable();
    std::array<std::uint8_t, 16> nonce{};
    nonce[0] = 1;
    auth.set_nonce(nonce);
    for (auto const& c : job.chunks) {
      cs::ClientServerData m;
      m.id = veradazud_types::new_uuid_v4();
      m.client_info = cs::ClientServerInfo{"5.3.3", "", KEY, "bench", "", job.mac};
      m.cmd = srv::Command{cs::command::VirtualPrintUpload{c}};
      net::WireEnvelope env{m.id, m.t, net::WireKind::Request, srv::encode_client_data(m)};
      auto body = net::encode_frame_body(env, &auth);
      auto const n = static_cast<std::uint32_t>(body.size());
      Bytes frame = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
      frame.insert(frame.end(), body.begin(), body.end());
      out.push_back(std::move(frame));
    }
  }
  return out;
}

// The plain loop: one thread reads every frame from a loopback socket,
// checks its HMAC, decodes it, opens the chunk and appends it to its
// station's file.
double upload_plainly(std::vector<StationJob> const& jobs, std::vector<Bytes> const& frames) {
  int const lst = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(lst, 1) == 0, "plain listener");
  socklen_t len = sizeof a;
  ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread writer([&] {
    int const fd = bench_loopback::connect_loopback(ntohs(a.sin_port));
    for (auto const& f : frames) bench_loopback::send_all(fd, f.data(), f.size());
    ::close(fd);
  });
  int const fd = ::accept(lst, nullptr, nullptr);
  std::vector<int> files;
  for (int i = 0; i < STATIONS; ++i) {
    auto const p = bench_support::bench_dir() / ("plain-" + std::to_string(i) + ".pdf");
    files.push_back(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  }
  std::size_t stored = 0;
  auto const start = Clock::now();
  Bytes body;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    std::uint8_t head[4];
    check(bench_loopback::recv_all(fd, head, 4), "frame length");
    std::size_t const n = (std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3];
    body.resize(n);
    check(bench_loopback::recv_all(fd, body.data(), n), "frame body");
    auto const mac = net::hmac_sha256(KEY, std::span<std::uint8_t const>(body.data(), n - 32));
    check(std::memcmp(mac.data(), body.data() + n - 32, 32) == 0, "frame HMAC");
    auto env = net::decode_envelope(std::span<std::uint8_t const>(body.data() + 30, n - 62));
    check(bool(env), "envelope");
    auto data = srv::decode_client_data(env->payload);
    check(bool(data), "station message");
    auto const* up = data->cmd.get_if<cs::command::VirtualPrintUpload>();
    check(up != nullptr, "upload");
    std::size_t const station = k / CHUNKS;
    auto plain = jobs[station].key->open(up->value.offset, 0, up->value.sealed);
    check(bool(plain), "chunk opens");
    check(::write(files[station], plain->data(), plain->size()) == static_cast<ssize_t>(plain->size()), "append");
    ++stored;
  }
  double const secs = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  for (int f : files) ::close(f);
  ::close(fd);
  ::close(lst);
  check(stored == frames.size(), "every frame");
  return secs;
}

void BM_VirtualPrintUpload(benchmark::State& state) {
  static Cafe cafe;
  auto const file = job_file();
  double server_secs = 0, plain_secs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh stations and jobs for every round.
    bench_sim::SimStations sims(STATIONS, cafe.port, KEY, mac_of);
    std::vector<StationJob> jobs;
    for (int i = 0; i < STATIONS; ++i) jobs.push_back(open_job(sims, *sims.list[static_cast<std::size_t>(i)], mac_of(i), file));
    auto const frames = frames_of(jobs);
    state.ResumeTiming();
    server_secs = upload_through_server(sims, jobs);
    plain_secs = upload_plainly(jobs, frames);
    state.PauseTiming();
    // The server's jobs end with the round (the spool space goes back).
    for (int i = 0; i < STATIONS; ++i) {
      cs::VirtualPrintDecision no{"bench-job", "", false, false};
      srv::Command cmd{cs::command::VirtualPrintDecide{no}};
      (void)asio::co_spawn(sims.io, sims.list[static_cast<std::size_t>(i)]->request(std::move(cmd), 30s),
                           asio::use_future)
          .get();
    }
    state.ResumeTiming();
  }
  double const mib = static_cast<double>(STATIONS * CHUNKS);
  state.counters["server_MiB_per_s"] = mib / server_secs;
  state.counters["plain_MiB_per_s"] = mib / plain_secs;
  g_ratio = server_secs / plain_secs;
  state.counters["ratio"] = g_ratio;
}
BENCHMARK(BM_VirtualPrintUpload)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

bench_support::Program const bench_support::PROGRAM{"vprint bench", "vprint"};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("vprint ratio %.2f\xC3\x97 (goal \xE2\x89\xA4 2\xC3\x97)\n", g_ratio);
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  // The station server's runtime is still running: leave without running
  // static destructors under it.
  std::fflush(stdout);
  std::_Exit(0);
}
