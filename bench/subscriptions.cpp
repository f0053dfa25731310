// Handing over subscription periods: one `grant_due_periods` run over 10,000
// due periods (200 members, each with a 50-month subscription whose periods
// have all begun; a plan of minutes, bonus money and product units), beside
// the raw durable commit of the same file in the same run.
//
// Each period is granted under a savepoint of its own, and the periods are
// committed in groups of `GRANT_GROUP`; the raw durable commit (one
// single-row write with the write-ahead log synced) is the yardstick. Goal:
// at most 2x the raw durable commit per period (Release build). Most of a
// period's cost is not its statements but the pages its rows dirty (random
// keys spread each row over its own index pages), which the write-ahead
// log's automatic checkpoint copies back into the file under the lock.
//
// `grant_due_periods` holds the connection for its whole run; the scheduler
// does not: its maintenance (`run_subscription_maintenance`) hands a backlog
// over a batch of periods per hold. A second run grants the same 10,000
// periods through the maintenance while another thread, standing for a
// station, takes the connection again and again. The maintenance reports
// the longest hold of one batch; the station thread's longest wait is what a
// station feels (a hold, plus a missed turn between two holds).
//
// The periods commit at the connection's own level (synchronous=NORMAL, the
// log not synced on every commit), so the raw commit at that level is timed
// too: it is the floor without the disk flush.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace fs = std::filesystem;
namespace sm = veradazud_db::subscriptions::member;
namespace pl = veradazud_db::subscriptions::plans;
namespace sub = veradazud_types::types::subscriptions;

bench_support::Program const bench_support::PROGRAM{"subscriptions bench", "subscriptions"};

namespace {

constexpr int MEMBERS = 200;
constexpr int MONTHS = 50;
constexpr int PERIODS = MEMBERS * MONTHS;
// Raw commits timed per run, half before and half after the grant, so that
// both meet the same load of the disk.
constexpr int RAW_COMMITS = 1000;
constexpr double GOAL_RATIO = 2.0;

using bench_support::check;
using clock_type = std::chrono::steady_clock;

struct Cafe {
  std::shared_ptr<veradazud_db::DbConn> db;
  std::int64_t grant_at = 0;  // after the start of every period
};

// The plan sold to every member: 600 minutes, 200 in bonus money and two
// units of a product per month.
std::string add_plan(veradazud_db::Connection& c) {
  check(bool(c.exec("INSERT INTO products (id, name, category, unit, sale_price) VALUES (1, 'Tea', 'drinks', "
                    "'cup', 150)")),
        "product");
  sub::SubscriptionPlan p;
  p.name = "Gold";
  p.billing_months = MONTHS;
  p.price_minor = 50'000;
  p.currency = "TRY";
  p.device_scope = "client";
  p.active = true;
  sub::SubscriptionPlanBenefit time;
  time.kind = sub::SubscriptionBenefitKind::Time;
  time.amount = 600;
  sub::SubscriptionPlanBenefit money;
  money.kind = sub::SubscriptionBenefitKind::Money;
  money.amount = 200;
  sub::SubscriptionPlanBenefit tea;
  tea.kind = sub::SubscriptionBenefitKind::Product;
  tea.amount = 2;
  tea.product_id = 1;
  p.benefits = {time, money, tea};
  auto id = pl::upsert_subscription_plan(c, p, std::nullopt);
  check(bool(id), "plan", id ? "" : id.error());
  return *id;
}

// Every member buys the plan for cash through the sale, starting tomorrow so
// that nothing is handed over at the sale: 10,000 pending periods.
Cafe const& cafe() {
  static Cafe const cafe = [] {
    Cafe out;
    out.db = bench_support::fresh_schema_db();
    auto g = out.db->get_conn();
    auto& c = *g;
    check(bool(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                      "INSERT INTO members (id, username, display_name) SELECT printf('m%04d', i), "
                      "printf('u%04d', i), printf('Member %04d', i) FROM n",
                      std::int64_t{MEMBERS})),
          "members");
    check(bool(c.execute_batch("CREATE TABLE bench_counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
                               "INSERT INTO bench_counter (id, n) VALUES (1, 0);")),
          "scratch table");
    auto const plan = add_plan(c);
    std::int64_t const start = veradazud_db::members::membership_service::now_epoch() + 86'400;
    char member[16];
    for (int i = 1; i <= MEMBERS; ++i) {
      std::snprintf(member, sizeof member, "m%04d", i);
      sub::SubscriptionPurchaseRequest r;
      r.member_id = member;
      r.plan_id = plan;
      r.starts_at = start + i * 60;
      r.method = sub::SubscriptionPaymentMethod::Cash;
      auto sold = sm::purchase_subscription_discounted(c, r, std::nullopt, 0, 0.2);
      check(bool(sold), "sale", sold ? "" : sold.error());
    }
    auto last = sm::add_months(start + MEMBERS * 60, MONTHS - 1);
    check(bool(last), "last start");
    out.grant_at = *last + 60;
    auto pending = c.query_int64(
        "SELECT COUNT(*) FROM member_subscription_periods WHERE status = 'pending' AND starts_at <= ?1", out.grant_at);
    check(pending && *pending && **pending == PERIODS, "pending periods");
    auto mode = c.query_text("PRAGMA journal_mode");
    check(mode && *mode && **mode == "wal", "WAL mode");
    return out;
  }();
  return cafe;
}

