// The content-sync manifest file of a large release: 200,000 entries written
// in the file form and read back into the record, beside, in the same run,
// the JSON library's own parse of the same text into its value tree and its
// two-space dump of that tree, the plainest way to read and write the file.
//
// Goal: the record's writer and reader together take at most twice the time
// of the library's parse and dump. Prints "manifest ratio R× (goal ≤ 2×)",
// R being the record's time over the library's, alternated in every iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "ratio.hpp"
#include "veradazud_types/types/client_server/client_sync.hpp"

namespace {

namespace cs = veradazud_types::types::client_server;

cs::ClientSyncManifestData big_release() {
  cs::ClientSyncManifestData m{"sync-1766940000000000000-0f1e2d3c4b5a69788796a5b4c3d2e1f0", "C:\\Games\\Library",
                               true, true, "atomic_swap", 1048576, {}, "", ""};
  m.entries.reserve(200000);
  char path[96];
  char digest[65];
  for (int i = 0; i < 200000; ++i) {
    if (i % 50 == 0) {
      std::snprintf(path, sizeof path, "games/title-%04d/data", i / 50);
      m.entries.push_back({path, "directory", 0, ""});
      continue;
    }
    std::snprintf(path, sizeof path, "games/title-%04d/data/pack_%06d.bin", i / 50, i);
    for (int k = 0; k < 64; ++k) digest[k] = "0123456789abcdef"[(i * 7 + k * 13) & 15];
    digest[64] = 0;
    m.entries.push_back({path, "file", static_cast<std::uint64_t>(i) * 4099u + 17u, digest});
  }
  return m;
}

double g_ratio = 0;

void BM_Manifest200k(benchmark::State& state) {
  auto const manifest = big_release();
  std::string const text = cs::write_manifest_file(manifest).value();
  std::size_t sink = 0;
  auto raw = [&] {
    auto const tree = nlohmann::json::parse(text);
    std::string const out = tree.dump(2);
    sink += out.size() + tree.size();
  };
  auto subject = [&] {
    auto const out = cs::write_manifest_file(manifest);
    auto const back = cs::read_manifest_file(text);
    if (!out || !back || back->entries.size() != manifest.entries.size()) state.SkipWithError("manifest did not read back");
    sink += out->size() + back->entries.size();
  };
  bench_ratio::alternate(state, raw, subject, "manifest_per_s");
  benchmark::DoNotOptimize(sink);
  g_ratio = 100.0 / state.counters["ratio_pct"];
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_Manifest200k)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("manifest ratio %.2f\u00d7 (goal \u2264 2\u00d7)\n", g_ratio);
  return 0;
}
