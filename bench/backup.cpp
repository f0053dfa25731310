// Backups of a busy cafe's file (1,000,000 ledger rows, 100,000 members):
// a snapshot and a gzip-compressed SQL dump beside a plain copy of the same
// file, in the same run and on the same disk. Goals: a snapshot takes at most
// three times as long as the copy; the dump streams, so its peak memory at
// 1,000,000 rows stays within 10 % of its peak at 100,000 rows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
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

bench_support::Program const bench_support::PROGRAM{"backup bench", "backup"};

namespace {

constexpr int LARGE_LEDGER_ROWS = 1'000'000;
constexpr int LARGE_MEMBER_ROWS = 100'000;
constexpr int SMALL_LEDGER_ROWS = 100'000;
constexpr int SMALL_MEMBER_ROWS = 10'000;

using bench_ledger_file::work_dir;

// The file with `ledger_rows` ledger rows, built once per run.
fs::path const& ledger_file(int ledger_rows, int member_rows) {
  static std::map<int, fs::path> built;
  auto [it, fresh] = built.try_emplace(ledger_rows, work_dir() / ("ledger-" + std::to_string(ledger_rows) + ".db"));
  if (fresh) bench_ledger_file::build(it->second, ledger_rows, member_rows);
  return it->second;
}
fs::path const& large_file() { return ledger_file(LARGE_LEDGER_ROWS, LARGE_MEMBER_ROWS); }
fs::path const& small_file() { return ledger_file(SMALL_LEDGER_ROWS, SMALL_MEMBER_ROWS); }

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

// The same copy made durable (flushed to the disk), as a backup must be.
void BM_DurableCopy(benchmark::State& state) {
  auto const& src = large_file();
  auto const dst = work_dir() / "copy.db";
  for (auto _ : state) {
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    int const fd = ::open(dst.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0 && ::fsync(fd) == 0, "flush copy");
    ::close(fd);
    state.PauseTiming();
    fs::remove(dst);
    state.ResumeTiming();
  }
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
BENCHMARK(BM_DurableCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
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

// Run as "--dump-peak FILE DIR": one gzip dump of FILE into DIR in a fresh
// process, printing the process's peak resident memory in KiB.
int dump_peak_child(char const* file, char const* dir) {
  auto db = DbConn::open(file);
  check(bool(db), "open file for dump");
  auto g = (*db)->get_conn();
  auto made = bk::create_dump(*g, dir, true);
  check(bool(made), "dump");
  fs::remove(made->file_path);
  std::printf("%ld\n", peak_kib());
  return 0;
}

// The peak resident memory of a fresh process that dumps the file, in KiB:
// what earlier benchmarks left in this process's heap does not count.
long dump_peak_kib(fs::path const& file) {
  auto const exe = fs::read_symlink("/proc/self/exe").string();
  auto const cmd = "'" + exe + "' --dump-peak '" + file.string() + "' '" + backups_dir().string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  check(p != nullptr, "start dump process");
  long kib = -1;
  if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
  check(::pclose(p) == 0 && kib > 0, "dump process");
  return kib;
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
  if (argc == 4 && std::string(argv[1]) == "--dump-peak") return dump_peak_child(argv[2], argv[3]);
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
  if (auto const durable = reporter.ms["BM_DurableCopy"]; durable > 0 && snap > 0)
    std::printf("durable copy (flushed to disk): %.1f ms; snapshot / durable copy: %.2f\n", durable, snap / durable);
  if (auto const dump = reporter.ms["BM_GzipDump"]; dump > 0) std::printf("gzip dump: %.1f ms\n", dump);

    long const small_peak = dump_peak_kib(small_file());
  long const large_peak = dump_peak_kib(large_file());
  std::printf("dump peak memory: %ld KiB at %d rows, %ld KiB at %d rows (goal: within 10 %%, %s)\n", small_peak,
              SMALL_LEDGER_ROWS, large_peak, LARGE_LEDGER_ROWS,
              large_peak <= small_peak + small_peak / 10 ? "met" : "NOT met");
  fs::remove_all(work_dir());
  return 0;
}
