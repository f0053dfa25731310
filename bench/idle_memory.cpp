// Resident memory of an idle server after start, with the log writer's queue
// and with no queue at all, measured in the same run. The queue keeps its
// bound of 128,000 lines but must not pay for it up front: the two figures
// may differ by at most 1 MiB.
//
// Each figure comes from a child process of its own that starts what the
// server starts before its window (the two runtimes, the log with its day
// file, the data folders, the database with its schema), logs what a start
// logs, settles, and reads its resident set size.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "startup/create_dbs.hpp"
#include "startup/logging.hpp"
#include "runtime.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/log.hpp"

namespace fs = std::filesystem;
namespace app_paths = veradazud_server::models::app_paths;

namespace {

constexpr double GOAL_MIB = 1.0;
constexpr int START_LINES = 200;

double resident_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

[[noreturn]] void child(int out_fd, std::size_t queue_lines) {
  char tmpl[] = "/tmp/vz-idle-bench-XXXXXX";
  fs::path const root = ::mkdtemp(tmpl);
  for (char const* sub : {"home/.config", "tmp", "run"}) fs::create_directories(root / sub);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("NO_COLOR", "1", 1);
  // The console lines would mix with the benchmark's report.
  int const null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);

  auto* a = new VeradAzud::Runtime("shell");
  auto* b = new VeradAzud::Runtime("startup");
  VeradAzud::set_runtimes(a, b);
  auto const install_root = root / "home/.config/com.veradazud";
  fs::create_directories(install_root);
  (void)VeradAzud::logging::init_logging_with_queue(install_root / "logs", queue_lines);
  (void)app_paths::init_guarded(install_root);
  auto db = VeradAzud::create_dbs();
  for (int i = 0; i < START_LINES; ++i) {
    veradazud_types::log::warn("app_start", "idle benchmark start-up line", {{"i", i}, {"db_open", bool(db)}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double const rss = resident_mib();
  (void)::write(out_fd, &rss, sizeof rss);
  std::error_code ec;
  fs::remove_all(root, ec);
  ::_exit(0);
}

double measure(std::size_t queue_lines) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1], queue_lines);
  }
  ::close(fds[1]);
  double rss = -1;
  if (::read(fds[0], &rss, sizeof rss) != sizeof rss) rss = -1;
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return rss;
}

double g_with_queue = -1;
double g_without_queue = -1;

void BM_IdleServerResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    g_without_queue = measure(0);
    g_with_queue = measure(VeradAzud::logging::QUEUE_LINES);
  }
  state.counters["rss_with_queue_MiB"] = g_with_queue;
  state.counters["rss_without_queue_MiB"] = g_without_queue;
  state.counters["queue_cost_MiB"] = g_with_queue - g_without_queue;
}
BENCHMARK(BM_IdleServerResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_with_queue < 0 || g_without_queue < 0) {
    std::printf("idle memory: a measuring process failed\n");
    return 1;
  }
  double const cost = g_with_queue - g_without_queue;
  std::printf("idle server resident memory: %.1f MiB with the log queue (bound %zu lines), %.1f MiB without\n",
              g_with_queue, VeradAzud::logging::QUEUE_LINES, g_without_queue);
  std::printf("log queue cost %.1f MiB (goal \xE2\x89\xA4 %.0f MiB)\n", cost, GOAL_MIB);
  std::printf("goal %s\n", cost <= GOAL_MIB ? "met" : "missed");
  return 0;
}
