// bench/mp4_record: ten minutes of a 1080p60 remote view (36,000 access
// units at about 1.7 Mbit/s, a quiet desktop: a 40 KB keyframe with its
// parameter sets every second, 3 KB delta frames)
// through the recorder's write_au_as into an MP4 file, alternated in every
// iteration with a plain 8 KiB-buffered write of the same Annex-B bytes to
// a file beside it. Both meet the same disk and page cache. Reported: the
// recorder's time over the plain write's.
//
//   bench_mp4_record
// prints "mp4 record ratio R× (goal ≤ 2×)".

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bit_writer.hpp"
#include "support.hpp"
#include "veradazud_capture_engine/mp4mux.hpp"

bench_support::Program const bench_support::PROGRAM{"mp4 record bench", "mp4-record"};

namespace fs = std::filesystem;
namespace mx = veradazud_capture_engine::mp4mux;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int FPS = 60;
constexpr int UNITS = 10 * 60 * FPS;
constexpr std::size_t KEY_BYTES = 40'000;
constexpr std::size_t DELTA_BYTES = 3'000;

using vz_test_bits::BitWriter;


// A baseline SPS of 1920×1080 (68 macroblock rows cropped by 8 lines).
Bytes sps_1080p() {
  BitWriter w;
  w.bits(66, 8);
  w.bits(0, 8);
  w.bits(40, 8);
  w.ue(0);
  w.ue(0);
  w.ue(2);
  w.ue(1);
  w.bit(0);
  w.ue(119);
  w.ue(67);
  w.bit(1);
  w.bit(1);
  w.bit(1);
  w.ue(0);
  w.ue(0);
  w.ue(0);
  w.ue(4);
  w.bit(0);
  w.bit(1);
  Bytes out = {0x67};
  out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

void append_nal(Bytes& au, Bytes const& nal) {
  au.insert(au.end(), {0, 0, 0, 1});
  au.insert(au.end(), nal.begin(), nal.end());
}

// Slice bytes without zero bytes, so that no start code appears inside.
Bytes slice(std::uint8_t header, std::size_t size, std::uint32_t seed) {
  Bytes s(size);
  s[0] = header;
  for (std::size_t i = 1; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<std::uint8_t>(1 + (seed >> 16) % 255);
  }
  return s;
}

std::vector<Bytes> make_units() {
  std::vector<Bytes> units;
  units.reserve(UNITS);
  auto const sps = sps_1080p();
  Bytes const pps = {0x68, 0xCE, 0x38, 0x80};
  for (int i = 0; i < UNITS; ++i) {
    Bytes au;
    if (i % FPS == 0) {
      append_nal(au, sps);
      append_nal(au, pps);
      append_nal(au, slice(0x65, KEY_BYTES, static_cast<std::uint32_t>(i)));
    } else {
      append_nal(au, slice(0x41, DELTA_BYTES, static_cast<std::uint32_t>(i)));
    }
    units.push_back(std::move(au));
  }
  return units;
}

void plain_write(fs::path const& file, std::vector<Bytes> const& units) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  check(f != nullptr, "open plain file");
  check(std::setvbuf(f, nullptr, _IOFBF, 8192) == 0, "buffer");
  for (auto const& u : units) check(std::fwrite(u.data(), 1, u.size(), f) == u.size(), "plain write");
  check(std::fclose(f) == 0, "plain close");
}

void record(fs::path const& file, std::vector<Bytes> const& units) {
  mx::AnnexBMp4Recorder rec(file);
  auto const frame = std::chrono::nanoseconds(1'000'000'000 / FPS);
  for (int i = 0; i < UNITS; ++i) {
    auto r = rec.write_au_as(units[static_cast<std::size_t>(i)], frame * i, false);
    check(bool(r), "write_au_as", r ? "" : r.error());
  }
  auto done = mx::AnnexBMp4Recorder::finish(std::move(rec));
  check(done && *done, "finish");
}

double g_ratio = 0;

void BM_Mp4Record(benchmark::State& state) {
  static std::vector<Bytes> const units = make_units();
  auto const& dir = bench_support::bench_dir();
  fs::create_directories(dir);
  Clock::duration plain{}, rec{};
  for (auto _ : state) {
    // One file at a time on the disk.
    auto const a = Clock::now();
    plain_write(dir / "plain.h264", units);
    auto const b = Clock::now();
    fs::remove(dir / "plain.h264");
    auto const c = Clock::now();
    record(dir / "rec.mp4", units);
    auto const d = Clock::now();
    fs::remove(dir / "rec.mp4");
    plain += b - a;
    rec += d - c;
  }
  g_ratio = std::chrono::duration<double>(rec).count() / std::chrono::duration<double>(plain).count();
  state.counters["ratio"] = g_ratio;
  std::uint64_t bytes = 0;
  for (auto const& u : units) bytes += u.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_Mp4Record)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The scratch files go also when a failed step ends the run.
  std::atexit([] { std::filesystem::remove_all(bench_support::bench_dir()); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("mp4 record ratio %.2f× (goal ≤ 2×)\n", g_ratio);
  return 0;
}
