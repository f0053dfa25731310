// The application statistics page for "last30Days" over 2,000,000 usage
// rows of 500 stations (60 days of use), beside one plain indexed SELECT of
// the same window's rows with every column the summary reads, summed in a
// bare loop, on the same file in the same run.
//
// The summary reads the window once through the statistics' view (session
// and program filters, the overlap of each interval with the period), then
// groups, counts distinct values and spreads each interval over days and
// hours; the goal bounds that extra work at 10x the single plain read.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "ms_reporter.hpp"
#include "support.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/usage/summary.hpp"
#include "veradazud_db/usage/window.hpp"

namespace fs = std::filesystem;
namespace su = veradazud_db::usage::summary;

bench_support::Program const bench_support::PROGRAM{"app stats bench", "app-stats"};

namespace {

constexpr int STATIONS = 500;
constexpr int ROWS = 2'000'000;
constexpr int APPS = 300;
constexpr std::int64_t DAYS = 60;

using bench_support::check;

std::shared_ptr<veradazud_db::DbConn>& db() {
  static std::shared_ptr<veradazud_db::DbConn> handle = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    auto& c = *g;
    auto tx = veradazud_db::Transaction::begin(c);
    check(bool(tx), "begin");
    {
      auto app = c.prepare("INSERT INTO apps (id, app_name, app_exec, app_title) VALUES (?1, ?2, ?3, ?4)");
      check(bool(app), "prepare apps");
      for (int i = 0; i < APPS; ++i) {
        app->reset();
        // One program in five is a browser window with a page and a site in its title.
        bool const browser = i % 5 == 0;
        std::string const name = browser ? "Google Chrome" : "Game " + std::to_string(i);
        std::string const exec = browser ? "C:\\Program Files\\Google\\Chrome\\chrome.exe"
                                         : "C:\\Games\\G" + std::to_string(i) + "\\game.exe";
        std::string const title = browser ? "Page " + std::to_string(i) + " - site" + std::to_string(i % 40) +
                                                ".example - Google Chrome"
                                          : "Game " + std::to_string(i) + " window";
        app->bind_all("app-" + std::to_string(i), name, exec, title);
        check(bool(app->run()), "insert app");
      }
      auto row = c.prepare(
          "INSERT INTO app_usage (t, session_id, member_id, mac_address, app_id, run_time, used_time, start_time, "
          "end_time, is_unknown) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      check(bool(row), "prepare usage");
      std::int64_t const now = std::time(nullptr);
      std::int64_t const first = now - DAYS * 86400;
      std::int64_t const step = DAYS * 86400 / (ROWS / STATIONS);
      for (int i = 0; i < ROWS; ++i) {
        int const station = i % STATIONS;
        int const k = i / STATIONS;  // the station's k-th interval, in time order
        std::int64_t const start = first + k * step + station % 60;
        std::int64_t const length = 300 + (i % 7) * 300;
        std::string const mac = "02:00:00:00:" + std::to_string(station / 100) + ":" + std::to_string(station % 100);
        std::string const session = "run-" + std::to_string(station) + "-" + std::to_string(k / 8);
        row->reset();
        row->bind_all(start + length, session, "m-" + std::to_string(i % 2000), mac,
                      "app-" + std::to_string((i * 7 + station) % APPS), length, length - (i % 5) * 30, start,
                      start + length, i % 23 == 0 ? 1 : 0);
        check(bool(row->run()), "insert usage");
      }
    }
    check(bool(tx->commit()), "commit");
    check(bool(c.execute("ANALYZE")), "analyze");
    return opened;
  }();
  return handle;
}

std::pair<std::int64_t, std::int64_t> last_30_days() {
  auto p = veradazud_db::transactions::queries::get_date_range("last30Days", 0, 6);
  check(bool(p), "period");
  return *p;
}

void BM_app_stats_summary_last30(benchmark::State& state) {
  auto g = db()->get_conn();
  veradazud_types::types::general::AppStatsFilter f;
  f.date_key = "last30Days";
  for (auto _ : state) {
    auto r = su::get_app_stats_summary(*g, f, 0, 6);
    check(bool(r), "summary", r ? "" : r.error());
    benchmark::DoNotOptimize(r->total_used_time);
  }
}

// The same window's rows by the time-range index, with the program's name,
// executable and title, summed in a bare loop.
void BM_plain_window_select(benchmark::State& state) {
  auto g = db()->get_conn();
  auto const [from, to] = last_30_days();
  for (auto _ : state) {
    auto st = g->prepare(
        "SELECT au.session_id, au.member_id, au.mac_address, au.run_time, au.used_time, au.start_time, "
        "au.end_time, au.is_unknown, a.app_name, a.app_exec, a.app_title FROM app_usage au "
        "INDEXED BY idx_app_usage_time_range JOIN apps a ON a.id = au.app_id "
        "WHERE au.start_time < ?2 AND au.end_time > ?1");
    check(bool(st), "prepare plain");
    st->bind_all(from, to + 1);
    std::int64_t used = 0, run = 0, spans = 0, unknown = 0;
    std::size_t text = 0;
    for (;;) {
      auto has = st->step();
      check(bool(has), "step");
      if (!*has) break;
      run += st->int64(3);
      used += st->int64(4);
      spans += st->int64(6) - st->int64(5);
      unknown += st->int64(7);
      text += st->text(0).size() + st->text(2).size() + st->text(8).size() + st->text(9).size() +
              st->text(10).size() + (st->is_null(1) ? 0 : st->text(1).size());
    }
    benchmark::DoNotOptimize(used + run + spans + unknown + static_cast<std::int64_t>(text));
  }
}

// What one read of the window through the statistics' view costs: the
// summary's floor before any grouping or counting.
void BM_one_view_pass(benchmark::State& state) {
  auto g = db()->get_conn();
  auto const [from, to] = last_30_days();
  veradazud_types::types::general::AppStatsFilter f;
  for (auto _ : state) {
    auto st = g->prepare(veradazud_db::usage::window::statement(
        "SELECT au.session_id, au.member_id, au.mac_address, au.run_time, au.used_time, au.start_time, "
        "au.end_time, au.is_unknown, au.app_name, au.app_exec, au.app_title FROM windowed_usage au", f));
    check(bool(st), "prepare view");
    veradazud_db::usage::window::bind_window(*st, from, to, f);
    std::int64_t used = 0;
    for (;;) {
      auto has = st->step();
      check(bool(has), "step");
      if (!*has) break;
      used += st->int64(4);
    }
    benchmark::DoNotOptimize(used);
  }
}

BENCHMARK(BM_app_stats_summary_last30)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plain_window_select)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_one_view_pass)->Unit(benchmark::kMillisecond)->Iterations(3);

using Reporter = bench_ms::Reporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto const stats = reporter.ms_["BM_app_stats_summary_last30"];
  auto const plain = reporter.ms_["BM_plain_window_select"];
  if (stats > 0 && plain > 0) {
    std::printf("summary: %.1f ms; plain window select: %.1f ms\n", stats, plain);
    std::printf("app stats ratio %.2f\xC3\x97 (goal \xE2\x89\xA4 10\xC3\x97)\n", stats / plain);
    if (auto const view = reporter.ms_["BM_one_view_pass"]; view > 0)
      std::printf("one read through the view: %.1f ms (%.2f\xC3\x97 the plain read)\n", view, view / plain);
  }
  db().reset();
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  return 0;
}
