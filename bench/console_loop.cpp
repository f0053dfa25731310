// bench/console_loop: one cycle of the console loop over a real file with
// 200 consoles (100 member sessions, 50 walk-ins, 50 idle) and their members
// — prices, timers, member billing through the membership ledger, the
// open-order badges and a settlement phase with nothing pending — beside the
// same 100 `link_member_session` and `sync_member_session_usage` calls and
// the one open-order sum made directly on a copy of the same file, the two
// taking turns in the same run. Each cycle is one more second of play.
//
// Prints "console cycle ratio R× (goal ≤ 1.5×)", the durable commits of a
// cycle beside the direct calls', and how long the container's lock is held
// by a cycle's tick.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
namespace ms = veradazud_db::members::membership_service;
using veradazud_types::types::general::MembershipDeviceScope;

// Consoles C0 to C99 get member sessions, C100 to C149 walk-ins, and C150 to C199 stay idle, so
// MEMBERS + WALKINS must not exceed CONSOLES.
constexpr int CONSOLES = 200;
constexpr int MEMBERS = 100;
constexpr int WALKINS = 50;
// The start of the clock that the container reads, and also the session start handed to the direct
// calls, so both sides count play from the same instant.
constexpr std::int64_t T0 = 1'767'000'000;
// The base price per hour for the container and the hourly rate for the direct calls. At 600 an
// hour, six seconds of play are worth one minor unit before any discount.
constexpr std::int64_t PRICE = 600;

// std::exit does not unwind the caller, so a failed run leaves its temporary folder on disk.
[[noreturn]] void fail(std::string const& what) {
  std::fprintf(stderr, "bench/console_loop: %s\n", what.c_str());
  std::exit(1);
}

// Drops every event, so the cycle is timed without the cost of a window taking them.
class NoWindow : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view, nlohmann::json const&) override {}
};

// Counts the commits of a connection while attached.
struct CommitCounter {
  std::uint64_t commits = 0;
  // Returning 0 lets the commit go ahead; any other value would make SQLite turn it into a
  // rollback.
  static int hook(void* self) {
    ++static_cast<CommitCounter*>(self)->commits;
    return 0;
  }
  // SQLite keeps one commit hook per connection and stores the bare pointer, so the counter must
  // stay alive and in place until detach.
  void attach(sqlite3* db) { sqlite3_commit_hook(db, &CommitCounter::hook, this); }
  static void detach(sqlite3* db) { sqlite3_commit_hook(db, nullptr, nullptr); }
};

// Sums over the whole run, which the reporter divides by the cycles; only hold_ms is already a
// mean.
struct Outcome {
  double cycle_seconds = 0;
  double direct_seconds = 0;
  std::uint64_t cycles = 0;
  std::uint64_t cycle_commits = 0;
  std::uint64_t direct_commits = 0;
  double hold_ms = 0;
};
Outcome g_outcome;

std::string member_id(int i) { return "m" + std::to_string(i); }
std::string console_name(int i) { return "C" + std::to_string(i); }

