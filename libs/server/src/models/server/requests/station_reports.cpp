// Reports a station sends about itself: application usage, the application
// lists answering the server's questions, disk-protection results and the
// programs its restriction policy blocked.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_db/app_usage/queries.hpp"
#include "veradazud_db/client_restrictions/queries.hpp"
#include "veradazud_db/clients/hardware.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/client_registry_cloud.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/requests/exe_learning.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/requests/station_reports.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using veradazud_types::in_error;
using R = Result<ServerResponse>;
namespace vzlog = veradazud_types::log;

namespace {

constexpr std::string_view LOG = "client_data";

// Process-wide and never destroyed: it outlives the runtimes at exit.
boost::asio::thread_pool& usage_store_pool() {
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(2);
  return p;
}

constexpr std::size_t DEDUPE_PRUNE_AT = 4097;
constexpr std::int64_t DEDUPE_WINDOW_SECS = 10;
constexpr std::size_t BLOCKED_PATH_LIMIT = 400;

struct BlockedAppDedupe {
  std::mutex m;
  std::unordered_map<std::string, std::int64_t> last;  // BLOCKED_APP_ATTEMPT_DEDUPE
};
BlockedAppDedupe& blocked_dedupe() {
  static BlockedAppDedupe d;
  return d;
}

// The first `limit` characters of `s`, never splitting one.
std::string first_chars(std::string const& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

asio::awaitable<void> forward(ServerHandle h, ClientServerData const& data, requests::RequestContext const& ctx,
                              UICommand c, std::optional<std::string> path) {
  UIData ev{ctx.display_name, c, data, ctx.mac, std::move(path)};
  auto cb = server_callback(h, std::move(ev));
  co_await std::move(cb);
}

}  // namespace

bool blocked_app_attempt_admission(std::string const& mac, std::string const& name, std::int64_t now) {
  auto& d = blocked_dedupe();
  auto const key = mac + "|" + name;
  std::lock_guard lk(d.m);
  if (auto it = d.last.find(key); it != d.last.end() && now - it->second < DEDUPE_WINDOW_SECS) return false;
  d.last[key] = now;
  if (d.last.size() >= DEDUPE_PRUNE_AT) {
    for (auto it = d.last.begin(); it != d.last.end();) {
      if (it->second < now - DEDUPE_WINDOW_SECS)
        it = d.last.erase(it);
      else
        ++it;
    }
  }
  return true;
}

std::size_t blocked_app_attempt_dedupe_size() {
  auto& d = blocked_dedupe();
  std::lock_guard lk(d.m);
  return d.last.size();
}

asio::awaitable<void> handle_blocked_app_attempt(ServerHandle h, std::string mac,
                                                 veradazud_types::types::client_restrictions::BlockedAppAttempt a,
                                                 std::int64_t now) {
  auto name = veradazud_types::types::client_restrictions::normalize_exe(a.exe);
  if (!name) co_return;
  if (!blocked_app_attempt_admission(mac, *name, now)) co_return;
  std::string pc;
  std::optional<std::string> member_id;
  std::string member_name;
  std::optional<std::string> session_id;
  std::optional<ClientHandle> rec;
  {
    auto g = co_await h->lock();
    rec = g->get_client(mac);
  }
  if (rec) {
    auto r = co_await (*rec)->lock();
    pc = r->hostname;
    if (r->member) {
      member_id = r->member->id;
      member_name = r->member->display_name;
    }
    if (r->session && r->session->session_id) {
      auto t = veradazud_types::text::trim(*r->session->session_id);
      if (!t.empty()) session_id = std::string(t);
    }
  }
  std::shared_ptr<state::AppState> app;
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await h->lock();
    app = g->app_state;
    ui = g->ui;
  }
  if (!app || !app->db) {
    std::fprintf(stderr, "[client_restrictions] app state not initialized\n");
    co_return;
  }
  std::optional<live_log::LiveLogEntry> entry;
  {
    auto conn = app->db->get_conn();
    auto row = veradazud_db::client_restrictions::queries::insert_blocked_attempt(
        *conn, now, mac, pc, member_id ? std::optional<std::string_view>(*member_id) : std::nullopt, member_name,
        session_id ? std::optional<std::string_view>(*session_id) : std::nullopt, *name,
        first_chars(a.path, BLOCKED_PATH_LIMIT));
    if (!row) std::fprintf(stderr, "[client_restrictions] insert_blocked_attempt failed: %s\n", row.error().c_str());
    entry = live_log::record(*conn, live_log::LogLevel::Warning, "restrictions", "blocked_app_attempt", mac,
                             std::nullopt, *name, member_id, std::nullopt);
  }
  if (entry) {
    auto push = live_log::push_live(std::move(*entry));
    co_await std::move(push);
  }
  if (auto const* target = detail::ui_target(ui)) {
    nlohmann::json ev = nlohmann::json::object();
    ev["mac"] = mac;
    ev["pc"] = pc;
    ev["app"] = *name;
    ev["memberName"] = member_name;
    ev["occurredAt"] = now;
    (void)target->emit_json(EVENT_BLOCKED_APP, ev);
  }
}

