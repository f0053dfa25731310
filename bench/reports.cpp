// The owner's reports over a year of 1,000,000 ledger rows with 700 till
// shifts and 5,000 expenses, each beside a plain statement over the same rows
// in the same run:
// - the day-end summary of one business day against an indexed SUM of that
//   day (goal: at most 20x its time, ratio_pct of at least 5);
// - the reporting summary of "last30Days" against an indexed SUM of those
//   30 days (goal: at most 10x, ratio_pct of at least 10);
// - a searched ledger page against a plain COUNT with the same LIKE
//   (goal: at most 5x, ratio_pct of at least 20).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pages.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/reporting_summary.hpp"

namespace fs = std::filesystem;
namespace tq = veradazud_db::transactions::queries;
namespace de = veradazud_db::cash_register::day_end;
namespace gen = veradazud_types::types::general;
namespace insight = veradazud_types::types::insight;

bench_support::Program const bench_support::PROGRAM{"reports bench", "reports"};

namespace {

constexpr std::int64_t ROWS = 1000000;
constexpr std::int64_t SHIFTS = 700;
constexpr std::int64_t EXPENSES = 5000;
constexpr std::int64_t YEAR = 365 * 86400;
constexpr std::uint32_t DAY_START = 6;

using bench_support::bench_dir;
using bench_support::check;

struct Fixture {
  std::shared_ptr<veradazud_db::DbConn> db;
  std::int64_t day_from = 0;  // yesterday's business day
  std::int64_t day_to = 0;
  std::int64_t month_from = 0;  // last30Days
  std::int64_t month_to = 0;
  std::string cash_methods = veradazud_db::cash_register::CashMethods::from_ids({}).json();
};

// A year ending now: a ledger row every 31.5 s over five cashiers and 100
// stations, in the mix of a cafe (sessions, orders, consoles, wallet top-ups;
// cash, card, on account, member wallet; one refund in fifty); one PC session
// per five session rows with some equipment; till shifts of eight hours;
// expenses spread over the year.
Fixture const& fixture() {
  static Fixture const f = [] {
    Fixture f;
    f.db = bench_support::fresh_schema_db();
    auto g = f.db->get_conn();
    auto& c = *g;
    auto const start = static_cast<std::int64_t>(std::time(nullptr)) - YEAR;
    check(bool(c.execute("BEGIN")), "begin");
    for (int i = 0; i < 5; ++i)
      check(bool(c.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES (?1, ?1, 'x', 1)",
                        "cashier-" + std::to_string(i))),
            "cashiers");
    check(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                      "INSERT INTO sessions (id, session_type, mac, start_time, end_time, duration_minutes, "
                      "is_open, cashier_id, equipment_amount) "
                      "SELECT i + 1, 'pc', printf('AA:00:00:00:00:%02d', i % 100), ?2 + i * 157, ?2 + i * 157 + 3600, "
                      "60, 0, 'cashier-' || (i % 5), CASE WHEN i % 7 = 0 THEN 150 ELSE 0 END FROM n",
                      ROWS / 5, start)),
          "sessions");
    check(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                      "INSERT INTO transactions (timestamp, transaction_type, mac, cashier_id, session_id, "
                      "base_amount, vat_amount, gross_amount, net_amount, amount, vat_rate, currency, "
                      "payment_method, note, duration_minutes, is_refund) "
                      "SELECT ?2 + (i * 63) / 2, "
                      "CASE i % 4 WHEN 0 THEN 'sessions' WHEN 1 THEN 'orders' WHEN 2 THEN 'consoles' "
                      "ELSE 'member_wallet_topup' END, printf('AA:00:00:00:00:%02d', i % 100), "
                      "'cashier-' || (i % 5), CASE WHEN i % 4 = 0 THEN i / 20 + 1 END, "
                      "1000 + i % 900, 180, 1180 + i % 900, 1180 + i % 900, 1180 + i % 900, 0.18, 'EUR', "
                      "CASE i % 5 WHEN 0 THEN 'card' WHEN 1 THEN 'on_account' WHEN 2 THEN 'member_wallet' "
                      "ELSE 'cash' END, "
                      "CASE i % 3 WHEN 0 THEN 'Session Start' WHEN 1 THEN 'Add Time' ELSE 'order ' || i END, "
                      "CASE WHEN i % 4 = 0 THEN 60 ELSE 0 END, CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END FROM n",
                      ROWS, start)),
          "ledger rows");
    check(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                      "INSERT INTO cash_register_sessions (cashier_id, opened_at, closed_at, opening_balance, "
                      "closing_balance, expected_balance, difference, status) "
                      "SELECT 'cashier-' || (i % 5), ?2 + i * (?3 / ?1), ?2 + i * (?3 / ?1) + 28800, 10000, "
                      "10000, 10000, 0, 'closed' FROM n",
                      SHIFTS, start, YEAR)),
          "shifts");
    check(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
                      "INSERT INTO expenses (title, amount, paid_at, vendor, cashier_id, payment_method) "
                      "SELECT 'expense ' || i, 500 + i % 1000, CASE WHEN i % 10 = 0 THEN NULL ELSE ?2 + i * (?3 / ?1) END, "
                      "'vendor ' || (i % 40), 'cashier-' || (i % 5), CASE WHEN i % 2 = 0 THEN 'cash' ELSE 'card' END "
                      "FROM n",
                      EXPENSES, start, YEAR)),
          "expenses");
    check(bool(c.execute("COMMIT")), "commit");
    check(bool(c.execute("ANALYZE")), "analyze");
    auto const day = tq::get_date_range("yesterday", 0, DAY_START);
    auto const month = tq::get_date_range("last30Days", 0, DAY_START);
    check(day && month, "periods");
    f.day_from = day->first;
    f.day_to = day->second;
    f.month_from = month->first;
    f.month_to = month->second;
    return f;
  }();
  return f;
}

