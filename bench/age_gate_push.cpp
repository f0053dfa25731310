// The age-gated pushes against the same messages sent as prepared bytes,
// measured on loopback against the station server on the program's own
// runtime.
//
// BM_GatedPush: 500 simulated stations connected, half of them seated by
// members with dates of birth (minors and adults), a menu of 220
// applications of which 200 are rated. In every iteration, one after the
// other:
//   - gated: the client-menu push to every connected station and the
//     restriction push to every connected station, each station's menu and
//     restrictions gated for its occupant (what a change of the age gate's
//     settings or ratings sends);
//   - plain: the very messages each station got, prepared as bytes
//     beforehand, sent by plain round trips, 32 at a time (menus, then
//     restrictions).
// The server's CPU time of each (the process's CPU time less that of the
// simulated stations' threads) is measured. Reported: the gated push's CPU
// time over the plain round trips'. Goal: at most 2.
//
//   bench_age_gate_push [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/fake_station.hpp"
#include "models/server/link/push_support.hpp"
#include "models/server/link/station_view.hpp"
#include "bench_server.hpp"
#include "runtime.hpp"
#include "sim_stations.hpp"
#include "support.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/station_policies/restrictions.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

bench_support::Program const bench_support::PROGRAM{"age gate push bench", "age-gate-push"};

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace srv = veradazud_server::models::server;
namespace ag = veradazud_server::models::age_gate;
namespace cs = veradazud_types::types::client_server;
using bench_support::check;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char const* KEY = "bench-key";
constexpr int STATIONS = 500;
constexpr int APPS = 220;
constexpr int RATED = 200;