// Takes back what a run handed over, so that every run grants the same
// 10,000 periods.
void reset_periods(veradazud_db::Connection& c) {
  check(bool(c.execute_batch("BEGIN;"
                             "DELETE FROM member_subscription_benefits;"
                             "DELETE FROM member_time_lots WHERE subscription_period_id IS NOT NULL;"
                             "DELETE FROM member_wallet_lots WHERE note = 'subscription';"
                             "UPDATE member_subscription_periods SET status = 'pending', granted_at = NULL;"
                             "COMMIT;"
                             "PRAGMA wal_checkpoint(TRUNCATE);")),
        "reset");
}

// What one run handed over, read back against the plan: per period 600
// minutes, 200 in bonus money and two units, on three benefit rows.
void check_granted(veradazud_db::Connection& c) {
  auto row = c.query_text(
      "SELECT (SELECT COUNT(*) FROM member_subscription_periods WHERE status = 'granted') || '/' || "
      "(SELECT COUNT(*) || ':' || SUM(total_minutes) FROM member_time_lots) || '/' || "
      "(SELECT COUNT(*) || ':' || SUM(total_minor) FROM member_wallet_lots) || '/' || "
      "(SELECT COUNT(*) || ':' || SUM(total_qty) FROM member_subscription_benefits WHERE kind = 'product')");
  std::string const want = std::to_string(PERIODS) + "/" + std::to_string(PERIODS) + ":" +
                           std::to_string(PERIODS * 600) + "/" + std::to_string(PERIODS) + ":" +
                           std::to_string(PERIODS * 200) + "/" + std::to_string(PERIODS) + ":" +
                           std::to_string(PERIODS * 2);
  check(row && *row && **row == want, "granted rows", row && *row ? **row : std::string("none"));
}

// The smallest transaction on the same file, committed durably (the
// write-ahead log synced) or at the connection's own level.
void raw_commit(veradazud_db::DbConn& db, bool durable) {
  auto c = db.get_conn();
  std::optional<veradazud_db::DurableCommit> guard;
  if (durable) guard.emplace(*c);
  auto tx = veradazud_db::Transaction::begin(*c);
  check(bool(tx), "begin");
  check(bool(c->execute_cached("UPDATE bench_counter SET n = n + 1 WHERE id = 1")), "update");
  check(bool(tx->commit()), "commit");
}

double seconds_of(int n, veradazud_db::DbConn& db, bool durable) {
  auto const a = clock_type::now();
  for (int i = 0; i < n; ++i) raw_commit(db, durable);
  return std::chrono::duration<double>(clock_type::now() - a).count();
}

void BM_GrantDuePeriods(benchmark::State& state) {
  auto const& c = cafe();
  double grant_s = 0, durable_s = 0, normal_s = 0, longest_hold_s = 0;
  for (auto _ : state) {
    {
      auto g = c.db->get_conn();
      reset_periods(*g);
    }
    durable_s += seconds_of(RAW_COMMITS / 2, *c.db, true);
    normal_s += seconds_of(RAW_COMMITS / 2, *c.db, false);

    // The connection taken once for the whole run.
    auto const a = clock_type::now();
    clock_type::time_point b;
    {
      auto g = c.db->get_conn();
      auto handled = sm::grant_due_periods(*g, c.grant_at);
      check(handled && *handled == PERIODS, "grant", handled ? std::to_string(*handled) : handled.error());
      b = clock_type::now();
    }
    auto const hold = std::chrono::duration<double>(clock_type::now() - a).count();
    grant_s += std::chrono::duration<double>(b - a).count();
    longest_hold_s = std::max(longest_hold_s, hold);
    state.SetIterationTime(hold);

    durable_s += seconds_of(RAW_COMMITS / 2, *c.db, true);
    normal_s += seconds_of(RAW_COMMITS / 2, *c.db, false);
    auto g = c.db->get_conn();
    check_granted(*g);
  }
  auto const runs = static_cast<double>(state.iterations());
  state.counters["us_per_period"] = 1e6 * grant_s / (runs * PERIODS);
  state.counters["us_per_durable_commit"] = 1e6 * durable_s / (runs * RAW_COMMITS);
  state.counters["us_per_commit_normal"] = 1e6 * normal_s / (runs * RAW_COMMITS);
  state.counters["longest_hold_ms"] = 1e3 * longest_hold_s;
}

