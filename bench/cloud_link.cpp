// bench/cloud_link: 10,000 CommandExecute MemberAction wallet top-ups (ten for
// each of a thousand members) sent by the loopback cloud double through the
// real link (frame decode, money check, claim, lot and ledger row,
// completion, Ack, all in the program's own
// commits), beside the same rows written by plain SQLite in the same number
// of durable commits with the same synchronous levels, in the same run.
//
// The plain side is the link's own work recorded with SQLite's pre-update
// hook on the link's connection and replayed by prepared statements on a
// copy of the file (same_work.hpp); the two sides take turns in blocks of
// 500 commands, so that both meet the same load of the disk. Prints
// "cloud commands ratio R× (goal ≤ 2×)": the link's time over the plain
// time for the same commands.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "loopback_cloud.hpp"
#include "same_work.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/cloud_link/link.hpp"
#include "veradazud_types/log_install.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include <spdlog/sinks/stdout_sinks.h>

namespace {

namespace cl = veradazud_server::models::cloud_link;
namespace cred = veradazud_server::models::cloud_credential;
using vz_loopback_cloud::LoopbackCloud;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int COMMANDS_GOAL = 10'000;
constexpr int BLOCK = 500;
// The top-ups go round a thousand members, ten each, as a café's day spreads
// over its members (one member with 10,000 lots would measure the reading of
// that member's lots instead of the link).
constexpr int MEMBERS = 1000;
// VZ_BENCH_COMMANDS shortens a smoke run (whole blocks); the goal's reading
// is the default.
int commands() {
  static int const n = [] {
    if (char const* v = std::getenv("VZ_BENCH_COMMANDS"); v && std::atoi(v) >= BLOCK) return std::atoi(v) / BLOCK * BLOCK;
    return COMMANDS_GOAL;
  }();
  return n;
}

[[noreturn]] void fail(std::string const& what) {
  std::fprintf(stderr, "bench/cloud_link: %s\n", what.c_str());
  std::exit(1);
}

std::string command(int i) {
  json f = {{"type", "CommandExecute"},
            {"payload",
             {{"id", "c-" + std::to_string(i)},
              {"command_type", "MemberAction"},
              {"params",
               {{"action", "wallet_top_up_paid"},
                {"member_id", "m" + std::to_string((i + MEMBERS) % MEMBERS)},
                {"amount_minor", 500},
                {"fraction_digits", 2},
                {"payment_method", "cash"}}},
              {"idempotency_key", "bench-" + std::to_string(i)}}}};
  return f.dump();
}

struct Outcome {
  double link_seconds = 0;
  double plain_seconds = 0;
  std::string unit;
};
Outcome g_outcome;

void BM_CloudCommands(benchmark::State& state) {
  char tmpl[] = "/tmp/vz-bench-cloud-link-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("no temporary folder");
  std::filesystem::path const dir = tmpl;
  auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  if (!opened) fail(opened.error());
  auto db = *opened;
  {
    auto c = db->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) fail("schema");
    for (int m = 0; m < MEMBERS; ++m) {
      auto const id = "m" + std::to_string(m);
      if (!c->exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id)) fail("member");
    }
  }
  veradazud_types::crypto::InstallationKey key{};
  key.fill(3);
  cred::set_installation_key(key);
  {
    auto c = db->get_conn();
    if (!cred::store_cloud_access_token(*c, "bench-token")) fail("token");
  }
  veradazud_types::types::settings::global_settings()->lock()->pricing.fraction_digits = 2;

  LoopbackCloud cloud;
  cloud.auto_confirm = true;
  ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  auto state_ = cl::new_link_state();
  cl::LinkHandles handles{db, state_, std::nullopt, nullptr, cl::CloudLiveness{}};
  boost::asio::co_spawn(io, cl::link_loop(handles, {}), boost::asio::detached);
  std::thread runner([&] { io.run(); });
  if (!cloud.next_of("Authenticate", 10000ms)) fail("no Authenticate");
  if (!vz_loopback_cloud::eventually([&] { return handles.liveness.is_authenticated(); }, 10000ms)) fail("no ConfigPush");

  auto ack = [&](int n) {
    for (int k = 0; k < n; ++k) {
      auto a = cloud.next_of("Ack", 30000ms);
      if (!a) fail("an Ack did not come");
      if ((*a)["payload"]["status"] != "Success") fail("a command was not acknowledged Success: " + a->dump());
    }
  };

  // One command recorded on the link's connection: the plain side's unit.
  auto unit = same_work::record_unit(db, [&] {
    cloud.send(command(-1));
    ack(1);
  });
  if (unit.empty()) fail("the command committed nothing");
  same_work::Replayer plain;
  {
    auto g = db->get_conn();
    if (!plain.open(g->raw(), (dir / "plain-copy.db").string(), std::move(unit))) fail(plain.error());
  }
  if (auto diff = plain.check(); !diff.empty()) fail("same-work check: " + diff);
  g_outcome.unit = plain.describe();

  using clock = std::chrono::steady_clock;
  clock::duration link_time{}, plain_time{};
  for (auto _ : state) {
    for (int done = 0; done < commands(); done += BLOCK) {
      auto const a = clock::now();
      for (int i = done; i < done + BLOCK; ++i) cloud.send(command(i));
      ack(BLOCK);
      auto const b = clock::now();
      for (int i = 0; i < BLOCK; ++i)
        if (!plain.replay()) fail("replay: " + plain.error());
      auto const c = clock::now();
      link_time += b - a;
      plain_time += c - b;
    }
  }
  g_outcome.link_seconds = std::chrono::duration<double>(link_time).count();
  g_outcome.plain_seconds = std::chrono::duration<double>(plain_time).count();
  state.counters["link_per_s"] = commands() / g_outcome.link_seconds;
  state.counters["plain_per_s"] = commands() / g_outcome.plain_seconds;
  {
    auto c = db->get_conn();
    auto lots = c->query_int64("SELECT COUNT(*) FROM member_wallet_lots");
    if (!lots || **lots != commands() + 1) fail("the lots do not match the commands");
  }
  guard.reset();
  io.stop();
  runner.join();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_CloudCommands)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (g_outcome.plain_seconds <= 0) return;
    std::printf("same work of one cloud top-up: %s\n", g_outcome.unit.c_str());
    std::printf("cloud commands ratio %.2f× (goal ≤ 2×): %d top-ups through the link in %.2f s, the same rows by "
                "plain SQLite in the same commits in %.2f s\n",
                g_outcome.link_seconds / g_outcome.plain_seconds, commands(), g_outcome.link_seconds,
                g_outcome.plain_seconds);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The program's asynchronous log writer, warnings and up: the link's info
  // line per command is not what is measured.
  veradazud_types::log::install({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, 8192, spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