// CPU seconds so far of this process's threads named `name`.
double thread_cpu_seconds(std::string const& name) {
  double ticks = 0;
  for (auto const& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string got;
    if (!std::getline(comm, got) || got != name) continue;
    std::ifstream in(t.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto const close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The server's share: everything but the simulated stations.
double server_cpu_seconds() { return process_cpu_seconds() - thread_cpu_seconds("sim-station"); }

std::string mac_of(int i) {
  char mac[32];
  std::snprintf(mac, sizeof mac, "02:a9:00:00:%02x:%02x", (i >> 8) & 0xFF, i & 0xFF);
  return mac;
}

std::string member_of(int i) { return "member-" + std::to_string(i); }

struct Cafe {
  VeradAzud::Runtime rt{"shell"};
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::uint16_t port = 0;

  Cafe() {
    (void)veradazud_server::network::raise_open_file_limit();
    srv::set_first_contact_delay(std::chrono::hours(1));
    app->db = bench_support::fresh_schema_db();
    fill(*app->db);
    {
      auto doc = veradazud_types::types::settings::global_settings()->lock();
      doc->network.tcp_port = 0;
      doc->network.file_port = 0;
      doc->network.rm_port = 0;
      doc->network.udp_port = 0;
      doc->network.connection_key = KEY;
      doc->network.require_authenticated_frames = true;
      doc->age_restriction = {true, false};
    }
    {
      auto g = server->lock_blocking();
      g->app_state = app;
      g->listen_host = "127.0.0.1";
      g->timings.stale_after = std::chrono::hours(1);
      g->settings = [] {
        auto doc = veradazud_types::types::settings::global_settings()->lock();
        return srv::server_settings_of(*doc);
      };
    }
    port = bench_server::listen_and_wait(server, rt);
    check(port != 0, "start the station server and bind its command port");
  }

  // 220 applications in 11 categories, 200 of them rated 12, 16 or 18 (half
  // naming their executable, half left to the launch path); the members,
  // born from 10 to 40 years ago.
  static void fill(veradazud_db::DbConn& db) {
    auto g = db.get_conn();
    auto const ok = [](auto r, char const* what) { check(bool(r), what); };
    for (int a = 0; a < APPS; ++a) {
      auto const cid = "cat-" + std::to_string(a / 20);
      if (a % 20 == 0)
        ok(g->exec("INSERT INTO client_menu_categories (id, name, sort_order) VALUES (?1, ?1, ?2)", cid, a / 20),
           "menu category");
      auto const id = "app-" + std::to_string(a);
      ok(g->exec("INSERT INTO client_menu_apps (id, category_id, name, description, exe_path, sort_order) "
                 "VALUES (?1, ?2, ?3, 'A game the cafe offers on every PC', ?4, ?5)",
                 id, cid, "Game " + std::to_string(a), "\"C:\\Games\\Game" + std::to_string(a) + "\\game.exe\" -w",
                 a),
         "menu app");
      if (a < RATED) {
        int const ages[] = {12, 16, 18};
        std::optional<std::string> exe;
        if (a % 2 == 0) exe = "title" + std::to_string(a) + ".exe";
        ok(g->exec("INSERT INTO client_menu_app_age_ratings (app_id, min_age, process_exe) VALUES (?1, ?2, ?3)", id,
                   ages[a % 3], exe),
           "age rating");
      }
    }
    std::time_t const now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    for (int i = 0; i < STATIONS / 2; ++i) {
      char dob[16];
      std::snprintf(dob, sizeof dob, "%04d-06-15", t.tm_year + 1900 - 10 - i % 31);
      ok(g->exec("INSERT INTO members (id, username, display_name, date_of_birth) VALUES (?1, ?1, ?1, ?2)", member_of(i),
                 std::string(dob)),
         "member");
    }
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(rt.io(), std::move(a), asio::use_future).get();
  }
};

// Every other station seated by a member (its session as the server holds it).
void seat_members(Cafe& c) {
  for (int i = 0; i < STATIONS; i += 2) {
    auto rec = c.server->lock_blocking()->get_client(mac_of(i));
    check(bool(rec), "a seated station");
    auto r = (*rec)->lock_blocking();
    r->status = cs::ClientStatus::Online;
    r->session.emplace();
    r->session->session_id = "s-" + std::to_string(i);
    r->session->user_type = cs::UserType::Member;
    r->session->member.emplace();
    r->session->member->id = member_of(i / 2);
  }
}

// The two messages each station gets from the gated pushes, prepared as
// bytes.
struct Prepared {
  std::vector<std::string> macs;
  std::vector<std::shared_ptr<srv::detail::SharedCommand const>> menus, restrictions;
};

asio::awaitable<Prepared> prepare(srv::ServerHandle server) {
  Prepared p;
  auto built = co_await srv::build_client_menu(server);
  check(built && *built, "build the menu");
  auto const section = veradazud_types::types::settings::global_settings()->snapshot().client_restrictions;
  for (int i = 0; i < STATIONS; ++i) {
    auto const mac = mac_of(i);
    auto gate = co_await ag::for_mac(server, mac);
    auto menu = **built;
    auto restrictions = srv::restrictions_for_mac(section, mac);
    if (gate) {
      ag::apply_to_menu(menu, *gate);
      ag::apply_to_restrictions(restrictions, *gate);
    }
    srv::Command const m{cs::command::ClientMenu{std::move(menu)}};
    srv::Command const r{cs::command::ClientRestrictionsChanged{std::move(restrictions)}};
    auto sm = co_await srv::detail::share_command(server, m);
    auto sr = co_await srv::detail::share_command(server, r);
    p.macs.push_back(mac);
    p.menus.push_back(std::make_shared<srv::detail::SharedCommand const>(std::move(sm)));
    p.restrictions.push_back(std::make_shared<srv::detail::SharedCommand const>(std::move(sr)));
  }
  co_return p;
}

asio::awaitable<bool> send_one(srv::ServerHandle server, std::shared_ptr<Prepared const> p, std::size_t i,
                               bool restrictions) {
  auto sending = srv::detail::send_shared_command(server, p->macs[i], restrictions ? p->restrictions[i] : p->menus[i]);
  auto r = co_await std::move(sending);
  co_return r && srv::response_ok(*r);
}

// One prepared message to every station, 32 round trips at a time; the
// number that failed.
asio::awaitable<std::size_t> send_prepared(srv::ServerHandle server, std::shared_ptr<Prepared const> p,
                                           bool restrictions) {
  std::function<asio::awaitable<bool>(std::size_t)> job = [server, p, restrictions](std::size_t i) {
    return send_one(server, p, i, restrictions);
  };
  std::function<asio::any_io_executor(std::size_t)> where = [server, p](std::size_t i) {
    return srv::detail::station_link_of(server, p->macs[i]);
  };
  auto run = co_await srv::detail::run_bounded_where<bool>(p->macs.size(), srv::PUSH_CONCURRENCY, std::move(job),
                                                          std::move(where));
  std::size_t failed = 0;
  for (auto const& r : run.results)
    if (!r || !*r) ++failed;
  co_return failed + run.panics.size();
}

double g_ratio = 0;

void BM_GatedPush(benchmark::State& state) {
  static Cafe* cafe = new Cafe;  // lives until the process ends
  auto& c = *cafe;
  bench_sim::SimStations stations(STATIONS, c.port, KEY, mac_of);
  seat_members(c);
  auto prepared = std::make_shared<Prepared const>(c.run(prepare(c.server)));
  double gated_cpu = 0, plain_cpu = 0, gated_wall = 0, plain_wall = 0;
  for (auto _ : state) {
    {
      auto const cpu0 = server_cpu_seconds();
      auto const a = Clock::now();
      auto menus = c.run(srv::push_client_menu_to_connected_clients(c.server));
      check(menus && *menus == 0, "the gated menu push");
      auto restrictions = c.run(srv::push_client_restrictions_to_connected_clients(c.server));
      check(bool(restrictions), "the gated restriction push", restrictions ? "" : restrictions.error());
      gated_wall += std::chrono::duration<double>(Clock::now() - a).count();
      gated_cpu += server_cpu_seconds() - cpu0;
    }
    {
      auto const cpu0 = server_cpu_seconds();
      auto const a = Clock::now();
      auto menus = c.run(send_prepared(c.server, prepared, false));
      auto restrictions = c.run(send_prepared(c.server, prepared, true));
      check(menus == 0 && restrictions == 0, "the prepared round trips");
      plain_wall += std::chrono::duration<double>(Clock::now() - a).count();
      plain_cpu += server_cpu_seconds() - cpu0;
    }
  }
  auto const it = static_cast<double>(state.iterations());
  state.counters["gated_cpu_ms"] = 1000.0 * gated_cpu / it;
  state.counters["plain_cpu_ms"] = 1000.0 * plain_cpu / it;
  state.counters["gated_ms"] = 1000.0 * gated_wall / it;
  state.counters["plain_ms"] = 1000.0 * plain_wall / it;
  g_ratio = plain_cpu > 0 ? gated_cpu / plain_cpu : 0;
  state.counters["cpu_ratio"] = g_ratio;
}

}  // namespace

BENCHMARK(BM_GatedPush)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("gated push cpu ratio %.2f\xC3\x97 (goal \xE2\x89\xA4 2\xC3\x97)\n", g_ratio);
  std::error_code ec;
  fs::remove_all(bench_support::bench_dir(), ec);
  // The station server's runtime is still running (its cafe lives until the
  // process ends): leave without running static destructors under it.
  std::fflush(stdout);
  std::_Exit(0);
}