BENCHMARK(BM_GrantDuePeriods)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The scheduler's road: the maintenance over the same 10,000 periods, with a
// station's thread taking the connection for one short statement, pausing
// 200 us, and again, for as long as the maintenance runs.
void BM_MaintenanceBesideAStation(benchmark::State& state) {
  auto const& c = cafe();
  double run_s = 0, longest_wait_s = 0, longest_hold_s = 0, waits = 0;
  for (auto _ : state) {
    {
      auto g = c.db->get_conn();
      reset_periods(*g);
    }
    std::atomic<bool> done{false};
    double longest = 0;
    std::int64_t taken = 0;
    std::thread station([&] {
      while (!done.load(std::memory_order_acquire)) {
        auto const w = clock_type::now();
        {
          auto g = c.db->get_conn();
          longest = std::max(longest, std::chrono::duration<double>(clock_type::now() - w).count());
          check(bool(g->query_int64("SELECT n FROM bench_counter WHERE id = 1")), "station read");
        }
        ++taken;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto const a = clock_type::now();
    std::chrono::nanoseconds hold{0};
    auto handled = sm::run_subscription_maintenance(*c.db, c.grant_at, &hold);
    auto const run = std::chrono::duration<double>(clock_type::now() - a).count();
    done.store(true, std::memory_order_release);
    station.join();
    check(handled && *handled == PERIODS, "maintenance", handled ? std::to_string(*handled) : handled.error());
    run_s += run;
    longest_wait_s = std::max(longest_wait_s, longest);
    longest_hold_s = std::max(longest_hold_s, std::chrono::duration<double>(hold).count());
    waits += static_cast<double>(taken);
    state.SetIterationTime(run);
    auto g = c.db->get_conn();
    check_granted(*g);
  }
  auto const runs = static_cast<double>(state.iterations());
  state.counters["us_per_period"] = 1e6 * run_s / (runs * PERIODS);
  state.counters["longest_wait_ms"] = 1e3 * longest_wait_s;
  state.counters["longest_hold_ms"] = 1e3 * longest_hold_s;
  state.counters["station_takes"] = waits / runs;
}

BENCHMARK(BM_MaintenanceBesideAStation)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      auto const value = [&](char const* name) {
        auto const it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      if (r.counters.count("longest_wait_ms") != 0) {
        maintenance_us_ = value("us_per_period");
        wait_ms_ = value("longest_wait_ms");
        batch_hold_ms_ = value("longest_hold_ms");
        takes_ = value("station_takes");
        continue;
      }
      per_period_us_ = value("us_per_period");
      durable_us_ = value("us_per_durable_commit");
      normal_us_ = value("us_per_commit_normal");
      hold_ms_ = value("longest_hold_ms");
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (per_period_us_ <= 0 || durable_us_ <= 0) return;
    double const ratio = per_period_us_ / durable_us_;
    std::printf("grant_due_periods over %d due periods: %.1f us per period; raw durable commit of the same file: "
                "%.1f us; ratio %.2fx (goal <= %.0fx) -> %s\n",
                PERIODS, per_period_us_, durable_us_, ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "met" : "NOT met");
    std::printf("raw commit at the connection's own level (log not synced): %.1f us; a period is %.1fx that\n",
                normal_us_, per_period_us_ / normal_us_);
    std::printf("grant_due_periods holds the connection lock for its whole run: %.1f ms\n", hold_ms_);
    if (maintenance_us_ > 0)
      std::printf("scheduler's maintenance over the same periods: %.1f us per period; longest hold of the "
                  "connection lock: %.2f ms (batches of %lld periods); longest wait of a station for the "
                  "connection: %.2f ms (it took the connection %.0f times per run)\n",
                  maintenance_us_, batch_hold_ms_, static_cast<long long>(sm::MAINTENANCE_BATCH), wait_ms_,
                  takes_);
  }

 private:
  double per_period_us_ = 0, durable_us_ = 0, normal_us_ = 0, hold_ms_ = 0;
  double maintenance_us_ = 0, wait_ms_ = 0, batch_hold_ms_ = 0, takes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  return 0;
}
