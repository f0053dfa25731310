// bench/orders: the cafeteria sales statistics of the last 30 days over
// 1,000,000 closed orders with three lines each, as the statistics screen
// asks for them (totals, top products, categories, the business-day series,
// the median order and the histogram of order totals), beside a plain SUM of
// the same orders' line totals on the same file, alternated in one run.
// Goal: the statistics at most 4x the time of the plain SUM (ratio_pct of at
// least 25).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/stats.hpp"

namespace fs = std::filesystem;
namespace oq = veradazud_db::orders::queries;
namespace insight = veradazud_types::types::insight;

// Fills a scratch database once, on the first call of shared_db, and then times two readers of it
// over a single held connection. run_raw sums the order lines with one joined query, and run_stats
// makes the calls behind the statistics screen. The alternating helper runs both and leaves a
// ratio_pct counter, which GoalReporter turns into a verdict held back until the usual table is
// out. main removes the scratch directory last.
bench_support::Program const bench_support::PROGRAM{"orders bench", "orders"};

namespace {

constexpr std::int64_t ORDERS = 1000000;
constexpr std::int64_t PRODUCTS = 100;
constexpr std::int64_t START = 1700000000;
constexpr std::int64_t DAYS = 30;
constexpr double GOAL_PCT = 25.0;

using bench_support::bench_dir;
using bench_support::check;

std::shared_ptr<veradazud_db::DbConn> const& shared_db() {
  // Built once per process. The lambda's own hold on the connection ends when it returns, so the
  // benchmark can take it afterwards.
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    check(bool(g->execute("BEGIN")), "begin");
    check(bool(g->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                       "INSERT INTO products (id, name, category, unit, sale_price) "
                       "SELECT i, 'product ' || i, 'category ' || (i % 10), 'pcs', 100 + i FROM n",
                       PRODUCTS)),
          "products");
    // Orders spread evenly over the 30 days, opened by one of five cashiers.
    check(bool(g->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                       "INSERT INTO orders (id, created_at, status, source, total_amount) "
                       "SELECT i + 1, ?2 + i * (?3 * 86400 / ?1), 'closed', 'cafeteria', 0 FROM n",
                       ORDERS, START, DAYS)),
          "orders");
    // Line i belongs to order 1 + i / 3, so each order gets three consecutive lines. For i = 3, 4,
    // 5 that is order 2 with products 22, 29 and 36, quantities 2, 1 and 2, and line totals 244,
    // 129 and 272. The price 101 + (i * 7) % 100 equals the sale_price given to that product
    // above, so both formulas must change together.
    check(bool(g->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                       "INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, line_total) "
                       "SELECT 1 + i / 3, 1 + (i * 7) % ?2, 'product ' || (1 + (i * 7) % ?2), 101 + (i * 7) % ?2, "
                       "1 + i % 2, (101 + (i * 7) % ?2) * (1 + i % 2) FROM n",
                       ORDERS * 3, PRODUCTS)),
          "lines");
    // Orders go in with a total of 0 and get their real one here, once their lines exist; order 2
    // ends at 645.
    check(bool(g->execute("UPDATE orders SET total_amount = (SELECT SUM(line_total) FROM order_items "
                          "WHERE order_id = orders.id)")),
          "totals");
    check(bool(g->execute("COMMIT")), "commit");
    // Gives SQLite's query planner statistics about the filled tables, so it has to follow the
    // inserts.
    check(bool(g->execute("ANALYZE")), "analyze");
    return opened;
  }();
  return db;
}

constexpr std::int64_t FROM = START;
// Both ends of the range are inclusive, hence the - 1: the last second of day 30 counts, the next
// one does not.
constexpr std::int64_t TO = START + DAYS * 86400 - 1;

void run_raw(veradazud_db::Connection& c) {
  auto st = c.prepare_cached(
      "SELECT COALESCE(SUM(oi.line_total), 0) FROM order_items oi JOIN orders o ON o.id = oi.order_id "
      "WHERE o.status = 'closed' AND o.source = 'cafeteria' AND o.created_at >= ?1 AND o.created_at <= ?2");
  check(bool(st), "prepare raw");
  st->bind(1, FROM).bind(2, TO);
  auto r = st->step();
  check(r && *r, "step raw");
  benchmark::DoNotOptimize(st->int64(0));
}

void run_stats(veradazud_db::Connection& c) {
  insight::StatsFilter f;
  f.from = FROM;
  f.to = TO;
  auto stats = oq::get_sales_stats(c, f, 0, 0);
  check(bool(stats), "get_sales_stats", stats ? "" : stats.error());
  // Guards the comparison: a filter that dropped orders would make the statistics look faster than
  // they are.
  check(stats->total_orders == ORDERS, "all orders counted");
  auto amounts = oq::closed_order_amounts(c, FROM, TO, std::nullopt);
  check(bool(amounts), "closed_order_amounts");
  // The bucket width comes from the count and largest amount just read, so the histogram has to
  // follow that query. The 8 is passed to both calls and must stay the same in each.
  auto const width = oq::basket_bucket_width(amounts->count, amounts->largest, 8, 2);
  auto bins = oq::order_basket_histogram(c, FROM, TO, std::nullopt, width, 8);
  check(bool(bins), "order_basket_histogram");
  benchmark::DoNotOptimize(amounts->median);
  benchmark::DoNotOptimize(bins->size());
}

void BM_SalesStats(benchmark::State& state) {
  auto g = shared_db()->get_conn();
  bench_ratio::alternate(
      state, [&] { run_raw(*g); }, [&] { run_stats(*g); }, "stats_per_s");
}
BENCHMARK(BM_SalesStats)->Unit(benchmark::kMillisecond)->Iterations(5);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (auto const it = r.counters.find("ratio_pct"); it != r.counters.end()) {
        // The printed percentage is cut to a whole number while the verdict uses the full value:
        // 24.9 prints as 24 and is not met. A later run with the counter replaces the line.
        line_ = r.run_name.function_name + ": sales statistics at " + std::to_string(static_cast<int>(it->second)) +
                " % of the plain SUM rate (goal: at least 25 %, i.e. at most 4x its time) -> " +
                (it->second >= GOAL_PCT ? "met" : "NOT met");
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Stays empty when no run carried the counter, for example when a command-line filter excluded
    // the benchmark.
    if (!line_.empty()) std::printf("goal %s\n", line_.c_str());
  }

 private:
  std::string line_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing, so leftover files do not change
  // the exit status.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
