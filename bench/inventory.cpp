// The movement history over 1,000,000 stock-log rows: one page of 50 for one
// product and two reasons, with its totals, through the inventory store,
// beside a plain indexed COUNT and SUM of the same filter on the same file.
// Goal: the store's page at most 3x the time of the plain aggregate
// (ratio_pct of at least 33).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
namespace iq = veradazud_db::inventory::queries;
namespace inv = veradazud_types::types::inventory;

bench_support::Program const bench_support::PROGRAM{"inventory bench", "inventory"};

namespace {

constexpr int ROWS = 1000000;
// A million rows over 200 products gives each product 5,000. Reasons come in equal fifths, so
// product 17 has 1,000 "sale" and 1,000 "waste" rows: the filter matches 2,000, far more than one
// page.
constexpr int PRODUCTS = 200;
constexpr std::int64_t PRODUCT = 17;
// Three times the time is a third of the rate, hence 33.33 % as the lower bound.
constexpr double GOAL_PCT = 100.0 / 3.0;

using bench_support::bench_dir;
using bench_support::check;

// The static's initialiser loads the file on the first call only. The benchmark function may be
// entered several times while the library settles its iteration count, and each entry reuses the
// same rows.
std::shared_ptr<veradazud_db::DbConn> const& shared_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    // The two generators count differently: this one yields ids 1 to 200, the one below yields 0
    // to 999,999. The log's 1 + (i % 200) therefore names only products that exist here.
    check(bool(g->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                       "INSERT INTO products (id, name, category, unit, sale_price) "
                       "SELECT i, 'product ' || i, 'c', 'pcs', 100 FROM n",
                       static_cast<std::int64_t>(PRODUCTS))),
          "products");
    // Reasons cycle through all five; a row a minute, some sharing a second.
    check(bool(g->exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                       "INSERT INTO product_stock_log (product_id, created_at, qty_change, stock_after, reason, note) "
                       "SELECT 1 + (i % ?2), 1700000000 + (i / 2) * 60, "
                       "CASE WHEN i % 3 = 0 THEN 2.0 ELSE -1.0 END, 0, "
                       "CASE (i / ?2) % 5 WHEN 0 THEN 'sale' WHEN 1 THEN 'purchase' WHEN 2 THEN 'adjustment' "
                       "WHEN 3 THEN 'waste' ELSE 'return' END, NULL FROM n",
                       static_cast<std::int64_t>(ROWS), static_cast<std::int64_t>(PRODUCTS))),
          "log rows");
    // Comes after the load so that the planner's statistics describe the full tables for both
    // sides of the comparison.
    check(bool(g->execute("ANALYZE")), "analyze");
    return opened;
  }();
  return db;
}

void run_raw(veradazud_db::Connection& c) {
  // TOTAL gives 0.0 over no rows where SUM would give NULL, and an aggregate without GROUP BY
  // returns exactly one row, so the step below must find one.
  auto st = c.prepare_cached(
      "SELECT COUNT(*), TOTAL(qty_change) FROM product_stock_log WHERE product_id = ?1 AND reason IN (?2, ?3)");
  check(bool(st), "prepare raw");
  st->bind(1, PRODUCT).bind(2, "sale").bind(3, "waste");
  auto r = st->step();
  check(r && *r, "step raw");
  benchmark::DoNotOptimize(st->int64(0));
  benchmark::DoNotOptimize(st->real(1));
}

void run_store(veradazud_db::Connection& c) {
  inv::MovementFilter f;
  f.product_id = static_cast<std::uint32_t>(PRODUCT);
  f.reasons = {"sale", "waste"};
  f.limit = 50;
  auto r = iq::get_movements_page(c, f);
  check(bool(r), "get_movements_page");
  // With 2,000 matches a full page is certain, so a short one means that the filter or the data no
  // longer fit each other.
  check(r->rows.size() == 50, "page size");
  benchmark::DoNotOptimize(r->total);
}

// The data is loaded before the alternation starts, and one connection serves both sides
// throughout. The plain query goes first as the baseline, the store second.
void BM_MovementsPage(benchmark::State& state) {
  auto g = shared_db()->get_conn();
  bench_ratio::alternate(
      state, [&] { run_raw(*g); }, [&] { run_store(*g); }, "store_per_s");
}
BENCHMARK(BM_MovementsPage)->Unit(benchmark::kMillisecond);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (auto const it = r.counters.find("ratio_pct"); it != r.counters.end()) {
        // The text cuts the percentage to a whole number while the verdict compares the exact
        // value: 41.7 prints as 41. A later run with this counter replaces the line.
        line_ = r.run_name.function_name + ": page with totals at " + std::to_string(static_cast<int>(it->second)) +
                " % of the plain COUNT and SUM rate (goal: at least 33 %, i.e. at most 3x its time) -> " +
                (it->second >= GOAL_PCT ? "met" : "NOT met");
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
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
  // Runs before the static database handle is destroyed, which happens after main returns. With ec
  // passed, a failed removal does not throw and leaves the exit code at 0.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
