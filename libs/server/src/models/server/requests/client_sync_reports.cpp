// Client file sync requests and reports, game installation results and the
// diagnostic logs stations send.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/server/requests/requests.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/log_shipping.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server::requests {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

// This server publishes no client sync release, so every manifest or chunk
// a station asks for names a release that is not there.
inline constexpr std::string_view SYNC_RELEASE_NOT_FOUND = "syncReleaseNotFound";
// Results stored of one report; the rest are dropped.
inline constexpr std::size_t CLIENT_TASK_RESULTS_LIMIT = 256;

Answer client_sync_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  if (data.cmd.get_if<cmd::GetClientSyncManifest>() || data.cmd.get_if<cmd::GetClientSyncChunk>())
    co_return R{in_error, std::string(SYNC_RELEASE_NOT_FOUND)};
  if (auto const* rep = data.cmd.get_if<cmd::ClientSyncReport>()) {
    auto const& r = rep->value;
    std::printf("✅ client sync report mac=%s release=%s status=%s added=%u updated=%u deleted=%u bytes=%llu "
                "message=%s\n",
                ctx.mac.c_str(), r.release_id.c_str(), r.status.c_str(), r.added_files, r.updated_files,
                r.deleted_files, static_cast<unsigned long long>(r.bytes_downloaded),
                r.message.value_or("").c_str());
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* ack = data.cmd.get_if<cmd::InstallGameAck>()) {
    auto const& a = ack->value;
    {
      auto log = log_action(h, "client", a.ok ? "installGameOpened" : "installGameFailed", ctx.display_name,
                            std::nullopt, a.name, std::nullopt, std::nullopt);
      co_await std::move(log);
    }
    std::string path = "gameInstallAck:";
    try {
      veradazud_types::json_codec::Json j;
      veradazud_types::json_codec::encode(j, a);
      path += j.dump();
    } catch (std::exception const&) {
    }
    UIData ev{ctx.display_name, UICommand::GameInstallAck, data, ctx.mac, std::move(path)};
    auto cb = server_callback(h, std::move(ev));
    co_await std::move(cb);
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* logs = data.cmd.get_if<cmd::ClientLogs>()) {
    // The station is answered at once; the asked days of the bundle are
    // shipped to the cloud beside the dispatcher.
    std::shared_ptr<state::AppState> app;
    {
      auto g = co_await h->lock();
      app = g->app_state;
    }
    if (app && app->db) {
      auto ex = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(
          ex, log_shipping::ship_client_bundle(app->db, ctx.mac, data.client_info.version, logs->value),
          boost::asio::detached);
    }
    co_return R{ok_payload(data.id, {})};
  }
  co_return R{ok_payload(data.id, {})};
}

Answer client_tasks_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  namespace tq = veradazud_db::client_tasks::queries;
  if (data.cmd.get_if<cmd::GetClientTasks>()) {
    veradazud_types::types::client_tasks::ClientTasksBundle bundle;
    auto const& version = data.client_info.version;
    if (client_supports_shell_command(version)) {
      std::shared_ptr<state::AppState> app;
      {
        auto g = co_await h->lock();
        app = g->app_state;
      }
      if (!app || !app->db) co_return R{ServerResponse::fail(data.id, 500, ERR_APP_STATE_NOT_INITIALIZED)};
      std::vector<veradazud_types::types::client_tasks::ClientTask> tasks;
      {
        auto conn = app->db->get_conn();
        auto enabled = tq::get_enabled_tasks(*conn);
        if (enabled) tasks = std::move(*enabled);
      }
      auto wire_task = build_client_tasks_bundle(std::move(tasks));
      auto wired = co_await std::move(wire_task);
      bundle.tasks = strip_idle_tasks_for(version, wired);
    }
    auto bytes = veradazud_types::network::wire::encode_wire(bundle);
    if (!bytes) co_return R{in_error, bytes.error()};
    co_return R{ok_payload(data.id, std::move(*bytes))};
  }
  if (auto const* res = data.cmd.get_if<cmd::ClientTaskResults>()) {
    std::shared_ptr<state::AppState> app;
    {
      auto g = co_await h->lock();
      app = g->app_state;
    }
    if (app && app->db) {
      auto conn = app->db->get_conn();
      std::size_t n = 0;
      for (auto const& r : res->value.results) {
        if (n++ == CLIENT_TASK_RESULTS_LIMIT) break;
        if (auto done = tq::log_execution(*conn, ctx.mac, r); !done)
          std::fprintf(stderr, "❌ client task execution log failed: %s\n", done.error().c_str());
      }
    }
  }
  co_return R{ok_payload(data.id, {})};
}

}  // namespace veradazud_server::models::server::requests
