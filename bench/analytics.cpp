// The owner's analytics overview of 366 days over 1,000,000 ledger rows and
// 300,000 closed sessions, and the visited-sites summary over 5,000,000
// counter rows, each beside the same aggregates written as plain SQL
// statements on the same file in the same run:
//   - the overview beside its daily (this period and the one before),
//     monthly, weekday, hourly, category, top-list, expense and occupancy
//     sums;
//   - the sites summary beside the SUMs of its totals, per-site, per-station
//     and per-day lists.
// Goal for both: at most 1.5x the plain way.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ms_reporter.hpp"
#include "support.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/analytics/overview.hpp"
#include "veradazud_server/models/site_stats.hpp"

namespace fs = std::filesystem;
namespace an = veradazud_server::models::analytics;
namespace ss = veradazud_server::models::site_stats;

// Times the analytics overview and the visited-sites summary, each against hand-written SQL over
// the same rows of one seeded SQLite file. db() builds that file on its first call and hands the
// same connection to all four benchmarks, which fetch it before their timed loops, so seeding is
// not timed. The plain benchmarks step each statement to its end and add up its last column. main
// sets the time zone first, because the SQL groups by local time, then prints the two ratios and
// deletes the data.
bench_support::Program const bench_support::PROGRAM{"analytics bench", "analytics"};

namespace {

constexpr int LEDGER_ROWS = 1'000'000;
constexpr int SESSIONS = 300'000;
// db() crosses these three, giving one row for each combination. The days run from 2025-01-01 to
// 2025-09-07, so the year in SITE_QUERY takes in all of them.
constexpr int SITE_DAYS = 250, SITE_STATIONS = 100, SITES = 200;  // 5,000,000 counter rows
constexpr std::int64_t START = 1735689600;                      // 2025-01-01 00:00 UTC
constexpr std::int64_t SPAN = 366 * 86400;
// Both ends are inclusive, hence the - 1: the period ends on 2026-01-01 at 23:59:59 UTC. The one
// before it has the same length and stops a second before FROM, so no timestamp falls in both.
constexpr std::int64_t FROM = START, TO = START + SPAN - 1;
constexpr std::int64_t PREV_FROM = FROM - SPAN, PREV_TO = FROM - 1;
// The plain SQL spells this out as '-6 hours', so the two must change together. START is 01:00 in
// Berlin; six hours earlier is still the day before, so a sale then belongs to 2024-12-31.
constexpr std::uint8_t DAY_START = 6;

using bench_support::bench_dir;
using bench_support::check;

// SQLite needs the reset before a statement that has run can take new values. The arguments,
// temporary strings included, live until this returns, so bound text is still there when the
// statement executes.
template <class... A>
void run(veradazud_db::Stmt& st, A const&... a) {
  st.reset();
  st.bind_all(a...);
  check(bool(st.run()), "insert");
}

veradazud_db::Connection& db() {
  static std::unique_ptr<veradazud_db::Connection> conn = [] {
    fs::remove_all(bench_dir());
    fs::create_directories(bench_dir());
    auto opened = veradazud_db::Connection::open((bench_dir() / "veradazud.db").string());
    check(bool(opened), "open");
    auto& c = **opened;
    check(bool(veradazud_db::schema::create_tables(c)), "schema");
    check(bool(c.execute("PRAGMA foreign_keys = OFF")), "pragma");
    // One transaction for all inserts; without it SQLite would commit each row separately.
    auto tx = veradazud_db::Transaction::begin(c);
    check(bool(tx), "begin");
    {
      // These statements live in an inner block, so they are destroyed before the commit.
      auto ledger = c.prepare(
          "INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
          "gross_amount, net_amount, amount, currency, is_refund, mac) VALUES (?1, ?2, ?3, ?4, 0, ?4, ?4, ?4, 'EUR', "
          "?5, ?6)");
      auto session = c.prepare(
          "INSERT INTO sessions (session_type, is_open, start_time, end_time, duration_minutes, amount, mac) "
          "VALUES ('pc', 0, ?1, ?2, ?3, ?4, ?5)");
      auto expense = c.prepare("INSERT INTO expenses (title, amount, vendor, created_at) VALUES ('x', ?1, ?2, ?3)");
      check(ledger && session && expense, "prepare");
      // The plain sums leave out member_wallet and on_account, a quarter of the rows, and LOWER
      // makes Cash count like cash.
      char const* methods[] = {"cash", "card", "Cash", "member_wallet", "", "on_account", "card", "cash"};
      // In the loop below, integer division makes the step 63 seconds (63,244,800 / 1,000,000), so
      // the last row lies almost three days before TO. The i % 13 term puts rows slightly out of
      // time order: row 12 lands 840 seconds after PREV_FROM, row 13 at 819.
      char const* types[] = {"sessions", "orders", "products", "topup"};
      // Half of the rows in the period, half in the one before it.
      for (int i = 0; i < LEDGER_ROWS; ++i)
        run(*ledger, PREV_FROM + (2 * SPAN / LEDGER_ROWS) * i + (i % 13) * 7, types[i % 4], methods[i % 8],
            std::int64_t{100 + i % 900}, (i % 9 == 8) ? 1 : 0, "PC-" + std::to_string(i % 60));
      for (int i = 0; i < SESSIONS; ++i) {
        std::int64_t const start = PREV_FROM + (2 * SPAN / SESSIONS) * i;
        std::int64_t const length = 1800 + (i % 8) * 1800;
        // The stored minutes are 0, 5 or 10 short of the time between start and end, so the cap in
        // the occupancy sum has an effect. Session 23 spans 14,400 seconds but stores 230 minutes,
        // which is 13,800.
        run(*session, start, start + length, length / 60 - (i % 3) * 5, std::int64_t{200 + i % 500},
            "PC-" + std::to_string(i % 60));
      }
      for (int i = 0; i < 4000; ++i)
        run(*expense, std::int64_t{1000 + i % 700}, "vendor-" + std::to_string(i % 30),
            PREV_FROM + (2 * SPAN / 4000) * i);
      for (int i = 0; i < 60; ++i)
        check(bool(c.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES (?1, ?1, 0, 0)",
                          "PC-" + std::to_string(i))),
              "client");
      // The site counters: every day, station and site once, every tenth
      // site an address.
      check(bool(c.exec("WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < ?1 - 1), "
                        "s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < ?2 - 1), "
                        "k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < ?3 - 1) "
                        "INSERT INTO site_visits (day, kind, site_key, client_mac, member_id, hits, first_seen, "
                        "last_seen) SELECT date('2025-01-01', '+' || i || ' days'), CASE WHEN n % 10 = 0 THEN "
                        "'address' ELSE 'domain' END, 'site' || n || '.example', 'PC-' || j, CASE WHEN j % 3 = 0 "
                        "THEN 'm-' || j ELSE '' END, 1 + (i + j + n) % 17, 0, 0 FROM d, s, k",
                        SITE_DAYS, SITE_STATIONS, SITES)),
            "site rows");
    }
    check(bool(tx->commit()), "commit");
    check(bool(c.execute("ANALYZE")), "analyze");
    return std::move(*opened);
  }();
  return *conn;
}

