// The membership ledger's two hot reads.
//
// 1. The usage tick: one `sync_member_session_usage` per linked session for
//    2,000 member sessions, with nothing due and with one minute due, beside a
//    plain read of the same 2,000 link rows (one lookup per session, the least
//    a tick must do). Goal: nothing due at most 3x the plain read (ratio_pct
//    of at least 33); the one-minute tick is reported in microseconds per due
//    minute. The tick hands in the discount it read for its own pricing;
//    the same tick without it (the sync reads it) is shown beside.
// 2. "get_member_debt_ledger_page" (page of 50, this year) over 1,000,000
//    debt entries of 100,000 members, beside its two statements stepped raw on
//    the same file. Goal: at most 2x (ratio_pct of at least 50).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/debt_ledger.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace fs = std::filesystem;
namespace ms = veradazud_db::members::membership_service;
namespace dl = veradazud_db::members::debt_ledger;

bench_support::Program const bench_support::PROGRAM{"membership bench", "membership"};

namespace {

constexpr int SESSIONS = 2000;
constexpr int DEBT_MEMBERS = 100000;
constexpr int DEBT_ENTRIES = 1000000;

using bench_support::bench_dir;
using bench_support::check;

std::shared_ptr<veradazud_db::DbConn> open_db(char const* name) {
  fs::create_directories(bench_dir());
  auto opened = veradazud_db::DbConn::open((bench_dir() / name).string());
  check(bool(opened), "open");
  auto g = (*opened)->get_conn();
  check(bool(veradazud_db::schema::create_tables(*g)), "schema");
  return *opened;
}

// 2,000 members, each seated with a linked session and money for years.
std::shared_ptr<veradazud_db::DbConn> const& tick_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto db = open_db("tick.db");
    auto g = db->get_conn();
    check(bool(g->execute_batch(
              "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
              "INSERT INTO members (id, username, display_name) SELECT printf('m%04d', i), printf('u%04d', i), "
              "printf('Member %04d', i) FROM n;"
              "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
              "SELECT 'w' || id, id, 'paid', 1000000000, 1000000000 FROM members;"
              "INSERT INTO member_session_links (member_id, session_id, mac, device_scope, billed_minutes) "
              "SELECT id, 's' || id, 'mac' || id, 'client', 0 FROM members;"
              "COMMIT;")),
          "tick rows");
    return db;
  }();
  return db;
}

std::vector<std::string> const& session_ids() {
  static std::vector<std::string> const ids = [] {
    std::vector<std::string> out;
    char buf[16];
    for (int i = 1; i <= SESSIONS; ++i) {
      std::snprintf(buf, sizeof buf, "sm%04d", i);
      out.emplace_back(buf);
    }
    return out;
  }();
  return ids;
}

// Minutes billed so far on every link; each one-minute tick adds one.
std::uint32_t g_minutes = 0;

// The usage tick reads each member's billing discount for its own pricing
// before it syncs, and hands it in: `known` runs the sync as the tick calls
// it, without it the sync reads the discount itself.
void sync_all(veradazud_db::Connection& c, std::uint32_t elapsed_seconds, bool known = true) {
  ms::MemberUsageSyncArgs a;
  a.elapsed_seconds = elapsed_seconds;
  a.hourly_rate_minor = 1000;
  a.apply_member_discount = true;
  a.note = "pc=bench";
  for (auto const& id : session_ids()) {
    a.session_id = id;
    if (known) a.known_session_discount.emplace(id.substr(1), 0);
    auto r = ms::sync_member_session_usage(c, a);
    check(r && *r, "sync");
  }
}

void plain_read(veradazud_db::Connection& c) {
  for (auto const& id : session_ids()) {
    auto st = c.prepare_cached("SELECT member_id, billed_minutes, rate_carry FROM member_session_links "
                               "WHERE session_id = ?1 AND status = 'active' LIMIT 1");
    check(bool(st), "prepare");
    st->bind(1, id);
    auto has = st->step();
    check(has && *has, "link row");
    benchmark::DoNotOptimize(st->int64(1));
  }
}

void BM_TickNothingDue(benchmark::State& state) {
  auto g = tick_db()->get_conn();
  if (g_minutes == 0) {
    sync_all(*g, 60);
    g_minutes = 1;
  }
  bench_ratio::alternate(state, [&] { plain_read(*g); }, [&] { sync_all(*g, g_minutes * 60); }, "ticks_per_s");
}

