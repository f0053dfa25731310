// The analytics store over a year of a busy cafe (1,000,000 ledger rows,
// 300,000 closed sessions) and the audit chain's check over 1,000,000
// entries, each beside the plainest way of doing the same work on the same
// file in the same run:
//   - the daily revenue series, the daily candles and the key figures beside
//     the same aggregates written as plain SUM ... GROUP BY statements;
//   - verify_audit_chain beside a plain SELECT of the same rows and the
//     HMAC-SHA256 of the same canonical texts.
// Goal for both: at most 1.5x the plain way.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ms_reporter.hpp"
#include "support.hpp"
#include "veradazud_db/analytics/key_figures.hpp"
#include "veradazud_db/analytics/queries.hpp"
#include "veradazud_db/audit/queries.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
namespace aq = veradazud_db::analytics::queries;
namespace au = veradazud_db::audit::queries;

// Times the analytics queries and the audit chain check, each against a plain way of doing the
// same work on one seeded SQLite file. db() fills the ledger, the sessions and a valid hash chain
// on its first call, before any timed loop, and all four benchmarks share its connection. The
// chain is written and checked with the same KEY, and the plain audit benchmark hashes with it
// too. main sets the time zone before the benchmarks run, then prints one ratio for each pair.
bench_support::Program const bench_support::PROGRAM{"analytics store bench", "analytics-store"};

namespace {

constexpr int LEDGER_ROWS = 1'000'000;
constexpr int SESSIONS = 300'000;
constexpr int AUDIT_ROWS = 1'000'000;
constexpr std::int64_t YEAR_START = 1735689600;  // 2025-01-01 00:00 UTC
constexpr std::int64_t YEAR = 365 * 86400;
constexpr std::int64_t FROM = YEAR_START;
// The last second of the year, since the queries include both ends.
constexpr std::int64_t TO = YEAR_START + YEAR - 1;
// Has to agree with the '-6 hours' in drain and in the plain candle statement, or the two sides
// would group different days.
constexpr std::uint8_t DAY_START = 6;

using bench_support::bench_dir;
using bench_support::check;

// A fixed pattern, so each run builds the same chain. Seeding and verifying must share it: a
// different key would give other hashes and fail the check in BM_audit_verify.
au::AuditKey const KEY = [] {
  au::AuditKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return k;
}();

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
    auto tx = veradazud_db::Transaction::begin(c);
    check(bool(tx), "begin");
    {
      auto ledger = c.prepare(
          "INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
          "gross_amount, net_amount, amount, currency, is_refund) VALUES (?1, ?2, ?3, ?4, 0, ?4, ?4, ?4, 'EUR', ?5)");
      auto session = c.prepare(
          "INSERT INTO sessions (session_type, is_open, start_time, end_time, duration_minutes, amount) "
          "VALUES ('pc', 0, ?1, ?2, ?3, ?4)");
      check(ledger && session, "prepare");
      char const* methods[] = {"cash", "card", "Cash", "member_wallet", "", "on_account", "card", "cash"};
      // The ledger step below is 31 seconds after integer division (31,536,000 / 1,000,000), so
      // the rows end about six days before TO and all lie within the year.
      char const* types[] = {"sessions", "orders", "products", "topup"};
      for (int i = 0; i < LEDGER_ROWS; ++i)
        run(*ledger, YEAR_START + (YEAR / LEDGER_ROWS) * i + (i % 13) * 7, types[i % 4], methods[i % 8],
            std::int64_t{100 + i % 900}, (i % 9 == 8) ? 1 : 0);
      // Starts are 105 seconds apart. The last session starts 31,499,895 seconds into the year and
      // lasts 14,400, so it still ends before TO; the plain session sum can therefore use end_time
      // - start_time without clipping it to the period.
      for (int i = 0; i < SESSIONS; ++i) {
        std::int64_t const start = YEAR_START + (YEAR / SESSIONS) * i;
        std::int64_t const length = 1800 + (i % 8) * 1800;
        run(*session, start, start + length, length / 60 - (i % 3) * 5, std::int64_t{200 + i % 500});
      }
      auto audit = c.prepare(
          "INSERT INTO audit_log (timestamp, actor_cashier_id, actor_name, action, target_type, target_id, "
          "prev_hash, entry_hash) VALUES (?1, ?2, 'boss', ?3, 'transaction', ?4, ?5, ?6)");
      check(bool(audit), "prepare audit");
      // Carries the hash of the entry before. The first entry has none, so it links to
      // CHAIN_START.
      std::string prev = au::CHAIN_START;
      for (int i = 0; i < AUDIT_ROWS; ++i) {
        std::int64_t const ts = YEAR_START + i * 30;
        std::string const actor = "c" + std::to_string(i % 20);
        std::string const action = i % 2 ? "transaction.delete" : "cashier.update";
        std::string const target = std::to_string(i);
        // The hash covers the previous hash and this entry's fields, so entries must be made in
        // order. The two nullopt values stand for before_value and after_value, which the insert
        // leaves out.
        std::string hash = au::entry_hash(KEY, prev, au::canonical(ts, actor, action, std::string("transaction"),
                                                                   target, std::nullopt, std::nullopt));
        // Stores prev before the next line replaces it: entry 1 gets entry 0's hash as prev_hash,
        // and so on down the chain.
        run(*audit, ts, actor, action, target, prev, hash);
        prev = std::move(hash);
      }
    }
    check(bool(tx->commit()), "commit");
    // Runs after the commit, on the full tables, so the planner has statistics for both sides of
    // each comparison.
    check(bool(c.execute("ANALYZE")), "analyze");
    return std::move(*opened);
  }();
  return *conn;
}

