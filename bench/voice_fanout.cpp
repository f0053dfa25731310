// bench/voice_fanout: one voice message offered to 500 simulated stations in
// their sessions (the fan-out that "send_voice_preset" runs: one conversation
// and one voice message per station, the file registered under a token,
// `VoiceMessageAvailable` sent 32 at a time), against the station server on
// loopback with a real database file.
//
// Beside it, in the same run and alternated with it, the plainest way to do
// the same work: ceil(500/32) = 16 single `VoiceMessageAvailable` round trips
// one after the other (the floor of 32 in flight), plus the same 500
// conversations, participants and messages written with plain SQL in the
// same number of durable commits (three per station: the conversation with
// its participants, the message, its settled status).
//
// Prints: voice fan-out ratio R× (goal ≤ 2×)
//
//   bench_voice_fanout

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "sim_stations.hpp"
#include "support.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/uuid.hpp"

// Must stand outside the unnamed namespace, as it defines the variable support.hpp declares. The
// slug makes the scratch folder "vz-voice-fanout-bench-" followed by the process id.
bench_support::Program const bench_support::PROGRAM{"voice fan-out bench", "voice-fanout"};

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace voice = veradazud_server::models::communication::voice;
using Clock = std::chrono::steady_clock;
using bench_support::check;

constexpr int STATIONS = 500;
// Given to the server's settings and to the simulated stations alike; the two must match.
constexpr char KEY[] = "bench-key";

