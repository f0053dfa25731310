// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/game_license/suspension_worker.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/server/link/push_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/game_license/pool_manager.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"

namespace veradazud_server::models::game_license::suspension_worker {

namespace asio = boost::asio;
namespace store = veradazud_games::game_license;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace srv = veradazud_server::models::server;
using veradazud_types::in_error;
using veradazud_types::Result;

// Seconds since the Unix epoch with the fraction cut off. It follows adjustments of the system
// clock, unlike the steady clock that paces the worker.
std::int64_t system_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs once per worker, ahead of its first sweep, so the heartbeat clocks are restarted before
// sweep_stale_heartbeats judges them. A failure is printed and the worker carries on.
void restart_clocks(state::AppState const& app, std::int64_t now) {
  // Starting as an error lets a missing database take the same reporting path as a failed query.
  Result<void> r{in_error, "no database"};
  if (app.db) {
    auto conn = app.db->get_conn();
    r = store::restart_heartbeat_clocks_on_start(*conn, now);
  }
  if (!r) std::fprintf(stderr, "⚠️  game_license heartbeat clock restart: %s\n", r.error().c_str());
}

// Does one pass: frees accounts in the store, offers the expired ones to waiting members, revokes
// at the stations, then announces the change. A failed query still lets the other one's result
// into the returned value, but ends the pass before revocations and announcement.
asio::awaitable<SweepResult> sweep_once(std::shared_ptr<state::AppState> app, std::int64_t now, Sender send) {
  SweepResult out;
  if (!app || !app->db) co_return out;
  Result<std::vector<std::int64_t>> expired{in_error, ""};
  {
    // Each block holds its connection for its own store work and lets go before the next
    // get_conn(). None is held across a co_await.
    auto conn = app->db->get_conn();
    expired = store::expire_suspensions(*conn, now);
  }
  Result<std::vector<store::StaleHeartbeatRelease>> stale{in_error, ""};
  {
    auto conn = app->db->get_conn();
    stale = store::sweep_stale_heartbeats(*conn, now);
  }
  if (!expired || !stale) {
    // When both queries fail, the text of the expiry error is kept and the stale one is dropped.
    out.error = !expired ? expired.error() : stale.error();
    std::fprintf(stderr, "⚠️  game_license suspension sweep: %s\n", out.error.c_str());
  }
  if (expired) out.expired = std::move(*expired);
  if (stale) out.stale = std::move(*stale);
  // The accounts just freed go to waiting members even when the stale query
  // failed: they show as expired only in this sweep, so a member passed over
  // now would never be offered them.
  if (!out.expired.empty()) {
    auto conn = app->db->get_conn();
    for (auto id : out.expired) (void)store::promote_pending_reservation(*conn, id, now);
  }
  if (!out.error.empty()) co_return out;

  // Accounts taken back at once are revoked at their station; suspended
  // ones are not, the station may resume them.
  auto macs = std::make_shared<std::vector<std::string>>();
  // Runs parallel to `macs`: index i in both lists belongs to the same account, so they must be
  // filled together. The shared pointers keep both lists alive for the send jobs.
  auto ids = std::make_shared<std::vector<std::int64_t>>();
  for (auto const& s : out.stale) {
    if (s.suspended || !s.client_mac) continue;
    macs->push_back(*s.client_mac);
    ids->push_back(s.license_id);
  }
  // A sender passed in replaces this default, which goes through the station server and ignores
  // the outcome of the command.
  if (!send) {
    send = [server = app->server](std::string mac, cs::Command c) -> asio::awaitable<void> {
      auto trip = srv::send_command(server, std::move(mac), std::move(c));
      (void)co_await std::move(trip);
    };
  }
  // The captures live in the function object, not in the coroutine frame, so that object must
  // outlive the coroutines it starts. The job yields true whatever became of the command.
  std::function<asio::awaitable<bool>(std::size_t)> job = [macs, ids, send](std::size_t i) -> asio::awaitable<bool> {
    cmd::GameLicenseRevoked revoke;
    revoke.value.license_id = (*ids)[i];
    revoke.value.reason = REVOKE_REASON;
    auto trip = send((*macs)[i], cs::Command{std::move(revoke)});
    co_await std::move(trip);
    co_return true;
  };
  auto run = srv::detail::run_bounded<bool>(macs->size(), SEND_LIMIT, std::move(job));
  (void)co_await std::move(run);
  // Counts the commands handed to the sender, not those a station confirmed. Of three stale
  // entries, one suspended and one without a MAC, the count is 1.
  out.revocations_sent = macs->size();

  // With nothing freed there is nothing to tell, so an idle sweep causes no traffic to the window
  // or the stations.
  if (out.expired.empty() && out.stale.empty()) co_return out;
  pool_manager::emit_runtime_changed(*app);
  std::vector<std::string> connected;
  if (app->server) {
    auto views = srv::detail::station_views(app->server);
    for (auto& v : co_await std::move(views))
      if (v.connected) connected.push_back(std::move(v.mac));
  }
  if (!connected.empty()) {
    // The configuration is built once, after the store changes, and the same command goes to all
    // connected stations.
    auto push = srv::send_command_many(app->server, std::move(connected), pool_manager::build_client_config_command(*app));
    (void)co_await std::move(push);
  }
  out.announced = true;
  co_return out;
}

namespace {

// Holds the state weakly between sweeps, so a sleeping worker does not keep it alive. After the
// state is gone, the coroutine ends at its next wake-up.
asio::awaitable<void> run_worker(std::weak_ptr<state::AppState> weak, Clock clock) {
  if (auto app = weak.lock()) restart_clocks(*app, clock());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    {
      // The worker ends with the application state it serves.
      auto app = weak.lock();
      if (!app) co_return;
      // The strong reference moves into the sweep, which is destroyed at the end of this block,
      // before the timer wait.
      auto sweep = sweep_once(std::move(app), clock());
      (void)co_await std::move(sweep);
    }
    // An overrun sweep is followed at once, later ticks keep 5 s from then:
    // delayed, never fired in a burst.
    next += std::chrono::seconds(5);
    auto const now = std::chrono::steady_clock::now();
    // Example: the first sweep starts at 0 s and ends at 7 s. The due time of 5 s has passed, so
    // it becomes 7 s and the timer fires at once; the tick after that is due at 12 s.
    if (next < now) next = now;
    timer.expires_at(next);
    // Errors of the wait land in `ec` instead of being thrown, which would end the worker. An
    // interrupted wait leads straight to the next sweep.
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The application states whose worker runs: one worker each.
bool first_start_for(std::shared_ptr<state::AppState> const& app) {
  // One lock covers the search and the insertion, so two threads starting the same state cannot
  // both get true. The list holds weak pointers and drops expired ones on each call, so it neither
  // keeps states alive nor grows with dead ones.
  static std::mutex m;
  static std::vector<std::weak_ptr<state::AppState>> started;
  std::lock_guard lk(m);
  std::erase_if(started, [](auto const& w) { return w.expired(); });
  for (auto const& w : started)
    if (w.lock() == app) return false;
  started.push_back(app);
  return true;
}

}  // namespace

// A null state or a repeated call for the same state does nothing, so calling this more than once
// is harmless.
void spawn(std::shared_ptr<state::AppState> app, asio::any_io_executor ex, Clock clock) {
  if (!app || !first_start_for(app)) return;
  asio::co_spawn(ex, run_worker(std::weak_ptr<state::AppState>(app), std::move(clock)), asio::detached);
}

}  // namespace veradazud_server::models::game_license::suspension_worker
