// Re-pricing of every running station session on one tick: 2,000 sessions
// with the tick's shared settings copy, against a database file with the
// server's connection settings and a realistic history.
//
// Goal: one tick of all 2,000 sessions, priced and written in one
// transaction, within twice the time of one plain transaction updating the
// same 2,000 runtime rows with a prepared statement (printed as "tick ratio");
// the tick's CPU time is printed as a share of its second. The counter
// `per_session` reports the time of one session's re-pricing. "OneByOne"
// gives each station its own transaction, for comparison (its commits and
// checkpoints dominate).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/session_pricing/repricing.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;

namespace {

constexpr int STATIONS = 2000;
// Monday 1 January 2024, 17:00 UTC.
constexpr std::int64_t START = 1704067200 + 17 * 3600;

std::string daily_mask(std::initializer_list<int> hours) {
  unsigned char bytes[21] = {};
  for (int day = 0; day < 7; ++day) {
    for (int h : hours) bytes[(24 * day + h) / 8] |= static_cast<unsigned char>(1U << ((24 * day + h) % 8));
  }
  static char const* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

sp::PricingSettingsView cafe() {
  sp::PricingSettingsView s;
  s.pricing.currency_symbol.assign(1, '$');  // (g++ 12 warns wrongly about the literal form here)
  s.pricing.fraction_digits = 2;
  s.pricing.base_price_per_hour = 1200;
  s.pricing.startup_fee = 200;
  s.pricing.rounding = 50;
  st::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  st::PricingGroup vip = standard;
  vip.id = "vip";
  vip.name = "VIP";
  vip.locked = false;
  vip.base_hourly_price = 2000;
  s.pricing.groups = {standard, vip};
  s.pricing_scheme.enabled = true;
  st::PricingItem orange;
  orange.enabled = true;
  orange.multiplier = 1.5;
  orange.area_bits = daily_mask({18, 19, 20, 21, 22});
  s.pricing_scheme.colors.orange = orange;
  return s;
}

// A cafe with 2,000 running sessions, each with its open segment and runtime row.
struct Cafe {
  std::filesystem::path path;
  std::shared_ptr<veradazud_db::DbConn> db;
  std::vector<sp::ClientSnapshot> stations;
  sp::PricingSettingsView live = cafe();

  Cafe() {
    path = std::filesystem::temp_directory_path() / ("vz-bench-pricing-" + std::to_string(::getpid()) + ".db");
    remove_files();
    auto opened = veradazud_db::DbConn::open(path.string());
    if (!opened) throw std::runtime_error(opened.error());
    db = std::move(*opened);
    auto guard = db->get_conn();
    if (auto r = veradazud_db::schema::create_tables(*guard); !r) throw std::runtime_error(r.error().message);
    add_history(*guard);
    for (int i = 0; i < STATIONS; ++i) {
      sp::ClientSnapshot snap;
      char mac[32];
      std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
      snap.mac_address = mac;
      snap.status = sp::ClientStatus::Online;
      snap.payment_type = i % 2 ? sp::PaymentType::PostPaid : sp::PaymentType::PrePaid;
      snap.running_apps_json = R"([{"name":"game.exe","pid":4242}])";
      snap.os_json = R"({"name":"Windows","version":"11"})";
      snap.ram_json = R"({"total":17179869184})";
      sp::SessionRecord rec;
      rec.session_id = std::string("session-").append(std::to_string(i));
      rec.start_time = START;
      rec.total_seconds = snap.payment_type == sp::PaymentType::PrePaid ? 7200 : 0;
      rec.json = R"({"mac_address":")" + snap.mac_address + R"(","session_id":")" + *rec.session_id +
                 R"(","start_time":)" + std::to_string(START) + R"(,"net_amount":0,"currency":"$"})";
      snap.session_info = rec;
      auto ins = guard->exec("INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) "
                             "VALUES (?1, ?2, 0, 0, ?3)",
                             snap.mac_address, std::string("PC-").append(std::to_string(i)),
                             i % 4 == 0 ? std::optional<std::string>("vip") : std::nullopt);
      if (!ins) throw std::runtime_error(ins.error().message);
      auto started = sp::sync_session_pricing_at(*guard, snap, live, sp::PricingSyncReason::SessionStart, START);
      if (!started) throw std::runtime_error(started.error());
      stations.push_back(std::move(snap));
    }
  }
  // A cafe that has been open for a while: 200,000 ledger rows and the
  // segments of 40,000 finished sessions, so that every lookup walks indexes
  // of a real size; one running session in eight has taken two partial
  // payments.
  static void add_history(veradazud_db::Connection& c) {
    auto must = [](auto r) {
      if (!r) throw std::runtime_error(r.error().message);
    };
    must(c.execute("BEGIN"));
    must(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                "INSERT INTO transactions (timestamp, transaction_type, base_amount, vat_amount, gross_amount, "
                "net_amount, currency, payment_method, note) "
                "SELECT ?1 - i * 60, CASE WHEN i % 3 = 0 THEN 'orders' ELSE 'sessions' END, 500, 0, 500, 500, '$', "
                "'cash', CASE WHEN i % 40 = 0 AND i / 40 % 8 = 1 AND i / 40 < 4 * ?2 "
                "THEN 'partial_payment:session-' || (i / 40 % ?2) "
                "WHEN i % 3 = 0 THEN NULL ELSE 'Session Start' END FROM n",
                START, STATIONS));
    must(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120000) "
                "INSERT INTO session_pricing_segments (session_id, client_mac, segment_start, segment_end, "
                "pricing_slot_id, multiplier, base_price_snapshot, calculated_amount, boundary_reason) "
                "SELECT 'old-' || (i / 3), 'old', ?1 - i * 1200, ?1 - i * 1200 + 1200, 'base', 1.0, 1200, 400, "
                "'session_stop' FROM n",
                START));
    must(c.execute("COMMIT"));
  }

  ~Cafe() {
    db.reset();
    if (!std::getenv("VZ_BENCH_KEEP_DB")) remove_files();
  }
  void remove_files() {
    for (char const* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }

  // One tick as stations' own timers run it: each station re-priced alone,
  // with the tick's settings copy and its own hold of the connection.
  void tick_each(std::int64_t now) {
    auto const monotonic = std::chrono::steady_clock::now();
    for (auto& snap : stations) {
      auto settings = sp::tick_settings().get(monotonic, live.pricing.fraction_digits, [&] {
        return std::make_shared<sp::PricingSettingsView const>(live);
      });
      auto guard = db->get_conn();
      auto r = sp::sync_session_pricing_at(*guard, snap, *settings, sp::PricingSyncReason::Tick, now);
      if (!r) throw std::runtime_error(r.error());
      if (r->station && r->station->net_amount) snap.session_info->net_amount = *r->station->net_amount;
    }
  }

  // One tick of all stations together: one hold of the connection, one commit.
  void tick_all(std::int64_t now) {
    auto settings = sp::tick_settings().get(std::chrono::steady_clock::now(), live.pricing.fraction_digits, [&] {
      return std::make_shared<sp::PricingSettingsView const>(live);
    });
    auto guard = db->get_conn();
    auto results = sp::sync_sessions_on_tick(*guard, stations, *settings, now);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (!results[i]) throw std::runtime_error(results[i].error());
      auto const& upd = results[i]->station;
      if (upd && upd->net_amount) stations[i].session_info->net_amount = *upd->net_amount;
    }
  }
};