// Puts the index into the last two bytes: 300 is 0x012c and gives "02:d0:00:00:01:2c". Addresses
// stay distinct up to index 65535. The buffer fits 17 characters and the terminator.
std::string mac_of(int i) {
  char b[18];
  std::snprintf(b, sizeof b, "02:d0:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
  return b;
}

// The running server, its 500 stations and the separate database for the plain writes. Everything
// the io threads touch has to outlive them, so the destructor joins them before any member is
// destroyed.
struct Cafe {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::shared_ptr<veradazud_db::DbConn> plain_db;
  std::unique_ptr<bench_sim::SimStations> stations;
  std::vector<std::string> macs;
  std::filesystem::path file;

  template <class T>
  T run(asio::awaitable<T> a) {
    // Blocks the caller until the coroutine ends on one of the io threads, then returns its value
    // or rethrows its exception. The threads must therefore be running before the first call.
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  Cafe() {
    // This empties and recreates the bench folder, so it must come before plain.db and preset.wav
    // are put there.
    app->db = bench_support::fresh_schema_db();
    // The plain writes go to a file of their own on the same disk.
    {
      auto opened = veradazud_db::DbConn::open((bench_support::bench_dir() / "plain.db").string());
      check(bool(opened), "open plain");
      plain_db = *opened;
      auto g = plain_db->get_conn();
      check(bool(veradazud_db::schema::create_tables(*g)), "plain schema");
    }
    app->server = server;
    {
      // The whole configuration is set under one lock, which is given back at the end of the
      // block, before the server is started.
      auto g = server->lock_blocking();
      g->listen_host = "127.0.0.1";
      g->settings = [] {
        srv::ServerSettings s;
        // Port 0 lets the system pick a free port; the loop below learns which one from
        // bound_port.
        s.network.tcp_port = 0;
        s.network.connection_key = KEY;
        s.cafe_name = "bench";
        return s;
      };
      g->app_state = app;
    }
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    auto started = run(srv::start_server_socket(server, io.get_executor()));
    check(bool(started), "start");
    std::uint16_t port = 0;
    // Waits at most 1000 times 10 ms, about ten seconds. The lock is taken afresh for each look
    // and not held during the sleep, so the server can get it to store the port.
    for (int i = 0; i < 1000 && port == 0; ++i) {
      port = server->lock_blocking()->bound_port;
      if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    check(port != 0, "bind");
    stations = std::make_unique<bench_sim::SimStations>(STATIONS, port, KEY, mac_of);
    // Puts each station in a session, "s-0" to "s-499", by writing to its record directly, with no
    // login involved. A station the server does not know ends the run here.
    for (int i = 0; i < STATIONS; ++i) {
      macs.push_back(mac_of(i));
      auto rec = server->lock_blocking()->get_client(macs.back());
      check(bool(rec), "station registered");
      auto g = (*rec)->lock_blocking();
      cs::SessionInfo si;
      si.mac_address = macs.back();
      si.session_id = "s-" + std::to_string(i);
      g->session = si;
      g->status = cs::ClientStatus::Online;
    }
    file = bench_support::bench_dir() / "preset.wav";
    // Writes 480,044 bytes, all of value 2, so only the name makes it a WAV file. The temporary
    // stream is closed at the end of the statement, before any offer uses the file.
    std::ofstream(file, std::ios::binary) << std::string(5 * 96'000 + 44, '\x02');
  }
  // The stations leave first, then the server stops, and the pause gives the io threads time to
  // finish what that set off. Only then is io stopped and joined.
  ~Cafe() {
    stations.reset();
    srv::stop(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    // The app state was given the server and the server the app state; clearing this link keeps
    // them from holding each other.
    server->lock_blocking()->app_state.reset();
    std::error_code ec;
    std::filesystem::remove_all(bench_support::bench_dir(), ec);
  }

  // Times one offer to all stations. The clock stops before the results are checked, so the checks
  // cost the fan-out nothing, yet a single station that was not offered the message ends the run.
  double fan_out_seconds() {
    auto const t0 = Clock::now();
    auto sent = run(voice::offer_voice_message(server, macs, file, 5000));
    auto const t1 = Clock::now();
    check(bool(sent), "fan-out", sent ? "" : sent.error());
    for (auto const& r : *sent) check(r.status == "offered", "offered", r.mac);
    return std::chrono::duration<double>(t1 - t0).count();
  }

  // Returns the time of both parts together, first the round trips and then the SQL writes.
  double plain_seconds() {
    auto const t0 = Clock::now();
    // Rounds up: (500 + 31) / 32 is 16. Every trip goes to the first station, which is why the
    // offer names session "s-0".
    for (int i = 0; i < (STATIONS + 31) / 32; ++i) {
      veradazud_types::types::communication::VoiceMessageOffer offer;
      offer.message_id = veradazud_types::new_uuid_v4();
      offer.conversation_id = veradazud_types::new_uuid_v4();
      offer.asset_token = veradazud_types::new_uuid_v4();
      offer.target_session_id = "s-0";
      srv::Command c{cs::command::VoiceMessageAvailable{offer}};
      // Waits for the answer before the next command is sent, so the trips never overlap.
      auto r = run(srv::send_command(server, macs[0], std::move(c)));
      check(r && srv::response_ok(*r), "round trip");
    }
    auto const t1 = Clock::now();
    for (int i = 0; i < STATIONS; ++i) {
      // New ids each time let later iterations add rows without meeting the keys of earlier ones.
      auto const conv = veradazud_types::new_uuid_v4(), msg = veradazud_types::new_uuid_v4();
      auto c = plain_db->get_conn();
      check(bool(c->exec("BEGIN IMMEDIATE")), "begin");
      check(bool(c->exec("INSERT INTO communication_conversations (id, conversation_type, created_by_kind, created_at, "
                         "updated_at) VALUES (?1, 'server_client', 'server', 1, 1)",
                         conv)),
            "conversation");
      // The server's own row has an empty address and session; the station's row below carries its
      // MAC.
      check(bool(c->exec("INSERT INTO communication_participants (conversation_id, participant_kind, client_mac, "
                         "session_id, joined_at) VALUES (?1, 'server', '', '', 1)",
                         conv)),
            "server participant");
      check(bool(c->exec("INSERT INTO communication_participants (conversation_id, participant_kind, client_mac, "
                         "session_id, joined_at) VALUES (?1, 'client', ?2, 's', 1)",
                         conv, macs[static_cast<std::size_t>(i)])),
            "station participant");
      check(bool(c->exec("COMMIT")), "commit 1");
      check(bool(c->exec("BEGIN IMMEDIATE")), "begin");
      check(bool(c->exec("INSERT INTO communication_messages (id, conversation_id, message_type, sender_kind, body, "
                         "created_at) VALUES (?1, ?2, 'voice', 'server', '', 1)",
                         msg, conv)),
            "message");
      check(bool(c->exec("UPDATE communication_conversations SET updated_at = 1 WHERE id = ?1", conv)), "updated");
      check(bool(c->exec("COMMIT")), "commit 2");
      // Runs outside a transaction, so SQLite commits it by itself. That is the third commit for
      // this station, 1,500 in all for one call.
      check(bool(c->exec("UPDATE communication_messages SET delivery_status = 'offered' WHERE id = ?1", msg)),
            "settle");
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

double g_fan = 0, g_plain = 0;

// The café is built before the loop, where the library's timer is not yet running. Each iteration
// does the fan-out and then the plain work, and the ratio comes from the two sums, so longer
// iterations weigh more.
void BM_VoiceFanout(benchmark::State& state) {
  Cafe cafe;
  double fan = 0, plain = 0;
  for (auto _ : state) {
    fan += cafe.fan_out_seconds();
    plain += cafe.plain_seconds();
  }
  auto const n = static_cast<double>(state.iterations());
  state.counters["fan_out_ms"] = fan / n * 1000;
  state.counters["plain_ms"] = plain / n * 1000;
  state.counters["ratio"] = fan / plain;
  // Kept for main, which prints the ratio after the benchmark's own table.
  g_fan = fan;
  g_plain = plain;
}
// A fixed count spares the library its search for one, which would call the function again and
// build all 500 stations anew each time.
BENCHMARK(BM_VoiceFanout)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // g_plain stays 0 when a filter leaves the benchmark out; then there is nothing to divide and no
  // line is printed.
  if (g_plain > 0) std::printf("voice fan-out ratio %.2f× (goal ≤ 2×)\n", g_fan / g_plain);
  return 0;
}
