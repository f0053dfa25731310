// Backups of a busy cafe's file (1,000,000 ledger rows, 100,000 members):
// a snapshot and a gzip-compressed SQL dump beside a plain copy of the same
// file, in the same run and on the same disk. Goals: a snapshot takes at most
// three times as long as the copy; the dump streams, so its peak memory at
// 1,000,000 rows stays within 10 % of its peak at 100,000 rows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "ledger_file.hpp"
#include "veradazud_db/backup.hpp"

namespace fs = std::filesystem;
namespace bk = veradazud_db::backup;
using bench_ledger_file::check;
using veradazud_db::DbConn;

namespace {

constexpr int LARGE_LEDGER_ROWS = 1'000'000;
constexpr int LARGE_MEMBER_ROWS = 100'000;
constexpr int SMALL_LEDGER_ROWS = 100'000;
constexpr int SMALL_MEMBER_ROWS = 10'000;

fs::path const& work_dir() {
  static fs::path const dir = [] {
    auto d = fs::temp_directory_path() / ("vz-backup-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path const& large_file() {
  static fs::path const path = [] {
    auto const p = work_dir() / "large.db";
    bench_ledger_file::build(p, LARGE_LEDGER_ROWS, LARGE_MEMBER_ROWS);
    return p;
  }();
  return path;
}

fs::path const& small_file() {
  static fs::path const path = [] {
    auto const p = work_dir() / "small.db";
    bench_ledger_file::build(p, SMALL_LEDGER_ROWS, SMALL_MEMBER_ROWS);
    return p;
  }();
  return path;
}

fs::path backups_dir() { return work_dir() / "backups"; }

void clear_backups() {
  fs::remove_all(backups_dir());
  fs::create_directories(backups_dir());
}

void BM_PlainCopy(benchmark::State& state) {
  auto const& src = large_file();
  auto const dst = work_dir() / "copy.db";
  for (auto _ : state) {
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    state.PauseTiming();
    fs::remove(dst);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(src)));
}

void BM_Snapshot(benchmark::State& state) {
  auto db = DbConn::open(large_file().string());
  check(bool(db), "open large file");
  for (auto _ : state) {
    auto g = (*db)->get_conn();
    auto made = bk::create_backup(*g, backups_dir().string(), bk::mt::BackupJobTrigger::Manual);
    check(bool(made), "snapshot");
    state.PauseTiming();
    clear_backups();
    state.ResumeTiming();
  }
}

void BM_GzipDump(benchmark::State& state) {
  auto db = DbConn::open(large_file().string());
  check(bool(db), "open large file");
  for (auto _ : state) {
    auto g = (*db)->get_conn();
    auto made = bk::create_dump(*g, backups_dir().string(), true);
    check(bool(made), "dump");
    state.PauseTiming();
    clear_backups();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GzipDump)->Unit(benchmark::kMillisecond)->Iterations(1);

// The process's peak resident memory in KiB ("VmHWM").
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmHWM:") {
      in >> value;
      break;
    }
    in.ignore(1 << 16, '\n');
  }
  return value;
}

// How far one gzip dump of the file raises the process's resident memory
// above what it held before the dump, in KiB. The peak mark is reset first
// ("5" in clear_refs), so an earlier peak does not hide this one.
long dump_peak_rise_kib(fs::path const& file) {
  auto db = DbConn::open(file.string());
  check(bool(db), "open file for dump");
  auto g = (*db)->get_conn();
  std::ofstream("/proc/self/clear_refs") << "5";
  long const before = peak_kib();
  auto made = bk::create_dump(*g, backups_dir().string(), true);
  check(bool(made), "dump");
  long const after = peak_kib();
  clear_backups();
  return after - before;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    for (auto const& r : runs)
      if (r.run_type == Run::RT_Iteration) ms[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  clear_backups();
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto const copy = reporter.ms["BM_PlainCopy"];
  auto const snap = reporter.ms["BM_Snapshot"];
  if (copy > 0 && snap > 0) {
    std::printf("\nplain copy of the %d-row file: %.1f ms; snapshot: %.1f ms; ratio %.2f (goal: at most 3, %s)\n",
                LARGE_LEDGER_ROWS, copy, snap, snap / copy, snap <= 3 * copy ? "met" : "NOT met");
  }
  if (auto const dump = reporter.ms["BM_GzipDump"]; dump > 0) std::printf("gzip dump: %.1f ms\n", dump);

  // Both dumps run after the files exist, the small one first, so that
  // building the files does not count against either.
  (void)small_file();
  (void)large_file();
  long const small_rise = dump_peak_rise_kib(small_file());
  long const large_rise = dump_peak_rise_kib(large_file());
  std::printf("dump peak memory rise: %ld KiB at %d rows, %ld KiB at %d rows (goal: within 10 %%, %s)\n", small_rise,
              SMALL_LEDGER_ROWS, large_rise, LARGE_LEDGER_ROWS,
              large_rise <= small_rise + small_rise / 10 ? "met" : "NOT met");
  fs::remove_all(work_dir());
  return 0;
}
