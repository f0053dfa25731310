// Booked money writes per second through the full journal protocol, beside the
// raw rate of the smallest durable transaction on the same file.
//
// The protocol of one write: prepare (the journal entry, committed durably
// before the effect), the effect (nothing here: its cost is the caller's),
// then either arm (the final row) and book (the ledger row written and the
// journal entry removed in one savepoint), or book at once (the booking's
// own commit ends the entry; what commands use). The raw transaction is one single-row write
// committed with the same durability, so the ratio says what the journal
// costs beyond the one disk flush that a crash-safe money write needs.
// Goal: the protocol at 80 % of the same rows written by plain SQLite in the
// same commits (below) or better (Release build), in separate runs.
//
// How the separate runs are read: the time of a durable commit is that of
// the disk's flush, which on a shared machine changes several times over
// from one second to the next, and the protocol's share depends on it (its
// own work beyond the flush is fixed: a slow flush hides it, a fast one
// shows it). Two single runs a few seconds apart therefore compare two
// different disks. By default each benchmark runs five times, the runs of
// all of them shuffled together (--benchmark_enable_random_interleaving),
// and each rate is the median of its five runs: every step's runs are spread
// over the same stretch of the disk's load. Other --benchmark_repetitions or
// interleaving flags on the command line take precedence.
//
// A third rate, the same ledger row committed durably without any journal,
// separates the cost of the journal from that of the ledger row itself
// (about fifteen index pages and an upload entry), which no protection
// scheme avoids. Where disk flushes are fast, the row's pages dominate and
// the raw ratio stays well below the goal although the journal adds little.
// The pages each write puts in the write-ahead log are printed beside the
// rates: one for the raw transaction, one for every table and index a
// ledger row and its journal entry touch.
//
// The goal's reading compares the protocol with the same work done by plain
// SQLite (same_work.hpp): the rows one booked write changes (its journal
// entry, the ledger row, its upload entry, the entry's removal), recorded as
// SQLite saw them, written again by prepared statements on a copy of the
// file in the same commits with the same synchronous levels, in the same
// run: "money same-work ratio R %" (goal: 80 %). The raw single-row commit
// stays beside it for the disk's pace, no longer as the goal's reading.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "ratio.hpp"
#include "same_work.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/money/receipt.hpp"

namespace fs = std::filesystem;
namespace money = veradazud_server::money;

bench_support::Program const bench_support::PROGRAM{"money bench", "money"};

