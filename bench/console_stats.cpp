// The console statistics of the reports screen over a year of a busy cafe
// (200 consoles, 300,000 archived console sessions with their play segments,
// 1,000,000 ledger rows), beside a plain SQLite aggregate of the same
// sessions and revenue rows on the same file in the same run.
//
// The statistics do more than the aggregate (segments, the even spread of
// play time, the cutting at business-day boundaries, the daily series), so
// the goal is a bound on that extra work: at most 3x the plain aggregate.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "ms_reporter.hpp"
#include "support.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
namespace cq = veradazud_db::consoles::queries;

bench_support::Program const bench_support::PROGRAM{"console stats bench", "console-stats"};

namespace {

constexpr int CONSOLES = 200;
constexpr int SESSIONS = 300'000;
constexpr int LEDGER_ROWS = 1'000'000;
constexpr std::int64_t YEAR_START = 1735689600;  // 2025-01-01 00:00 UTC
constexpr std::int64_t YEAR = 365 * 86400;

using bench_support::bench_dir;
using bench_support::check;

template <class... A>
void run(veradazud_db::Stmt& st, A const&... a) {
  st.reset();
  st.bind_all(a...);
  auto const r = st.run();
  if (!r) {
    std::fprintf(stderr, "console stats bench: insert: %s\n", r.error().message.c_str());
    std::exit(1);
  }
}

// Sessions spread evenly over the year, each 30 minutes to 4 hours, with two
// play segments that add up to its used time; about three ledger rows each,
// one in eight a refund.
veradazud_db::Connection& db() {
  static std::unique_ptr<veradazud_db::Connection> conn = [] {
    fs::remove_all(bench_dir());
    fs::create_directories(bench_dir());
    auto opened = veradazud_db::Connection::open((bench_dir() / "veradazud.db").string());
    check(bool(opened), "open");
    auto& c = **opened;
    check(bool(veradazud_db::schema::create_tables(c)), "schema");
    auto tx = veradazud_db::Transaction::begin(c);
    check(bool(tx), "begin");
    {
      auto console =
          c.prepare("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES (?1, ?2, 'default', 0)");
      check(bool(console), "prepare consoles");
      for (int i = 0; i < CONSOLES; ++i) run(*console, "C" + std::to_string(i), i % 2 ? "PS5" : "Xbox");
      auto session = c.prepare(
          "INSERT INTO console_sessions (device_id, start_time, end_time, used_time, completed, controller_charge) "
          "VALUES (?1, ?2, ?3, ?4, 1, ?5)");
      auto segment = c.prepare(
          "INSERT INTO console_alt_sessions (session_id, start_time, end_time, completed) VALUES (?1, ?2, ?3, 1)");
      auto ledger = c.prepare(
          "INSERT INTO transactions (transaction_type, session_id, base_amount, vat_amount, gross_amount, net_amount, "
          "amount, currency, payment_method, is_refund) VALUES ('consoles', ?1, ?2, 0, ?2, ?2, ?2, 'EUR', 'cash', ?3)");
      check(session && segment && ledger, "prepare");
      int rows = 0;
      for (int i = 0; i < SESSIONS; ++i) {
        std::int64_t const console_id = 1 + i % CONSOLES;
        std::int64_t const start = YEAR_START + (YEAR / SESSIONS) * i + (i % 7) * 60;
        std::int64_t const length = 1800 + (i % 8) * 1800;
        std::int64_t const used = length - 600;
        run(*session, console_id, start, start + length, used, std::int64_t{(i % 5) * 100});
        auto const id = c.last_insert_rowid();
        run(*segment, id, start, start + used / 2);
        run(*segment, id, start + used / 2 + 600, start + length);
        int const per_session = (i % 3 == 0) ? 4 : 3;
        for (int k = 0; k < per_session && rows < LEDGER_ROWS; ++k, ++rows)
          run(*ledger, id, std::int64_t{500 + (i + k) % 700}, (rows % 8 == 7) ? 1 : 0);
      }
    }
    check(bool(tx->commit()), "commit");
    check(bool(c.execute("ANALYZE")), "analyze");
    return std::move(*opened);
  }();
  return *conn;
}

veradazud_types::types::insight::StatsFilter year_filter() {
  veradazud_types::types::insight::StatsFilter f;
  f.date_key = "custom";
  f.from = YEAR_START;
  f.to = YEAR_START + YEAR - 1;
  return f;
}

void BM_console_stats_year(benchmark::State& state) {
  auto& c = db();
  auto const f = year_filter();
  for (auto _ : state) {
    auto r = cq::get_console_stats_at(c, f, 0, 6, YEAR_START + 2 * YEAR);
    check(bool(r), "stats");
    benchmark::DoNotOptimize(r->total_revenue);
  }
}

// The same sessions and revenue rows summed per console by SQLite alone.
void BM_plain_aggregate_year(benchmark::State& state) {
  auto& c = db();
  auto const f = year_filter();
  for (auto _ : state) {
    auto st = c.prepare(
        "SELECT cs.device_id, COUNT(*), SUM(cs.used_time), SUM(cs.controller_charge), "
        "SUM((SELECT COALESCE(SUM(CASE WHEN t.is_refund = 1 THEN -t.amount ELSE t.amount END), 0) "
        "FROM transactions t WHERE t.session_id = cs.id AND t.transaction_type = 'consoles' AND t.deleted = 0)) "
        "FROM console_sessions cs JOIN consoles c ON c.id = cs.device_id "
        "WHERE cs.completed = 1 AND COALESCE(c.is_table, 0) = 0 AND cs.start_time >= ?1 AND cs.start_time < ?2 "
        "GROUP BY cs.device_id");
    check(bool(st), "prepare aggregate");
    st->bind_all(*f.from, *f.to + 1);
    std::int64_t sum = 0;
    for (;;) {
      auto has = st->step();
      check(bool(has), "step");
      if (!*has) break;
      sum += st->int64(4);
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_console_stats_year)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_plain_aggregate_year)->Unit(benchmark::kMillisecond)->Iterations(5);

using Reporter = bench_ms::Reporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto const stats = reporter.ms_["BM_console_stats_year"];
  auto const plain = reporter.ms_["BM_plain_aggregate_year"];
  if (stats > 0 && plain > 0) {
    double const ratio = stats / plain;
    std::printf("console stats over a year: %.1f ms; plain aggregate: %.1f ms; ratio %.2fx\n", stats, plain, ratio);
    std::printf("goal: console stats at most 3x the plain aggregate: %s\n", ratio <= 3.0 ? "met" : "NOT met");
  }
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
