// The minute tick's idle action: stations that stay Idle longer than the
// configured minutes are shut down or rebooted, once a minute until they
// leave Idle; a station that cannot be reached twice in a row is retired to
// Offline. The pass only hands the commands out: their replies are awaited by
// tasks of their own, never by the event loop.

#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/server/link/internal.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server::detail {

namespace vzlog = veradazud_types::log;
using IdleAction = veradazud_types::types::settings::ClientIdleAction;

namespace {

std::mutex idle_log_m;
// The last time a station's idle event went to the live log (CLIENT_IDLE_LOG_DEDUPE).
std::map<std::string, std::int64_t> CLIENT_IDLE_LOG_DEDUPE;

// One station's idle command and the miss count its result leaves.
asio::awaitable<void> send_idle_action(ServerHandle h, std::string mac, bool reboot) {
  std::string const name = reboot ? "Reboot" : "Shutdown";
  client_server::command::SystemShutdown sd;
  sd.value = reboot ? client_server::ShutdownData::Reboot : client_server::ShutdownData::Shutdown;
  Command c{std::move(sd)};
  auto send = send_command(h, mac, std::move(c));
  auto result = co_await std::move(send);
  bool delivered = false;
  if (!result) {
    vzlog::warn("idle_action", "idle action delivery failed action=" + name + " mac=" + mac + " error=" + result.error());
  } else if (!response_ok(*result)) {
    auto const code = response_code(*result);
    auto const reason = std::string(response_message(*result));
    vzlog::warn("idle_action", "idle action rejected action=" + name + " mac=" + mac + " code=" +
                                   std::to_string(code) + " reason=" + reason);
    delivered = !(code == 404 && reason == "clientNotConnected");
  } else {
    vzlog::info("idle_action", "idle action dispatched action=" + name + " mac=" + mac);
    delivered = true;
  }
  std::optional<ClientHandle> rec;
  {
    auto g = co_await h->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return;
  auto r = co_await (*rec)->lock();
  if (delivered || r->status != client::ClientStatus::Idle) {
    r->stale_idle_passes = 0;
  } else if (r->stale_idle_passes < 255) {
    ++r->stale_idle_passes;
  }
  if (r->stale_idle_passes >= 2 && r->status == client::ClientStatus::Idle) {
    r->set_status(client::ClientStatus::Offline);
    vzlog::warn("idle_action", "idle action retired stale connection action=" + name + " mac=" + mac);
  }
}

}  // namespace

asio::awaitable<void> enforce_idle_action(ServerHandle h, ServerSettings const& settings) {
  auto const minutes = settings.client_settings.idle_minutes;
  auto const action = settings.client_settings.idle_action;
  if (minutes == 0 || action == IdleAction::None) co_return;
  auto const threshold = static_cast<std::int64_t>(minutes) * 60;
  auto const now = now_unix();
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await h->lock();
    list = g->client_list();
  }
  std::vector<std::string> candidates;
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    if (r->connection && r->status == client::ClientStatus::Idle) {
      if (!r->idle_since) {
        r->idle_since = now;
      } else if (now - *r->idle_since >= threshold) {
        candidates.push_back(mac);
      }
    } else {
      r->idle_since.reset();
    }
  }
  if (candidates.empty()) co_return;
  auto const window = std::max<std::int64_t>(threshold, 60);
  std::vector<std::string> to_log;
  {
    std::lock_guard lk(idle_log_m);
    std::erase_if(CLIENT_IDLE_LOG_DEDUPE, [&](auto const& e) { return now - e.second >= window; });
    for (auto const& mac : candidates) {
      if (CLIENT_IDLE_LOG_DEDUPE.try_emplace(mac, now).second) to_log.push_back(mac);
    }
  }
  for (auto const& mac : to_log) {
    std::shared_ptr<state::AppState> app;
    {
      auto g = co_await h->lock();
      app = g->app_state;
    }
    if (!app) continue;
    live_log::LiveLogEntry e;
    e.timestamp = now;
    e.level = live_log::LogLevel::Info;
    e.category = "client";
    e.action = "clientIdle";
    e.pc = mac;
    if (app->db) {
      auto c = app->db->get_conn();
      e.pc_label = live_log::resolve_pc_label(*c, mac);
    }
    e.message = "minutes=" + std::to_string(minutes);
    auto push = live_log::push_live(std::move(e));
    co_await std::move(push);
  }
  // Sent to all candidates at once, each in a task of its own: a station that
  // is slow to answer or silent never holds up another station, nor the
  // event loop that runs this pass.
  bool const reboot = action == IdleAction::Reboot;
  auto ex = co_await asio::this_coro::executor;
  for (auto const& mac : candidates) asio::co_spawn(ex, send_idle_action(h, mac, reboot), asio::detached);
}

}  // namespace veradazud_server::models::server::detail