namespace {

using bench_support::bench_dir;
using bench_support::check;

// One file in WAL mode for the whole run, with the schema of a start.
std::shared_ptr<veradazud_db::DbConn> const& shared_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    check(bool(g->execute_batch("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('pricing.fraction_digits', '2');"
                                "CREATE TABLE IF NOT EXISTS bench_counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                                "INSERT OR IGNORE INTO bench_counter (id, n) VALUES (1, 0);")),
          "scratch table");
    auto mode = g->query_text("PRAGMA journal_mode");
    check(mode && *mode && **mode == "wal", "WAL mode");
    return opened;
  }();
  return db;
}

veradazud_types::types::general::Transaction sale(std::int64_t i) {
  veradazud_types::types::general::Transaction t;
  t.transaction_type = "sessions";
  t.mac = "aa:bb:cc:dd:ee:01";
  t.cashier_id = "bench";
  t.base_amount = 1000 + i % 100;
  t.vat_amount = 200;
  t.gross_amount = t.base_amount + t.vat_amount;
  t.net_amount = t.gross_amount;
  t.vat_rate = 0.2;
  t.currency = "TRY";
  t.payment_method = "cash";
  t.duration_minutes = 60;
  return t;
}

// The smallest durable transaction: one single-row write, committed with
// the write-ahead log synced.
void raw_durable_transaction(veradazud_db::DbConn& db) {
  auto c = db.get_conn();
  veradazud_db::DurableCommit const durable(*c);
  auto tx = veradazud_db::Transaction::begin(*c);
  check(bool(tx), "begin");
  check(bool(c->execute_cached("UPDATE bench_counter SET n = n + 1 WHERE id = 1")), "update");
  check(bool(tx->commit()), "commit");
}

// The same ledger row booked without any journal, committed with the same
// durability: what a money write costs beyond the empty transaction
// whatever its crash protection (the row's indexes and its upload entry).
void durable_ledger_insert(veradazud_db::DbConn& db, std::int64_t i) {
  auto c = db.get_conn();
  veradazud_db::DurableCommit const durable(*c);
  auto tx = veradazud_db::Transaction::begin(*c);
  check(bool(tx), "begin");
  check(bool(veradazud_db::transactions::pending_writes::insert_transaction_resolving(*c, sale(i), std::nullopt)),
        "ledger insert");
  check(bool(tx->commit()), "commit");
}

// One booked money write through the whole protocol, booked at once.
void money_write(std::shared_ptr<veradazud_db::DbConn> const& db, std::int64_t i) {
  auto const row = sale(i);
  std::string const scope = "add_time|aa:bb:cc:dd:ee:01|sessions|" + std::to_string(row.base_amount) + "|cash|";
  auto guard = money::PreparedMonetaryWrite::prepare(db, scope, row, 2);
  check(bool(guard), "prepare");
  // The effect would run here.
  auto const booked = std::move(*guard).effect_applied_and_book(scope, row, 2, std::nullopt, false);
  check(booked && booked->recorded, "book");
}

// The same with the arm committed on its own before the booking.
void money_write_armed(std::shared_ptr<veradazud_db::DbConn> const& db, std::int64_t i) {
  auto const row = sale(i);
  std::string const scope = "add_time|aa:bb:cc:dd:ee:01|sessions|" + std::to_string(row.base_amount) + "|cash|";
  auto guard = money::PreparedMonetaryWrite::prepare(db, scope, row, 2);
  check(bool(guard), "prepare");
  auto const id = std::move(*guard).effect_applied(scope, row, 2);
  auto const booked = money::add_transaction_internal_receipt(std::nullopt, false, db, row, id);
  check(booked && booked->recorded, "book");
}

// The rows of one booked write, recorded on the file's connection, and their
// replay by plain SQLite on a copy of the file (checked once to write the
// same rows in the same commits).
same_work::Replayer& plain_money() {
  static same_work::Replayer* const r = [] {
    auto const& db = shared_db();
    auto unit = same_work::record_unit(db, [&] { money_write(db, 4'000'000); });
    check(!unit.empty(), "same-work sample", "the money write committed nothing");
    auto* out = new same_work::Replayer;
    {
      auto g = db->get_conn();
      check(out->open(g->raw(), (bench_dir() / "plain-copy.db").string(), std::move(unit)), "same-work copy",
            out->error());
    }
    auto const diff = out->check();
    check(diff.empty(), "same-work check", diff);
    std::printf("same work of one booked money write: %s\n", out->describe().c_str());
    return out;
  }();
  return *r;
}

// Pages and writes of every run of one benchmark, by its name.
struct PageCount {
  std::int64_t pages = 0, writes = 0;
};
std::map<std::string, PageCount>& page_counts() {
  static std::map<std::string, PageCount> counts;
  return counts;
}

// Runs one write per iteration and counts the pages they write.
template <class F>
void counted(benchmark::State& state, char const* name, F&& write) {
  auto const& db = shared_db();
  using bench_support::pages_written;
  auto const before = pages_written(*db);
  for (auto _ : state) write();
  state.SetItemsProcessed(state.iterations());
  auto const pages = pages_written(*db) - before;
  auto& count = page_counts()[name];
  count.pages += pages;
  count.writes += state.iterations();
  state.counters["pages_per_write"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
}

double pages_per_write(std::string const& name) {
  auto const it = page_counts().find(name);
  if (it == page_counts().end() || it->second.writes == 0) return 0;
  return static_cast<double>(it->second.pages) / static_cast<double>(it->second.writes);
}

void BM_RawDurableTransaction(benchmark::State& state) {
  auto const& db = shared_db();
  counted(state, "raw", [&] { raw_durable_transaction(*db); });
}

void BM_DurableLedgerInsert(benchmark::State& state) {
  auto const& db = shared_db();
  std::int64_t i = 3'000'000;
  counted(state, "ledger", [&] { durable_ledger_insert(*db, i++); });
}

void BM_MoneyWriteProtocol(benchmark::State& state) {
  auto const& db = shared_db();
  std::int64_t i = 0;
  counted(state, "protocol", [&] { money_write(db, i++); });
}

void BM_SameWorkPlainSqlite(benchmark::State& state) {
  auto& plain = plain_money();
  for (auto _ : state) check(plain.replay(), "same-work replay", plain.error());
  state.SetItemsProcessed(state.iterations());
}

void BM_MoneyWriteArmThenBook(benchmark::State& state) {
  auto const& db = shared_db();
  std::int64_t i = 2'000'000;
  for (auto _ : state) money_write_armed(db, i++);
  state.SetItemsProcessed(state.iterations());
}

// The two alternated write by write, each timed on its own, so that both
// rates are measured under the same load of the disk. This flatters the
// journal: the booking commit is not synced by itself, and the raw commit
// that follows it flushes the booking's pages along with its own.
void BM_AlternatedRatio(benchmark::State& state) {
  auto const& db = shared_db();
  std::int64_t i = 1'000'000;
  bench_ratio::alternate(
      state, [&] { raw_durable_transaction(*db); }, [&] { money_write(db, i++); }, "money_per_s");
}

BENCHMARK(BM_RawDurableTransaction)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DurableLedgerInsert)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MoneyWriteProtocol)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SameWorkPlainSqlite)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MoneyWriteArmThenBook)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AlternatedRatio)->MinTime(4.0)->UseRealTime();

