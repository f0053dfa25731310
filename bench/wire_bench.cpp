// Speed of the client link's binary codec: a small periodic report (Ping) and
// an envelope carrying a 1 MiB byte payload, each encoded and decoded, beside
// a plain memcpy of the same bytes in the same run.
//
// Goals: encoding and decoding the 1 MiB envelope at 50 % of memcpy's
// throughput or better; the Ping envelope above 5 million envelopes per
// second per core.
#include <benchmark/benchmark.h>

#include <cstring>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"

namespace {

namespace cs = veradazud_types::types::client_server;
namespace wire = veradazud_types::network::wire;

cs::ClientServerData envelope_with(cs::Command cmd) {
  cs::ClientServerData d;
  d.id = "3f2b8c1e-6d4a-4b7e-9a1c-2e5f7d9b0a41";
  d.t = 1700000000;
  d.client_info = {"5.3.6", "1.0.1+auth1", "abcdefghi", "PC-07", "192.168.1.57", "00:1A:2B:3C:4D:5E"};
  d.cmd = std::move(cmd);
  return d;
}

cs::ClientServerData ping_envelope() {
  cs::PingInfo p;
  p.t = 1700000000;
  p.system_idle = 42;
  p.os = {"Windows", "player", "10.0.19045", "win32", "Windows 10 Pro"};
  p.ram = {8123456789ull, 7000000000ull, 6500000000ull, 17179869184ull};
  p.network = {"123456789", "98765432", "00:1A:2B:3C:4D:5E"};
  p.screen_size = {1920, 1080};
  auto& s = p.session_info;
  s.mac_address = "00:1A:2B:3C:4D:5E";
  s.session_id = "9d1c2b3a-4e5f-4a6b-8c7d-1e2f3a4b5c6d";
  s.start_time = 1699996400;
  s.active_from = 1699996400;
  s.last_ping = 1700000000;
  s.used_seconds = 3600;
  s.remaining_seconds = 3600;
  s.total_seconds = 7200;
  s.status = cs::ClientStatus::Online;
  s.user_type = cs::UserType::Guest;
  s.payment_type = cs::PaymentType::PrePaid;
  s.payment_method = "cash";
  s.net_amount = 5000;
  s.currency = "TL";
  s.fraction_digits = 2;
  s.rx = "123456789";
  s.tx = "98765432";
  s.last_rx = "123000000";
  s.last_tx = "98000000";
  s.hostname = "PC-07";
  s.ip = "192.168.1.57";
  p.cpu_usage = 12.5f;
  return envelope_with(cs::command::Ping{std::move(p)});
}

constexpr std::size_t MIB = 1 << 20;

cs::ClientServerData big_envelope() {
  cs::FileDataChunk chunk;
  chunk.data.resize(MIB);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) chunk.data[i] = static_cast<std::uint8_t>(i * 131);
  chunk.total_size = MIB;
  chunk.is_last = true;
  return envelope_with(cs::command::FileData{std::move(chunk)});
}

void encode(benchmark::State& state, cs::ClientServerData const& d) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto b = wire::encode_wire(d).value();
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void decode(benchmark::State& state, cs::ClientServerData const& d) {
  auto const b = wire::encode_wire(d).value();
  for (auto _ : state) {
    auto r = wire::decode_wire<cs::ClientServerData>(b, wire::MESSAGE_LIMIT);
    if (!r) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void copy(benchmark::State& state, cs::ClientServerData const& d) {
  auto const b = wire::encode_wire(d).value();
  std::vector<std::uint8_t> out(b.size());
  for (auto _ : state) {
    std::memcpy(out.data(), b.data(), b.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}

void BM_PingEncode(benchmark::State& s) { encode(s, ping_envelope()); }
void BM_PingDecode(benchmark::State& s) { decode(s, ping_envelope()); }
void BM_PingMemcpy(benchmark::State& s) { copy(s, ping_envelope()); }
void BM_Payload1MiBEncode(benchmark::State& s) { encode(s, big_envelope()); }
void BM_Payload1MiBDecode(benchmark::State& s) { decode(s, big_envelope()); }
void BM_Payload1MiBMemcpy(benchmark::State& s) { copy(s, big_envelope()); }

BENCHMARK(BM_PingEncode);
BENCHMARK(BM_PingDecode);
BENCHMARK(BM_PingMemcpy);
BENCHMARK(BM_Payload1MiBEncode);
BENCHMARK(BM_Payload1MiBDecode);
BENCHMARK(BM_Payload1MiBMemcpy);

}  // namespace

BENCHMARK_MAIN();