void set_counters(benchmark::State& state) {
  state.counters["per_session"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * STATIONS,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The goal: all 2,000 sessions of one tick in under 50 ms.
void BM_TickOf2000Sessions(benchmark::State& state) {
  Cafe cafe;
  std::int64_t now = START + 60;  // inside the base hour: no boundary on these ticks
  for (auto _ : state) cafe.tick_all(now++);
  set_counters(state);
}
BENCHMARK(BM_TickOf2000Sessions)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick at a tier boundary: every station closes its segment and opens the next.
void BM_TickOf2000SessionsAcrossATierBoundary(benchmark::State& state) {
  Cafe cafe;
  std::int64_t hour = START + 3600;  // 18:00, orange begins
  for (auto _ : state) {
    state.PauseTiming();
    cafe.live.pricing_scheme.colors.orange.multiplier = (hour / 3600) % 2 ? 1.25 : 1.5;
    state.ResumeTiming();
    cafe.tick_all(hour);
    hour += 3600;
  }
  set_counters(state);
}
BENCHMARK(BM_TickOf2000SessionsAcrossATierBoundary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The floor the tick is held against: one plain transaction writing the
// same 2,000 runtime rows with one prepared statement, new figures each time.
void BM_PlainTransactionOf2000Rows(benchmark::State& state) {
  Cafe cafe;
  std::int64_t round = 0;
  for (auto _ : state) {
    auto guard = cafe.db->get_conn();
    auto tx = veradazud_db::Transaction::begin(*guard);
    if (!tx) throw std::runtime_error("begin");
    ++round;
    for (auto const& snap : cafe.stations) {
      auto st = guard->prepare_cached(
          "UPDATE client_runtime_sessions SET computed_amount = ?3, status = ?4, active_pricing_slot_id = ?5, "
          "prepaid_pricing_mode = ?6, updated_at = strftime('%s','now') WHERE mac_address = ?1 AND session_id IS ?2");
      if (!st) throw std::runtime_error("prepare");
      st->bind_all(std::string_view(snap.mac_address), std::string_view(*snap.session_info->session_id), round,
                   std::string_view("Online"), std::string_view("base"), std::string_view("live_schedule"));
      if (!st->run()) throw std::runtime_error("update");
    }
    if (!tx->commit()) throw std::runtime_error("commit");
  }
  set_counters(state);
}
BENCHMARK(BM_PlainTransactionOf2000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

// For comparison: each station re-priced in its own transaction, as a
// station timer calling the single re-pricing does.
void BM_TickOf2000SessionsOneByOne(benchmark::State& state) {
  Cafe cafe;
  std::int64_t now = START + 60;
  for (auto _ : state) cafe.tick_each(now++);
  set_counters(state);
}
BENCHMARK(BM_TickOf2000SessionsOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the tick beside the plain transaction after the usual report.
class TickReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      auto const n = static_cast<double>(r.iterations);
      real_[r.run_name.function_name] = r.real_accumulated_time / n;
      cpu_[r.run_name.function_name] = r.cpu_accumulated_time / n;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto const tick = real_.find("BM_TickOf2000Sessions");
    auto const plain = real_.find("BM_PlainTransactionOf2000Rows");
    if (tick == real_.end() || plain == real_.end() || plain->second <= 0) return;
    std::printf("tick of %d sessions %.2f ms (CPU %.2f ms, %.1f %% of its second), plain transaction of the same "
                "rows %.2f ms\n",
                STATIONS, 1000 * tick->second, 1000 * cpu_["BM_TickOf2000Sessions"],
                100 * cpu_["BM_TickOf2000Sessions"], 1000 * plain->second);
    std::printf("tick ratio %.2f\u00d7 (goal \u2264 2\u00d7)\n", tick->second / plain->second);
  }

 private:
  std::map<std::string, double> real_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TickReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