// Prints the ratio of the two rates after the usual report.
class RatioReporter : public bench_ratio::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    double const raw = rate("BM_RawDurableTransaction");
    double const protocol = rate("BM_MoneyWriteProtocol");
    double const plain = rate("BM_SameWorkPlainSqlite");
    if (plain > 0 && protocol > 0) {
      std::printf("money same-work ratio %.1f %% (goal: 80 %%): booked money writes/s %.0f against the same rows by "
                  "plain SQLite in the same commits/s %.0f (medians of %zu and %zu shuffled runs)\n",
                  100.0 * protocol / plain, protocol, plain, runs_of("BM_MoneyWriteProtocol"),
                  runs_of("BM_SameWorkPlainSqlite"));
    }
    if (raw > 0 && protocol > 0) {
      std::printf("separate runs: durable single-row transactions/s %.0f (the disk's pace), booked money writes %.1f "
                  "%% of that\n",
                  raw, 100.0 * protocol / raw);
    }
    double const ledger = rate("BM_DurableLedgerInsert");
    if (ledger > 0 && protocol > 0) {
      std::printf("separate runs: durable ledger rows without a journal/s %.0f, journaled %.1f %% of that\n", ledger,
                  100.0 * protocol / ledger);
    }
    if (pages_per_write("raw") > 0) {
      std::printf("pages written to the write-ahead log per write: raw %.1f, ledger row without a journal %.1f, "
                  "journaled %.1f\n",
                  pages_per_write("raw"), pages_per_write("ledger"), pages_per_write("protocol"));
    }
    // Not the goal's reading: the booking commit is not synced on its own,
    // and in the alternated run the raw commit after it flushes the
    // booking's pages with its own, so that their cost is counted as the
    // raw step's. The separate runs count it where it belongs (the next
    // write's flush carries it).
    if (alternated_ratio() > 0) {
      std::printf("alternated: ratio %.1f %% (not the goal's reading: its raw commits also flush the bookings' "
                  "pages)\n",
                  alternated_ratio());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Five shuffled runs of every benchmark unless the command line says
  // otherwise (later flags win).
  std::vector<char*> args{argv[0]};
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  argc = n;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