// Binds ?1 and ?2 unconditionally, so the statement has to name both. The returned sum mixes
// counts and amounts; it only gives the caller a result to keep.
std::int64_t drain(veradazud_db::Connection& c, std::string const& sql, std::int64_t from, std::int64_t to) {
  auto st = c.prepare(sql);
  check(bool(st), "prepare plain", sql);
  st->bind(1, from);
  st->bind(2, to);
  std::int64_t sum = 0;
  for (;;) {
    auto has = st->step();
    check(bool(has), "step plain");
    if (!*has) break;
    sum += st->int64(st->column_count() - 1);
  }
  return sum;
}

void BM_overview(benchmark::State& state) {
  auto& c = db();
  for (auto _ : state) {
    // The time passed is a fixed moment a day after TO, not the clock, so every run asks for the
    // same thing.
    auto o = an::compute_analytics_overview_at(c, TO + 86400, FROM, TO, DAY_START);
    check(bool(o), "overview", o ? "" : o.error());
    benchmark::DoNotOptimize(o->net_revenue + static_cast<std::int64_t>(o->daily_series.size()));
  }
}

// The overview's aggregates as plain statements.
void BM_plain_overview(benchmark::State& state) {
  auto& c = db();
  // Without COALESCE a NULL payment method would make NOT IN yield NULL, and WHERE would drop the
  // row.
  std::string const where =
      " FROM transactions WHERE deleted = 0 AND COALESCE(LOWER(payment_method), '') NOT IN ('on_account', "
      "'member_wallet', 'prepaid_time') AND timestamp >= ?1 AND timestamp <= ?2";
  std::string const net = "SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END)";
  std::string const business_day = "date(timestamp, 'unixepoch', 'localtime', '-6 hours')";
  std::string const daily = "SELECT " + business_day + ", COUNT(*), " + net + where + " GROUP BY 1";
  std::string const expenses_by_vendor =
      "SELECT COALESCE(NULLIF(TRIM(vendor), ''), 'Unknown'), SUM(amount) FROM expenses WHERE created_at >= ?1 AND "
      "created_at <= ?2 GROUP BY 1 ORDER BY 2 DESC LIMIT 20";
  for (auto _ : state) {
    std::int64_t s = 0;
    s += drain(c, "SELECT COUNT(*), " + net + where, FROM, TO);
    s += drain(c, "SELECT COUNT(*) FROM sessions WHERE is_open = 0 AND start_time >= ?1 AND start_time <= ?2", FROM,
               TO);
    s += drain(c, "SELECT SUM(amount) FROM expenses WHERE created_at >= ?1 AND created_at <= ?2", FROM, TO);
    s += drain(c, daily, FROM, TO);
    s += drain(c, daily, PREV_FROM, PREV_TO);
    s += drain(c, "SELECT strftime('%Y-%m', timestamp, 'unixepoch', 'localtime', '-6 hours'), COUNT(*), " + net +
                      where + " GROUP BY 1",
               FROM, TO);
    // Grouped by column 2, the business day, with its weekday alongside: one row per day, not
    // seven in all.
    s += drain(c, "SELECT strftime('%w', timestamp, 'unixepoch', 'localtime', '-6 hours'), " + business_day + ", " +
                      net + where + " GROUP BY 2",
               FROM, TO);
    // No six-hour shift here: these are clock hours, so 06:00 stays 06.
    s += drain(c, "SELECT strftime('%H', timestamp, 'unixepoch', 'localtime'), " + net + where + " GROUP BY 1", FROM,
               TO);
    s += drain(c, "SELECT transaction_type, " + net + where + " GROUP BY 1 ORDER BY 2 DESC", FROM, TO);
    s += drain(c, "SELECT mac, COUNT(*), " + net + where + " GROUP BY 1 ORDER BY 3 DESC LIMIT 10", FROM, TO);
    s += drain(c, expenses_by_vendor, FROM, TO);
    s += drain(c, expenses_by_vendor, PREV_FROM, PREV_TO);
    // Seconds of each session inside the period, capped by its stored minutes. One that starts
    // 1,800 seconds before FROM, lasts 14,400 and stores 230 minutes counts min(13,800, 12,600) =
    // 12,600.
    s += drain(c, "SELECT COUNT(*), SUM(MIN(duration_minutes * 60, MIN(end_time, ?2) - MAX(start_time, ?1))) FROM "
                  "sessions WHERE is_open = 0 AND start_time <= ?2 AND end_time > ?1",
               FROM, TO);
    benchmark::DoNotOptimize(s);
  }
}