// The same for a caller without the discount: one statement more work.
void BM_TickNothingDueReadingDiscount(benchmark::State& state) {
  auto g = tick_db()->get_conn();
  if (g_minutes == 0) {
    sync_all(*g, 60);
    g_minutes = 1;
  }
  bench_ratio::alternate(state, [&] { plain_read(*g); }, [&] { sync_all(*g, g_minutes * 60, false); },
                         "ticks_per_s");
}

void BM_TickOneMinuteDue(benchmark::State& state) {
  auto g = tick_db()->get_conn();
  for (auto _ : state) {
    g_minutes += 1;
    sync_all(*g, g_minutes * 60);
  }
  state.counters["us_per_due_minute"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * SESSIONS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::shared_ptr<veradazud_db::DbConn> const& debt_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto db = open_db("debt.db");
    auto g = db->get_conn();
    auto const start = veradazud_db::transactions::queries::get_date_range("thisYear", 1, 0);
    check(bool(start), "period");
    auto const base = std::to_string(start->first);
    check(bool(g->execute_batch(
              "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(DEBT_MEMBERS) +
              ") INSERT INTO members (id, username, display_name) SELECT printf('d%06d', i), printf('user%06d', i), "
              "printf('Debtor %06d', i) FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(DEBT_ENTRIES) +
              ") INSERT INTO member_debt_ledger (id, member_id, created_at, entry_type, amount_minor, "
              "balance_after_minor, source_entity, source_entity_id, note) "
              "SELECT printf('e%07d', i), printf('d%06d', 1 + i % 100000), " + base +
              " + i * 10, CASE WHEN i % 3 = 0 THEN 'credit' ELSE 'debit' END, 100 + i % 50, NULL, "
              "CASE i % 4 WHEN 0 THEN 'membership' WHEN 1 THEN 'member_session_usage' WHEN 2 THEN 'order' "
              "ELSE 'membership_charge' END, printf('%d', i), 'note ' || i FROM n;"
              "COMMIT;")),
          "debt rows");
    return db;
  }();
  return db;
}

void BM_DebtLedgerPage(benchmark::State& state) {
  auto g = debt_db()->get_conn();
  auto const period = veradazud_db::transactions::queries::get_date_range("thisYear", 1, 0);
  dl::DebtLedgerFilter f;
  f.date_key = "thisYear";
  auto raw = [&] {
    std::optional<std::string> none;
    auto totals = g->prepare_cached(dl::debt_ledger_totals_sql());
    check(bool(totals), "totals");
    totals->bind_all(period->first, period->second, none, none, none);
    check(bool(totals->step()), "totals step");
    benchmark::DoNotOptimize(totals->int64(0));
    auto page = g->prepare_cached(dl::debt_ledger_page_sql());
    check(bool(page), "page");
    page->bind_all(period->first, period->second, none, none, none, std::int64_t{50}, std::int64_t{0});
    while (true) {
      auto has = page->step();
      check(bool(has), "page step");
      if (!*has) break;
      benchmark::DoNotOptimize(page->text(0));
    }
  };
  auto store = [&] {
    auto p = dl::get_member_debt_ledger_page(*g, f, std::nullopt, std::nullopt, 0, 50, 1, 0);
    check(p && p->rows.size() == 50, "page call");
    benchmark::DoNotOptimize(p->total);
  };
  bench_ratio::alternate(state, raw, store, "pages_per_s");
}

BENCHMARK(BM_TickNothingDue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickNothingDueReadingDiscount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickOneMinuteDue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebtLedgerPage)->Unit(benchmark::kMillisecond);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      auto const& name = r.run_name.function_name;
      if (auto const it = r.counters.find("ratio_pct"); it != r.counters.end()) {
        double const goal = name.rfind("BM_TickNothingDue", 0) == 0 ? 100.0 / 3.0 : 50.0;
        lines_.push_back(name + ": at " + std::to_string(static_cast<int>(it->second)) + " % of the raw rate (goal: at "
                         "least " + std::to_string(static_cast<int>(goal)) + " %) -> " +
                         (it->second >= goal ? "met" : "NOT met"));
      }
      if (auto const it = r.counters.find("us_per_due_minute"); it != r.counters.end()) {
        lines_.push_back(name + ": " + std::to_string(it->second * 1e6) + " us per due minute");
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto const& l : lines_) std::printf("goal %s\n", l.c_str());
  }

 private:
  std::vector<std::string> lines_;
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
