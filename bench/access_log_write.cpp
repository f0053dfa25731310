// The access log under a burst of connection lines: what a recording call
// costs the caller (it only completes the entry and queues it), what one
// writer job of 512 entries costs on the blocking pool, and sealing a busy
// day. Goals: a record call under 5 µs; a 512-entry job under 10 ms, so a
// cafe of 100 client PCs each sending 10000 connections a minute keeps the
// writer well under one core; sealing a day of 1,000,000 lines under 10 s.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "veradazud_access_log_core/store.hpp"
#include "veradazud_server/models/access_log.hpp"

namespace fs = std::filesystem;
namespace store = veradazud_access_log_core::store;
namespace al = veradazud_server::models::access_log;
using veradazud_access_log_core::line::Entry;
using veradazud_access_log_core::line::EventKind;

namespace {

fs::path fresh_dir(char const* name) {
  auto d = fs::temp_directory_path() / ("vz-access-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

Entry connection(std::int64_t ts, int i) {
  Entry e;
  e.timestamp = ts;
  e.kind = EventKind::Connection;
  e.local_ip = "192.168.1.20";
  e.mac = "aa:bb:cc:dd:ee:ff";
  e.hostname = "PC-" + std::to_string(i % 100);
  e.member_id = "3f2a9c1e-8d4b-4c61-9a7e-1b2c3d4e5f60";
  e.member_name = "Ann Lee";
  e.session_id = "123456";
  e.remote_ip = "93.184.216.34";
  e.remote_port = 443;
  e.local_port = static_cast<std::uint16_t>(50000 + i % 10000);
  e.protocol = "TCP";
  e.domain = "www.example.com";
  e.process = "browser.exe";
  return e;
}

// Recording with logging on but no writer: completion and the queue lookup,
// which is all a caller ever waits for.
void BM_RecordCall(benchmark::State& state) {
  al::set_config(true, true, true, "203.0.113.5");
  Entry const e = connection(1772708829, 1);
  for (auto _ : state) al::record(e);
  al::set_config(false, false, false, "");
}
BENCHMARK(BM_RecordCall);

void BM_WriterJob512(benchmark::State& state) {
  auto const dir = fresh_dir("job");
  store::DayWriter writer(dir);
  std::vector<Entry> batch;
  auto const now = std::time(nullptr);
  for (int i = 0; i < 512; ++i) batch.push_back(connection(now, i));
  for (auto _ : state) {
    if (!writer.write(batch)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * 512);
  writer.close();
  fs::remove_all(dir);
}
BENCHMARK(BM_WriterJob512)->Unit(benchmark::kMillisecond);

void BM_SealBusyDay(benchmark::State& state) {
  auto const lines = state.range(0);
  auto const dir = fresh_dir("seal");
  std::string const day = "2026-03-05";
  std::string text;
  for (int i = 0; i < 1000; ++i) text += connection(1772708829 + i, i).to_line() + "\n";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
      std::FILE* f = std::fopen(store::plain_path(dir, day).c_str(), "wb");
      for (std::int64_t i = 0; i < lines / 1000; ++i) std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    state.ResumeTiming();
    if (!store::seal_day(dir, day, nullptr)) state.SkipWithError("seal failed");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_SealBusyDay)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