veradazud_types::types::general::ClientHardware hardware_from_report(
    std::string const& mac, cs::ClientHardwareReportData const& r, std::string note) {
  veradazud_types::types::general::ClientHardware h;
  h.mac = mac;
  h.cpu = r.cpu;
  h.gpu = r.gpu;
  h.mainboard = r.mainboard;
  h.memory = r.memory;
  h.disk = r.disk;
  h.net_adapter = r.net_adapter;
  h.monitor = r.monitor;
  h.keyboard = r.keyboard;
  h.mouse = r.mouse;
  h.bios = r.bios;
  h.resolution = r.resolution;
  h.refresh_rate = r.refresh_rate;
  h.os_bit = r.os_bit;
  h.note = std::move(note);
  h.source = "agent";
  h.updated_at = 0;
  return h;
}

namespace requests {

Answer app_usage_batch(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{in_error, std::string(ERR_APP_STATE_NOT_INITIALIZED)};
  auto batch = data.cmd.get_if<cmd::AppUsageBatch>()->value;
  batch.mac_address = ctx.mac;
  std::optional<std::string> running;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    batch.member_id = r->member ? r->member->id : std::nullopt;
    if (r->session && r->session->session_id) {
      auto t = veradazud_types::text::trim(*r->session->session_id);
      if (!t.empty()) {
        batch.session_id = std::string(t);
        running = std::string(t);
      }
    }
  }
  // A batch is one transaction of up to hundreds of rows: it runs on a pool
  // of its own, so that the worker threads keep answering the stations'
  // pings meanwhile. A final batch is then learned from in the same hold of
  // the connection.
  auto job = [db = app->db, batch = std::move(batch), running]() -> Result<bool> {
    auto conn = db->get_conn();
    auto stored = veradazud_db::app_usage::queries::persist_app_usage_batch(*conn, batch);
    if (!stored) return {in_error, stored.error()};
    if (batch.kind != cs::AppUsageBatchKind::Final) return false;
    auto learn = learn_scanned_game_executables(*conn, batch, running);
    if (!learn) {
      vzlog::warn(LOG, "exe learning failed: " + learn.error());
      return false;
    }
    return *learn;
  };
  auto storing = sync::run_blocking(usage_store_pool().get_executor(), std::move(job));
  auto stored = co_await std::move(storing);
  if (!stored) co_return R{in_error, stored.error()};
  if (*stored) {
    // Every station runs the learned executable from its next menu on.
    auto push = [](ServerHandle server) -> asio::awaitable<void> {
      auto sent = co_await push_client_menu_to_connected_clients(server);
      if (!sent) vzlog::debug(LOG, "menu push after exe learning failed: " + sent.error());
    };
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, push(h), asio::detached);
  }
  co_return R{ok_payload(data.id, {})};
}

Answer blocked_app_attempt(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& a = data.cmd.get_if<cmd::BlockedAppAttempt>()->value;
  auto run = handle_blocked_app_attempt(h, ctx.mac, a, detail::now_unix());
  co_await std::move(run);
  co_return R{ok_payload(data.id, {})};
}