void BM_ConsoleCycle(benchmark::State& state) {
  char tmpl[] = "/tmp/vz-bench-console-loop-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("no temporary folder");
  std::filesystem::path const dir = tmpl;
  {
    // With the fee, rounding, groups and equipment out of the way, the price comes down to the
    // plain hourly PRICE that the direct calls pass as their rate.
    auto s = veradazud_types::types::settings::global_settings()->snapshot();
    s.pricing.base_console_price_per_hour = PRICE;
    s.pricing.console_startup_fee = 0;
    s.pricing.rounding = 0;
    s.pricing.groups.clear();
    s.pricing.equipment_items.clear();
    s.pricing.fraction_digits = 2;
    s.sessions.enable_member_postpaid = false;
    veradazud_types::types::settings::global_settings()->replace(s);
  }
  auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  if (!opened) fail(opened.error());
  auto db = *opened;
  {
    auto c = db->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) fail("schema");
    // The file carries the same two fraction digits as the settings in memory, and the copy made
    // later inherits them.
    if (!veradazud_db::app_settings::set_i64(*c, "pricing.fraction_digits", 2)) fail("money scale");
    for (int i = 0; i < MEMBERS; ++i) {
      if (!c->exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", member_id(i)))
        fail("member");
      // One million minor units last over 1,600 hours at 600 an hour, so no wallet runs dry in the
      // few minutes of simulated play.
      ms::MoneyActionRequest top;
      top.member_id = member_id(i);
      top.amount_minor = 1'000'000;
      top.currency = "EUR";
      top.payment_method = "cash";
      if (!ms::wallet_top_up_paid(*c, top)) fail("top-up");
    }
    for (int i = 0; i < CONSOLES; ++i)
      if (!c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES (?1, 'PS5', 'default', 0)",
                   console_name(i)))
        fail("console");
  }

  veradazud_server::state::AppState app;
  app.db = db;
  app.server = veradazud_server::models::server::Server::new_shared();
  app.ui = veradazud_server::models::ui_handle::UiHandle::sink(std::make_shared<NoWindow>());
  // Declared before the container because the container's clock reads it by reference.
  std::atomic<std::int64_t> now{T0};
  auto shared = cc::ConsoleContainer::new_shared();
  {
    auto g = shared->lock_blocking();
    g->app_state = app;
    g->snapshot_dir = dir / "consoles";
    g->set_clock([&now] { return now.load(); });
  }
  asio::io_context io;
  // Runs one coroutine to its end on the calling thread. run() leaves the context stopped once it
  // is out of work, so without restart() the next call would return at once and f.get() would wait
  // forever. f.get() also rethrows what the coroutine threw.
  auto on_io = [&io](asio::awaitable<void> task) {
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    f.get();
  };
  // The container is passed as a parameter, not captured, so the coroutine's own frame keeps it
  // alive. The guard is held until the reload has finished.
  on_io([](cc::ConsoleContainer::Shared s) -> asio::awaitable<void> {
    auto lock = s->lock();
    auto g = co_await std::move(lock);
    auto r = g->reaload_consoles_if_needed();
    co_await std::move(r);
  }(shared));
  std::vector<std::string> session_ids;
  {
    auto g = shared->lock_blocking();
    if (g->consoles.size() != CONSOLES) fail("the registry holds " + std::to_string(g->consoles.size()) + " consoles");
    for (int i = 0; i < MEMBERS; ++i) {
      if (!g->start_session(console_name(i), 0, false, 0, member_id(i), member_id(i), {})) fail("member start");
      // The direct side bills these same session ids, which its copy of the file already knows
      // from the first cycle.
      session_ids.push_back(*g->get_console(console_name(i))->member_session_id());
    }
    for (int i = MEMBERS; i < MEMBERS + WALKINS; ++i)
      if (!g->start_session(console_name(i), 0, false, 0, std::nullopt, std::nullopt, {})) fail("walk-in start");
  }
  // A first cycle links the member sessions; the copy starts from there.
  now += 60;
  on_io(cc::ConsoleContainer::run_cycle(shared));
  {
    auto c = db->get_conn();
    if (!c->exec("VACUUM INTO ?1", (dir / "direct-copy.db").string())) fail("copy");
  }
  auto direct_open = veradazud_db::DbConn::open((dir / "direct-copy.db").string());
  if (!direct_open) fail(direct_open.error());
  auto direct = *direct_open;
  // Matches the clock at the copy, T0 + 60. Both sides then step by one before billing, so the
  // first timed round is second 61 for each.
  std::uint32_t direct_elapsed = 60;

  // Attached only now, so the commits of the setup and of the first cycle stay out of the counts.
  CommitCounter cycle_commits, direct_commits;
  {
    auto c = db->get_conn();
    cycle_commits.attach(c->raw());
  }
  {
    auto c = direct->get_conn();
    direct_commits.attach(c->raw());
  }
  using clock = std::chrono::steady_clock;
  clock::duration cycle_time{}, direct_time{};
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    // The direct round runs first, and the reading at b both ends it and starts the cycle, so no
    // time falls between the two.
    auto const a = clock::now();
    {
      ++direct_elapsed;
      auto c = direct->get_conn();
      for (int i = 0; i < MEMBERS; ++i) {
        if (!ms::link_member_session(*c, member_id(i), session_ids[i], std::string_view(console_name(i)), T0,
                                     MembershipDeviceScope::Console))
          fail("link");
        ms::MemberUsageSyncArgs args;
        args.session_id = session_ids[i];
        // The total since the session began, not the step since the last round: 61, 62 and so on
        // up to 110 after fifty rounds.
        args.elapsed_seconds = direct_elapsed;
        args.hourly_rate_minor = PRICE;
        args.device_scope = MembershipDeviceScope::Console;
        args.apply_member_discount = true;
        args.note = "console=" + console_name(i);
        if (!ms::sync_member_session_usage(*c, args)) fail("sync");
      }
      if (!veradazud_db::orders::queries::sum_open_orders_totals_by_mac_prefix(*c, "console:")) fail("open orders");
    }
    auto const b = clock::now();
    now += 1;
    on_io(cc::ConsoleContainer::run_cycle(shared));
    auto const d = clock::now();
    direct_time += b - a;
    cycle_time += d - b;
    ++cycles;
  }
  {
    // Detached before the lock is measured, so the extra ticks below add nothing to the commits
    // per cycle.
    auto c = db->get_conn();
    CommitCounter::detach(c->raw());
  }
  {
    auto c = direct->get_conn();
    CommitCounter::detach(c->raw());
  }
  // The lock's hold: the open-order sum read outside it, then the tick and
  // the (empty) settlement under it, as a cycle does.
  clock::duration held{};
  constexpr int HOLDS = 20;
  for (int k = 0; k < HOLDS; ++k) {
    std::optional<cc::OpenOrderTotals> totals;
    {
      auto c = db->get_conn();
      auto r = veradazud_db::orders::queries::sum_open_orders_totals_by_mac_prefix(*c, "console:");
      if (r) totals = std::move(*r);
    }
    now += 1;
    auto g = shared->lock_blocking();
    // Read once the lock is already held, so waiting for it is not counted.
    auto const a = clock::now();
    on_io(g->console_timer(std::move(totals)));
    held += clock::now() - a;
  }
  {
    auto g = shared->lock_blocking();
    // A session that had ended would have left the cycles less to do than the direct calls, so the
    // figures count only if all 150 are still running.
    for (int i = 0; i < MEMBERS + WALKINS; ++i)
      if (g->get_console(console_name(i))->status != veradazud_types::types::general::ConsoleStatus::Online)
        fail("a session stopped running");
    g->app_state.reset();
  }
  g_outcome.cycle_seconds = std::chrono::duration<double>(cycle_time).count();
  g_outcome.direct_seconds = std::chrono::duration<double>(direct_time).count();
  g_outcome.cycles = cycles;
  g_outcome.cycle_commits = cycle_commits.commits;
  g_outcome.direct_commits = direct_commits.commits;
  g_outcome.hold_ms = 1000.0 * std::chrono::duration<double>(held).count() / HOLDS;
  // Each rate divides by its own side's time alone, not by the wall time of the loop, which holds
  // both.
  state.counters["cycles_per_s"] = cycles / g_outcome.cycle_seconds;
  state.counters["direct_per_s"] = cycles / g_outcome.direct_seconds;
  direct.reset();
  db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The fixed count keeps the library from trying out other lengths, so g_outcome comes from a
// single run of fifty cycles.
BENCHMARK(BM_ConsoleCycle)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Nothing was measured when a filter left the benchmark out; returning here also avoids
    // dividing by zero.
    if (g_outcome.direct_seconds <= 0 || g_outcome.cycles == 0) return;
    // As a double, it keeps the fractions of the commit counts: 75 commits over 50 cycles print as
    // 1.5.
    auto const n = static_cast<double>(g_outcome.cycles);
    std::printf("console cycle ratio %.2f× (goal ≤ 1.5×): a cycle of %d consoles in %.2f ms, the direct calls in "
                "%.2f ms\n",
                g_outcome.cycle_seconds / g_outcome.direct_seconds, CONSOLES, 1000.0 * g_outcome.cycle_seconds / n,
                1000.0 * g_outcome.direct_seconds / n);
    std::printf("durable commits per cycle %.1f, per round of direct calls %.1f\n", g_outcome.cycle_commits / n,
                g_outcome.direct_commits / n);
    std::printf("container lock held %.2f ms per cycle\n", g_outcome.hold_ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