void BM_analytics_store(benchmark::State& state) {
  auto& c = db();
  for (auto _ : state) {
    auto daily = aq::get_daily_revenue_series(c, FROM, TO, DAY_START);
    auto candles = aq::get_revenue_candles(c, FROM, TO, aq::CandleTimeframe::Daily, DAY_START);
    auto kpis = aq::get_analytics_kpis_data(c, FROM, TO);
    check(daily && candles && kpis, "analytics");
    benchmark::DoNotOptimize(daily->size() + candles->size() + static_cast<std::size_t>(kpis->revenue_minor));
  }
}

// bind_count must match the highest parameter the statement names: 2 for the period alone, 3 when
// ?3 is the shift of the business day. Reading goes on to the last row, so the whole result is
// paid for.
std::int64_t drain(veradazud_db::Connection& c, std::string const& sql, int bind_count) {
  auto st = c.prepare(sql);
  check(bool(st), "prepare plain", sql);
  if (bind_count >= 1) st->bind(1, FROM);
  if (bind_count >= 2) st->bind(2, TO);
  if (bind_count >= 3) st->bind(3, std::string("-6 hours"));
  std::int64_t sum = 0;
  for (;;) {
    auto has = st->step();
    check(bool(has), "step plain");
    if (!*has) break;
    sum += st->int64(st->column_count() - 1);
  }
  return sum;
}

// The same rows summed by SQLite alone, in the shape of the same answers.
void BM_plain_aggregates(benchmark::State& state) {
  auto& c = db();
  std::string const where =
      " FROM transactions WHERE deleted = 0 AND COALESCE(LOWER(payment_method), '') NOT IN ('on_account', "
      "'member_wallet', 'prepaid_time') AND timestamp >= ?1 AND timestamp <= ?2";
  std::string const net = "SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END)";
  for (auto _ : state) {
    std::int64_t s = 0;
    s += drain(c, "SELECT date(timestamp, 'unixepoch', 'localtime', ?3), " + net + ", COUNT(*)" + where +
                      " GROUP BY 1", 3);
    // Groups by shifted day and unshifted clock hour. A sale on 2 January at 03:30 local time
    // falls under day 2025-01-01 and hour 2025-01-02 03.
    s += drain(c, "SELECT date(timestamp, 'unixepoch', 'localtime', '-6 hours'), strftime('%Y-%m-%d %H', "
                  "datetime(timestamp, 'unixepoch', 'localtime')), " + net + ", COUNT(*)" + where + " GROUP BY 1, 2",
               2);
    s += drain(c, "SELECT " + net + where, 2);
    s += drain(c, "SELECT strftime('%H', datetime(timestamp, 'unixepoch', 'localtime')), " + net + where +
                      " GROUP BY 1", 2);
    // Takes the smaller of the stored minutes and the real length: a session of 14,400 seconds
    // with 230 minutes stored counts 13,800.
    s += drain(c, "SELECT COUNT(*), SUM(MIN(duration_minutes * 60, end_time - start_time)) FROM sessions WHERE "
                  "session_type = 'pc' AND is_open = 0 AND start_time <= ?2 AND end_time > ?1", 2);
    benchmark::DoNotOptimize(s);
  }
}

void BM_audit_verify(benchmark::State& state) {
  auto& c = db();
  for (auto _ : state) {
    auto r = au::verify_audit_chain(c, KEY);
    // Checking the total as well as ok makes sure that the timed call went through all the seeded
    // entries.
    check(r && r->ok && r->total == AUDIT_ROWS, "verify");
    benchmark::DoNotOptimize(r->total);
  }
}

// A plain read of the same rows and the keyed hash of the same canonical texts.
void BM_plain_select_hmac(benchmark::State& state) {
  auto& c = db();
  for (auto _ : state) {
    auto st = c.prepare(
        "SELECT timestamp, actor_cashier_id, action, target_type, target_id, before_value, after_value, prev_hash "
        "FROM audit_log ORDER BY id");
    check(bool(st), "prepare select");
    std::size_t n = 0;
    for (;;) {
      auto has = st->step();
      check(bool(has), "step select");
      if (!*has) break;
      // Takes the previous hash from the row itself and compares nothing, so only the read and the
      // hashing are timed. The columns go in the same order as in db(), which gives the same
      // texts.
      auto const h = au::entry_hash(KEY, st->text(7),
                                    au::canonical(st->int64(0), st->opt_text(1), st->text(2), st->opt_text(3),
                                                  st->opt_text(4), st->opt_text(5), st->opt_text(6)));
      // Uses the hash's length so that the result of the hashing is not unused.
      n += h.size();
    }
    benchmark::DoNotOptimize(n);
  }
}

// With a fixed count the library does not search for one itself, and both sides of a ratio run
// equally often.
BENCHMARK(BM_analytics_store)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_plain_aggregates)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_audit_verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_plain_select_hmac)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The zone must be set before the first query, because SQLite's 'localtime' follows it in both the
// day and the hour groups.
int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  benchmark::Initialize(&argc, argv);
  bench_ms::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The benchmarks are named by text here, so renaming a function means changing these lines too.
  reporter.print_ratio("analytics store", "BM_analytics_store", "BM_plain_aggregates", 1.5);
  reporter.print_ratio("audit verify", "BM_audit_verify", "BM_plain_select_hmac", 1.5);
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