Answer app_list(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  UICommand c = UICommand::RunningAppsList;
  auto const code = data.cmd.code();
  if (code == client_server::code_of<cmd::StartupAppsList>()) c = UICommand::StartupAppsList;
  if (code == client_server::code_of<cmd::InstalledAppsList>()) c = UICommand::InstalledAppsList;
  if (auto const* w = data.cmd.get_if<cmd::WindowedAppsList>()) {
    c = UICommand::WindowedAppsList;
    std::printf("WindowedAppsList\n");
    if (!w->value.empty()) {
      auto const& first = w->value.front();
      std::printf("First app: pid=%u name=%s\n", first.pid, first.name.c_str());
      if (first.icon) {
        std::printf("Icon -> len=%zu height=%u width=%u head=%s\n", first.icon->data.size(), first.icon->height,
                    first.icon->width, first_chars(first.icon->data, 40).c_str());
      } else {
        std::printf("Icon -> None\n");
      }
    }
  }
  auto f = forward(h, data, ctx, c, std::nullopt);
  co_await std::move(f);
  co_return R{ok_payload(data.id, {})};
}

Answer hardware_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  namespace hw = veradazud_db::clients::hardware;
  std::shared_ptr<state::AppState> app;
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await h->lock();
    app = g->app_state;
    ui = g->ui;
  }
  if (!app || !app->db) co_return R{ServerResponse::fail(data.id, 503, "hardwareReportStateUnavailable")};
  auto const& rep = data.cmd.get_if<cmd::ClientHardwareReport>()->value;
  {
    auto conn = app->db->get_conn();
    auto stored = hw::get_client_hardware(*conn, ctx.mac);
    std::string note = stored && *stored ? (*stored)->note : std::string();
    auto rec = hardware_from_report(ctx.mac, rep, std::move(note));
    auto written = hw::upsert_client_hardware(*conn, rec, hw::SOURCE_AGENT);
    if (!written) {
      std::fprintf(stderr, "❌ client hardware report failed: %s\n", written.error().c_str());
      co_return R{ServerResponse::fail(data.id, 500, "hardwareReportStoreFailed:" + written.error())};
    }
    if (auto const* target = detail::ui_target(ui)) {
      nlohmann::json ev = nlohmann::json::object();
      ev["mac"] = ctx.mac;
      (void)target->emit_json(EVENT_CLIENT_HARDWARE_UPDATED, ev);
    }
  }
  co_return R{ok_payload(data.id, {})};
}

Answer hardware_fingerprint(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  namespace registry = client_registry_cloud;
  auto const& identity = data.cmd.get_if<cmd::ClientHardwareFingerprint>()->value;
  if (!registry::normalize_fingerprint(identity.fingerprint)) co_return R{ok_payload(data.id, {})};
  std::string label;
  std::string hostname;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    label = r->display_name;
    hostname = r->hostname;
  }
  registry::record(identity.fingerprint, identity.public_key, ctx.mac, label, hostname);
  if (!registry::reporter_started()) {
    std::shared_ptr<state::AppState> app;
    {
      auto g = co_await h->lock();
      app = g->app_state;
    }
    auto ex = co_await asio::this_coro::executor;
    if (app && app->db) registry::ensure_reporter(ex, app->db);
  }
  co_return R{ok_payload(data.id, {})};
}

Answer disk_protection_ack(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& ack = data.cmd.get_if<cmd::DiskProtectionAck>()->value;
  using P = cs::DiskProtectionProduct;
  using S = cs::DiskProtectionStatus;
  std::string const product = ack.product == P::DeepFreeze ? "deepFreeze" : "shadowDefender";
  std::string result;
  switch (ack.status) {
    case S::Applied: result = ack.active ? "diskProtectionEnabled" : "diskProtectionDisabled"; break;
    case S::Skipped: result = "diskProtectionNotInstalled"; break;
    case S::Failed: result = "diskProtectionFailed"; break;
  }
  {
    auto log = log_action(h, "client", result, ctx.display_name, std::nullopt, product, std::nullopt, std::nullopt);
    co_await std::move(log);
  }
  std::string json;
  {
    veradazud_types::json_codec::Json j;
    veradazud_types::json_codec::encode(j, ack);
    json = j.dump();
  }
  auto f = forward(h, data, ctx, UICommand::DiskProtectionAck, "diskProtectionAck:" + json);
  co_await std::move(f);
  co_return R{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
