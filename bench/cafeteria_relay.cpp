// bench/cafeteria_relay: 1,000 "order_placed" frames of 5 items each, pushed
// by the loopback ordering cloud over the relay's WebSocket and mirrored by
// the real relay (frame decode, money-scale guard, order and item upserts,
// the window's event; kitchen printing off), beside the same rows written by
// plain SQLite in the same number of durable commits with the same
// synchronous levels on a copy of the same file, in the same run.
//
// The plain side is the relay's own work for one order, recorded with
// SQLite's pre-update hook on the relay's connection and replayed by prepared
// statements (same_work.hpp); the two sides take turns in blocks of 100
// frames, so that both meet the same load of the disk. Prints
// "cafeteria_relay ratio R× (goal ≤ 2×)": the relay's time over the plain
// time for the same orders.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "loopback_cloud.hpp"
#include "same_work.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_types/log_install.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace relay = veradazud_server::models::cafeteria::cloud_relay;
using nlohmann::json;
using vz_loopback_cloud::LoopbackCloud;
using namespace std::chrono_literals;

constexpr int FRAMES = 1000;
constexpr int BLOCK = 100;
constexpr int ITEMS = 5;

[[noreturn]] void fail(std::string const& what) {
  std::fprintf(stderr, "bench/cafeteria_relay: %s\n", what.c_str());
  std::exit(1);
}

std::string frame(int i) {
  auto const id = "o-" + std::to_string(i);
  json items = json::array();
  for (int k = 0; k < ITEMS; ++k)
    items.push_back({{"product_id", "p-" + std::to_string(k)},
                     {"product_name", "Product " + std::to_string(k)},
                     {"variants", json::array({{{"variant_id", "v"}, {"name", "large"}, {"price_delta_minor", 50}}})},
                     {"unit_price_minor", 250},
                     {"qty", 2},
                     {"vat_rate", 20},
                     {"line_total_minor", 600},
                     {"note", "no ice"}});
  json order = {{"id", id},
                {"table_id", "t-1"},
                {"table_code", "A1"},
                {"status", "placed"},
                {"payment_method", "cash"},
                {"payment_status", "pending"},
                {"items", items},
                {"subtotal_minor", 600 * ITEMS},
                {"vat_total_minor", 100 * ITEMS},
                {"total_minor", 600 * ITEMS},
                {"currency", "EUR"},
                {"note", nullptr},
                {"customer_phone", nullptr},
                {"created_at", 1700000000 + i}};
  return json{{"type", "order_placed"}, {"payload", {{"order_id", id}, {"order", order}}}}.dump();
}

struct Outcome {
  double relay_seconds = 0;
  double plain_seconds = 0;
  std::string unit;
};
Outcome g_outcome;

void BM_CafeteriaRelay(benchmark::State& state) {
  char tmpl[] = "/tmp/vz-bench-cafeteria-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("no temporary folder");
  std::filesystem::path const dir = tmpl;
  auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  if (!opened) fail(opened.error());
  auto db = *opened;
  {
    auto c = db->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) fail("schema");
    if (!veradazud_db::app_settings::set_i64(*c, "pricing.fraction_digits", 2)) fail("money scale");
  }
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->cafeteria.enabled = true;
    g->cafeteria.auto_print = false;  // kitchen printing off
  }

  LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/relay/bootstrap", 200, "{}");
  std::atomic<int> placed{0};
  boost::asio::thread_pool blocking(2);
  boost::asio::thread_pool relay_pool(1);
  auto app = std::make_shared<relay::RelayApp>();
  app->db = db;
  app->blocking = blocking.get_executor();
  app->emit = [&placed](std::string_view name, json const&) -> veradazud_types::Result<void> {
    if (name == "cafeteria_order_placed") ++placed;
    return {};
  };
  auto handle = relay::spawn(relay::CafeteriaRelay{cloud.base_url(), "bench-token", app}, relay_pool.get_executor());
  if (!vz_loopback_cloud::eventually([&] { return relay::current_relay_state() == json{{"state", "connected"}}; },
                                     10000ms))
    fail("the relay did not connect");
  auto wait_placed = [&](int n) {
    if (!vz_loopback_cloud::eventually([&] { return placed.load() >= n; }, 60000ms))
      fail("orders were not mirrored: " + std::to_string(placed.load()) + " of " + std::to_string(n));
  };

  // One order recorded on the relay's connection: the plain side's unit.
  auto unit = same_work::record_unit(db, [&] {
    cloud.send(frame(-1));
    wait_placed(1);
  });
  if (unit.empty()) fail("the order committed nothing");
  same_work::Replayer plain;
  {
    auto g = db->get_conn();
    if (!plain.open(g->raw(), (dir / "plain-copy.db").string(), std::move(unit))) fail(plain.error());
  }
  if (auto diff = plain.check(); !diff.empty()) fail("same-work check: " + diff);
  g_outcome.unit = plain.describe();

  using clock = std::chrono::steady_clock;
  clock::duration relay_time{}, plain_time{};
  for (auto _ : state) {
    for (int done = 0; done < FRAMES; done += BLOCK) {
      auto const a = clock::now();
      for (int i = done; i < done + BLOCK; ++i) cloud.send(frame(i));
      wait_placed(1 + done + BLOCK);
      auto const b = clock::now();
      for (int i = 0; i < BLOCK; ++i)
        if (!plain.replay()) fail("replay: " + plain.error());
      auto const c = clock::now();
      relay_time += b - a;
      plain_time += c - b;
    }
  }
  g_outcome.relay_seconds = std::chrono::duration<double>(relay_time).count();
  g_outcome.plain_seconds = std::chrono::duration<double>(plain_time).count();
  state.counters["relay_per_s"] = FRAMES / g_outcome.relay_seconds;
  state.counters["plain_per_s"] = FRAMES / g_outcome.plain_seconds;
  {
    auto c = db->get_conn();
    auto orders = c->query_int64("SELECT COUNT(*) FROM cafeteria_orders");
    auto items = c->query_int64("SELECT COUNT(*) FROM cafeteria_order_items");
    if (!orders || **orders != FRAMES + 1) fail("the mirrored orders do not match the frames");
    if (!items || **items != (FRAMES + 1) * ITEMS) fail("the mirrored items do not match the frames");
  }
  {
    boost::asio::io_context io;
    auto stopping = handle.shutdown();
    auto f = boost::asio::co_spawn(io, std::move(stopping), boost::asio::use_future);
    io.run();
    f.get();
  }
  relay_pool.join();
  blocking.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_CafeteriaRelay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (g_outcome.plain_seconds <= 0) return;
    std::printf("same work of one relayed order: %s\n", g_outcome.unit.c_str());
    std::printf("cafeteria_relay ratio %.2f× (goal ≤ 2×): %d orders of %d items through the relay in %.2f s, the "
                "same rows by plain SQLite in the same commits in %.2f s\n",
                g_outcome.relay_seconds / g_outcome.plain_seconds, FRAMES, ITEMS, g_outcome.relay_seconds,
                g_outcome.plain_seconds);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The program's asynchronous log writer, warnings and up: the relay's
  // line per order is not what is measured.
  veradazud_types::log::install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, 8192, spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
