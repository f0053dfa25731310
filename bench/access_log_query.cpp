// The access-log search over 62 sealed days of 20,000 lines each, beside
// plain zstd decompression of the same day files in the same run. Goal: the
// search takes at most twice as long as decompressing alone, so the
// filtering adds no more than the decoding it has to do anyway.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio.hpp"
#include "veradazud_access_log_core/query.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace fs = std::filesystem;
namespace store = veradazud_access_log_core::store;
namespace query = veradazud_access_log_core::query;
using veradazud_access_log_core::line::Entry;
using veradazud_access_log_core::line::EventKind;

namespace {

constexpr int DAYS = 62;
constexpr int LINES_PER_DAY = 20'000;

std::int64_t today_days() {
  using namespace std::chrono;
  return floor<days>(system_clock::now()).time_since_epoch().count();
}

std::string key_of(std::int64_t days) {
  using namespace std::chrono;
  year_month_day const ymd{sys_days{std::chrono::days{days}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

// A cafe's day: connection lines of 100 stations with a session line now
// and then.
Entry line_of(std::int64_t day, int i) {
  Entry e;
  e.timestamp = day * 86400 + (i * 86399LL) / LINES_PER_DAY;
  e.kind = i % 50 == 0 ? EventKind::SessionStart : EventKind::Connection;
  e.local_ip = "192.168.1." + std::to_string(20 + i % 100);
  e.mac = "aa:bb:cc:dd:ee:" + std::to_string(10 + i % 90);
  e.hostname = "PC-" + std::to_string(i % 100);
  e.member_id = "3f2a9c1e-8d4b-4c61-9a7e-1b2c3d4e" + std::to_string(1000 + i % 500);
  e.member_name = "Member " + std::to_string(i % 500);
  e.session_id = std::to_string(100000 + i / 40);
  e.remote_ip = "93.184." + std::to_string(i % 256) + "." + std::to_string((i / 7) % 256);
  e.remote_port = static_cast<std::uint16_t>(i % 3 == 0 ? 443 : 80);
  e.local_port = static_cast<std::uint16_t>(50000 + i % 10000);
  e.protocol = "TCP";
  e.domain = "site" + std::to_string(i % 700) + ".example.com";
  e.process = "browser.exe";
  return e;
}

struct Folder {
  fs::path dir;
  std::vector<fs::path> compressed;
  std::int64_t first_day = 0;
  std::int64_t last_day = 0;
};

Folder const& folder() {
  static Folder const f = [] {
    Folder out;
    out.dir = fs::temp_directory_path() / ("vz-access-query-bench-" + std::to_string(::getpid()));
    fs::remove_all(out.dir);
    fs::create_directories(out.dir);
    out.last_day = today_days() - 1;
    out.first_day = out.last_day - DAYS + 1;
    {
      store::DayWriter w(out.dir);
      std::vector<Entry> batch;
      for (auto day = out.first_day; day <= out.last_day; ++day) {
        batch.clear();
        for (int i = 0; i < LINES_PER_DAY; ++i) batch.push_back(line_of(day, i));
        if (!w.write(batch)) std::abort();
      }
      w.close();
    }
    for (auto day = out.first_day; day <= out.last_day; ++day) {
      if (!store::seal_day(out.dir, key_of(day), nullptr)) std::abort();
      out.compressed.push_back(store::compressed_path(out.dir, key_of(day)));
    }
    return out;
  }();
  return f;
}

// Streams every day file through the zstd decoder into an 8 KiB buffer.
std::size_t decompress_all() {
  static std::vector<char> in(ZSTD_DStreamInSize());
  std::vector<char> out(8 * 1024);
  std::size_t total = 0;
  ZSTD_DCtx* d = ZSTD_createDCtx();
  for (auto const& p : folder().compressed) {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    std::ifstream file(p, std::ios::binary);
    while (file) {
      file.read(in.data(), static_cast<std::streamsize>(in.size()));
      ZSTD_inBuffer ib{in.data(), static_cast<std::size_t>(file.gcount()), 0};
      while (ib.pos < ib.size) {
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(d, &ob, &ib))) std::abort();
        total += ob.pos;
      }
    }
  }
  ZSTD_freeDCtx(d);
  return total;
}

query::Page search() {
  query::Query q;
  q.date_from = key_of(folder().first_day);
  q.date_to = key_of(folder().last_day);
  q.query = "pc-42";
  q.limit = 100;
  return query::query(folder().dir, q);
}

void BM_SearchBesideDecompression(benchmark::State& state) {
  std::uint64_t matches = 0;
  bench_ratio::alternate(
      state, [] { benchmark::DoNotOptimize(decompress_all()); },
      [&] {
        auto const page = search();
        if (page.scanned_days != DAYS) std::abort();
        matches = page.total;
      },
      "search_per_s");
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_SearchBesideDecompression)->Unit(benchmark::kMillisecond)->MinTime(3.0);

class Reporter : public bench_ratio::RatioReporter {
 public:
  using RatioReporter::alternated_ratio;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "UTC", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)folder();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (double const pct = reporter.alternated_ratio(); pct > 0) {
    double const slowdown = 100.0 / pct;
    std::printf("\nsearch of %d sealed days of %d lines: %.2f x the time of plain zstd decompression "
                "(goal: at most 2, %s)\n",
                DAYS, LINES_PER_DAY, slowdown, slowdown <= 2.0 ? "met" : "NOT met");
  }
  fs::remove_all(folder().dir);
  return 0;
}