// ISO dates sort as text in time order, so day can be compared as a string. BM_plain_site_sums
// binds the same two dates.
ss::SiteStatsQuery const SITE_QUERY{"2025-01-01", "2025-12-31", "", "", 50};

void BM_site_summary(benchmark::State& state) {
  auto& c = db();
  for (auto _ : state) {
    auto s = ss::read_summary(c, SITE_QUERY, 50, true, true);
    check(bool(s), "site summary", s ? "" : s.error());
    benchmark::DoNotOptimize(s->total_hits);
  }
}

// The summary's sums, run raw.
void BM_plain_site_sums(benchmark::State& state) {
  auto& c = db();
  auto const sums = [&](std::string const& sql) {
    auto st = c.prepare(sql);
    check(bool(st), "prepare plain", sql);
    st->bind(1, SITE_QUERY.date_from);
    st->bind(2, SITE_QUERY.date_to);
    std::int64_t sum = 0;
    for (;;) {
      auto has = st->step();
      check(bool(has), "step plain");
      if (!*has) break;
      sum += st->int64(st->column_count() - 1);
    }
    return sum;
  };
  std::string const range = " FROM site_visits WHERE day >= ?1 AND day <= ?2";
  for (auto _ : state) {
    std::int64_t s = 0;
    s += sums("SELECT SUM(hits)" + range);
    s += sums("SELECT site_key, SUM(hits)" + range + " AND kind = 'domain' GROUP BY site_key");
    s += sums("SELECT site_key, SUM(hits)" + range + " AND kind = 'address' GROUP BY site_key");
    s += sums("SELECT client_mac, SUM(hits)" + range + " GROUP BY client_mac");
    s += sums("SELECT day, SUM(hits)" + range + " GROUP BY day");
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_overview)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plain_overview)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_site_summary)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plain_site_sums)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// SQLite's 'localtime' uses the process's zone, so it is set before any benchmark can run a query.
int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  benchmark::Initialize(&argc, argv);
  bench_ms::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("analytics", "BM_overview", "BM_plain_overview", 1.5);
  reporter.print_ratio("site stats", "BM_site_summary", "BM_plain_site_sums", 1.5);
  std::error_code ec;
  // The connection in db() is still open and closes only after main returns; Linux lets open files
  // be deleted. The error code keeps a failed delete from throwing.
  fs::remove_all(bench_dir(), ec);
  return 0;
}
