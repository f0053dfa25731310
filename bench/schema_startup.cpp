// Start-up schema run: a new, empty file against a busy cafe's file with
// 1,000,000 ledger rows and 100,000 members. Every start runs every upgrade
// step, so the time on the large file is what a cafe waits for at each start.
// Goal: under 1 s for the large file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "ledger_file.hpp"

namespace fs = std::filesystem;
using bench_ledger_file::check;
using bench_ledger_file::remove_db;
using veradazud_db::DbConn;

bench_support::Program const bench_support::PROGRAM{"schema bench", "schema"};

namespace {

constexpr int LEDGER_ROWS = 1'000'000;
constexpr int MEMBER_ROWS = 100'000;

using bench_ledger_file::work_dir;

// Builds the large file once per run (see ledger_file.hpp).
fs::path const& large_file() {
  static fs::path const path = [] {
    auto const p = work_dir() / "large.db";
    bench_ledger_file::build(p, LEDGER_ROWS, MEMBER_ROWS);
    return p;
  }();
  return path;
}

void BM_StartupSchemaRun_EmptyFile(benchmark::State& state) {
  auto const path = work_dir() / "empty.db";
  for (auto _ : state) {
    state.PauseTiming();
    remove_db(path);
    auto db = DbConn::open(path.string());
    check(bool(db), "open empty file");
    state.ResumeTiming();
    auto g = (*db)->get_conn();
    check(veradazud_db::schema::create_tables(*g), "schema run on empty file");
  }
}

void BM_StartupSchemaRun_LargeFile(benchmark::State& state) {
  auto const& path = large_file();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = DbConn::open(path.string());
    check(bool(db), "open large file");
    state.ResumeTiming();
    auto g = (*db)->get_conn();
    check(veradazud_db::schema::create_tables(*g), "schema run on large file");
  }
}

BENCHMARK(BM_StartupSchemaRun_EmptyFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StartupSchemaRun_LargeFile)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Keeps the mean time of each benchmark so that the ratio can be printed.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    for (auto const& r : runs) {
      if (r.run_type == Run::RT_Iteration) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // in the benchmark's unit (ms)
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto const empty = reporter.times.find("BM_StartupSchemaRun_EmptyFile");
  auto const large = reporter.times.find("BM_StartupSchemaRun_LargeFile");
  if (empty != reporter.times.end() && large != reporter.times.end() && empty->second > 0) {
    std::printf("\nschema run, empty file: %.1f ms\n", empty->second);
    std::printf("schema run, file with %d ledger rows and %d members: %.1f ms (goal: under 1000 ms, %s)\n",
                LEDGER_ROWS, MEMBER_ROWS, large->second, large->second < 1000.0 ? "met" : "NOT met");
    std::printf("ratio large / empty: %.2f\n", large->second / empty->second);
  }
  fs::remove_all(work_dir());
  return 0;
}
