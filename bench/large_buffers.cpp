// The memory of large station frames after they are handled, with the
// allocator as the station link sets it up and as it is by default. Eight
// threads each take one 64 MiB frame the way a connection's reader does (a
// first reservation of 1 MiB grown by reads of 64 KiB), decode a copy of it,
// leave a few small allocations behind (what a handler keeps: log lines,
// records), free the frame and trim as the server does; twice. Each setting
// runs in a child process of its own, which reports its resident memory idle,
// after each burst and a minute after the second (VZ_BENCH_BURST_GAP_SECONDS).
// Goal: with the station link's setting, back within a few tens of MiB of idle.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "veradazud_server/network/memory_release.hpp"

namespace net = veradazud_server::network;

namespace {

constexpr std::size_t FRAME = std::size_t{64} << 20;
constexpr int STATIONS = 8;

double resident_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// What stays behind a handled frame.
std::vector<std::unique_ptr<std::string>>& kept() {
  static auto* k = new std::vector<std::unique_ptr<std::string>>;
  return *k;
}

void one_frame(int seed, std::vector<std::unique_ptr<std::string>>& leftovers) {
  std::vector<std::uint8_t> body;
  body.reserve(std::size_t{1} << 20);
  std::vector<std::uint8_t> piece(65536, static_cast<std::uint8_t>(seed));
  while (body.size() < FRAME) body.insert(body.end(), piece.begin(), piece.end());
  std::vector<std::uint8_t> decoded(body.begin() + 64, body.end());
  std::vector<std::uint8_t>().swap(body);
  for (int i = 0; i < 64; ++i) leftovers.push_back(std::make_unique<std::string>(200, 'x'));
  benchmark::DoNotOptimize(decoded.data());
}

struct Figures {
  double idle, after1, after2, later;
};

Figures run(bool station_link_setting, int gap_s) {
  if (station_link_setting) net::keep_large_buffers_out_of_arenas();
  Figures f{};
  f.idle = resident_mib();
  double* after[2] = {&f.after1, &f.after2};
  for (int burst = 0; burst < 2; ++burst) {
    std::vector<std::thread> threads;
    std::vector<std::vector<std::unique_ptr<std::string>>> leftovers(STATIONS);
    for (int i = 0; i < STATIONS; ++i) threads.emplace_back([&, i] { one_frame(i + burst, leftovers[i]); });
    for (auto& t : threads) t.join();
    for (auto& l : leftovers)
      for (auto& p : l) kept().push_back(std::move(p));
    (void)net::release_memory_after_frame(FRAME);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    *after[burst] = resident_mib();
  }
  std::this_thread::sleep_for(std::chrono::seconds(gap_s));
  f.later = resident_mib();
  return f;
}

Figures in_child(bool station_link_setting, int gap_s) {
  int fds[2];
  Figures f{-1, -1, -1, -1};
  if (::pipe(fds) != 0) return f;
  std::fflush(nullptr);
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Figures const out = run(station_link_setting, gap_s);
    (void)!::write(fds[1], &out, sizeof out);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = Figures{-1, -1, -1, -1};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return f;
}

void report(benchmark::State& state, Figures const& f, char const* label) {
  state.counters["rss_idle_mib"] = f.idle;
  state.counters["rss_after_burst1_mib"] = f.after1;
  state.counters["rss_after_burst2_mib"] = f.after2;
  state.counters["rss_later_mib"] = f.later;
  std::printf("%s: idle %.1f MiB, after burst 1 %.1f MiB, after burst 2 %.1f MiB, later %.1f MiB\n", label, f.idle,
              f.after1, f.after2, f.later);
}

int gap_seconds() {
  char const* g = std::getenv("VZ_BENCH_BURST_GAP_SECONDS");
  return g ? std::max(0, std::atoi(g)) : 60;
}

void BM_LargeFrameMemory_StationLinkSetting(benchmark::State& state) {
  Figures f{};
  for (auto _ : state) f = in_child(true, gap_seconds());
  report(state, f, "station link setting");
}
void BM_LargeFrameMemory_AllocatorDefault(benchmark::State& state) {
  Figures f{};
  for (auto _ : state) f = in_child(false, gap_seconds());
  report(state, f, "allocator default");
}
BENCHMARK(BM_LargeFrameMemory_StationLinkSetting)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LargeFrameMemory_AllocatorDefault)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