// A plain indexed SUM over the live rows of a period.
void plain_sum(veradazud_db::Connection& c, std::int64_t from, std::int64_t to) {
  auto st = c.prepare_cached(
      "SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2");
  check(bool(st), "prepare sum");
  st->bind(1, from).bind(2, to);
  auto r = st->step();
  check(r && *r, "step sum");
  benchmark::DoNotOptimize(st->int64(0));
}

void BM_DayEndSummary(benchmark::State& state) {
  auto const& f = fixture();
  auto g = f.db->get_conn();
  insight::StatsFilter filter;
  filter.date_key = "yesterday";
  bench_ratio::alternate(
      state, [&] { plain_sum(*g, f.day_from, f.day_to); },
      [&] {
        auto r = de::get_day_end_summary(*g, filter, 0, DAY_START, f.cash_methods);
        check(bool(r), "get_day_end_summary", r ? "" : r.error());
        benchmark::DoNotOptimize(r->sales_total);
      },
      "day_end_per_s");
}
BENCHMARK(BM_DayEndSummary)->Unit(benchmark::kMillisecond);

void BM_ReportingSummary(benchmark::State& state) {
  auto const& f = fixture();
  auto g = f.db->get_conn();
  gen::TransactionFilter filter;
  filter.date_key = "last30Days";
  bench_ratio::alternate(
      state, [&] { plain_sum(*g, f.month_from, f.month_to); },
      [&] {
        auto r = tq::get_reporting_summary(*g, filter, 0, DAY_START);
        check(bool(r), "get_reporting_summary", r ? "" : r.error());
        check(r->total_count > 0, "summary rows");
        benchmark::DoNotOptimize(r->total_amount);
      },
      "summary_per_s");
}
BENCHMARK(BM_ReportingSummary)->Unit(benchmark::kMillisecond);

// The window's ledger page of the last 30 days searched for an order number,
// beside a COUNT of the same rows with the same LIKE on the note.
void BM_SearchedPage(benchmark::State& state) {
  auto const& f = fixture();
  auto g = f.db->get_conn();
  gen::TransactionFilter filter;
  filter.date_key = "last30Days";
  filter.limit = 50;
  std::optional<std::string> const q = "order 99";
  bench_ratio::alternate(
      state,
      [&] {
        auto st = g->prepare_cached(
            "SELECT COUNT(*) FROM transactions WHERE deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2 "
            "AND note LIKE ?3");
        check(bool(st), "prepare count");
        st->bind(1, f.month_from).bind(2, f.month_to).bind(3, "%order 99%");
        auto r = st->step();
        check(r && *r, "step count");
        benchmark::DoNotOptimize(st->int64(0));
      },
      [&] {
        auto r = tq::get_transactions_page(*g, filter, q, std::nullopt, 0, DAY_START);
        check(bool(r), "get_transactions_page", r ? "" : r.error());
        benchmark::DoNotOptimize(r->total);
      },
      "page_per_s");
}
BENCHMARK(BM_SearchedPage)->Unit(benchmark::kMillisecond);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      auto const it = r.counters.find("ratio_pct");
      if (it == r.counters.end()) continue;
      auto const& name = r.run_name.function_name;
      double goal = 0;
      char const* what = "";
      if (name == "BM_DayEndSummary") goal = 5, what = "day-end summary of one business day vs an indexed SUM (<= 20x)";
      if (name == "BM_ReportingSummary") goal = 10, what = "reporting summary of last30Days vs an indexed SUM (<= 10x)";
      if (name == "BM_SearchedPage") goal = 20, what = "searched ledger page vs a plain COUNT with the LIKE (<= 5x)";
      char line[256];
      std::snprintf(line, sizeof line, "goal %s: %.1f %% of the plain rate (%.1fx its time) -> %s\n", what,
                    static_cast<double>(it->second), 100.0 / static_cast<double>(it->second),
                    it->second >= goal ? "met" : "NOT met");
      lines_ += line;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::fputs(lines_.c_str(), stdout);
  }

 private:
  std::string lines_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
