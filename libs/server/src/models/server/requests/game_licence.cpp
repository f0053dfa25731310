// Game accounts lent to stations: a station's request is matched to its
// menu application and its session and answered with a grant or a refusal;
// heartbeats and releases count only from the station holding the lease,
// with its current lease token.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>

#include <boost/asio/thread_pool.hpp>

#include "models/server/requests/requests.hpp"
#include "veradazud_db/client_menu/apps.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_games/game_license/store.hpp"
#include "veradazud_server/models/game_license/pool_manager.hpp"
#include "veradazud_server/models/game_license/watch_names.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server::requests {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
namespace pm = veradazud_server::models::game_license::pool_manager;
namespace store = veradazud_games::game_license;
namespace text = veradazud_types::text;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace {

// Process-wide and never destroyed: it outlives the runtimes at exit.
boost::asio::thread_pool& lending_pool() {
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(2);
  return p;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the lending needs of the station's record.
struct StationView {
  std::optional<std::string> member_id;
  std::optional<std::string> session_id;
  std::string version;
  std::string platform;
  bool session_active = false;
  bool session_timed = false;
};

boost::asio::awaitable<StationView> station_view(std::optional<ClientHandle> const& record) {
  StationView v;
  if (!record) co_return v;
  auto r = co_await (*record)->lock();
  if (r->member && r->member->id && !r->member->id->empty()) v.member_id = *r->member->id;
  v.version = r->version;
  v.platform = !r->os.platform.empty() ? r->os.platform : r->os.os;
  if (r->session && r->session->session_id && !r->session->session_id->empty()) {
    v.session_id = *r->session->session_id;
    v.session_active = true;
    // Bought time runs out; a member's or a postpaid session does not.
    v.session_timed = r->session->payment_type == cs::PaymentType::PrePaid && r->session->total_seconds > 0;
  }
  co_return v;
}

// The menu application's executable for the station's operating system.
std::string executable_for(veradazud_types::types::client_menu::MenuApp const& app, std::string_view platform) {
  auto const p = text::ascii_lower(platform);
  auto const pick = [&](std::optional<std::string> const& v) -> std::optional<std::string> {
    if (v && !text::trim(*v).empty()) return *v;
    return std::nullopt;
  };
  std::optional<std::string> own;
  if (p.find("linux") != std::string::npos) own = pick(app.linux_path);
  else if (p.find("mac") != std::string::npos || p.find("darwin") != std::string::npos || p == "osx") own = pick(app.macos_path);
  else if (p.find("win") != std::string::npos) own = pick(app.windows_path);
  return own.value_or(app.exe_path);
}

R answer_with(std::string const& id, cs::Command c) {
  Bytes out;
  wire::encode_into(out, c);
  return R{ok_payload(id, std::move(out))};
}

}  // namespace

Answer game_licence_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  std::shared_ptr<state::AppState> app;
  std::string connection_key;
  {
    auto g = co_await h->lock();
    app = g->app_state;
    connection_key = g->connection_key;
  }
  if (!app || !app->db) co_return R{in_error, std::string(ERR_APP_STATE_NOT_INITIALIZED)};
  auto look = station_view(ctx.record);
  auto const station = co_await std::move(look);

  if (auto const* req = data.cmd.get_if<cmd::RequestGameLicense>()) {
    auto const& w = req->value;
    pm::LendingRequest lr;
    lr.provider_key = w.provider_key;
    lr.client_mac = ctx.mac;
    lr.member_id = station.member_id;
    lr.session_id = station.session_id;
    lr.menu_app_id = w.menu_app_id ? std::string(text::trim(*w.menu_app_id)) : std::string();
    lr.executable_path = w.executable_path;
    lr.connection_key = connection_key;
    lr.client_version = station.version;
    lr.client_platform = station.platform;
    lr.session_eligible = station.session_active;
    lr.session_timed = station.session_timed;
    lr.prefer_own_login = w.prefer_own_login;
    if (!lr.menu_app_id.empty()) {
      auto conn = app->db->get_conn();
      if (auto found = veradazud_db::client_menu::queries::get_app_by_id(*conn, lr.menu_app_id); found && *found) {
        auto const& m = **found;
        lr.executable_path = executable_for(m, station.platform);
        lr.store_app_id = m.store_app_id;
        lr.launch_uri = m.launch_uri;
      }
    }
    lr.executable_name_hint = game_license::pool_manager::file_name_of_path(lr.executable_path);
    // Sealing for a recent station derives its key with Argon2: the lending
    // runs on a pool of its own, never on a link thread.
    auto job = [app, lr = std::move(lr)] { return pm::process_license_request(*app, lr, now_seconds()); };
    auto lending = sync::run_blocking(lending_pool().get_executor(), std::move(job));
    auto answer = co_await std::move(lending);
    if (auto* grant = std::get_if<pm::glt::GameLicenseGrantData>(&answer))
      co_return answer_with(data.id, cs::Command{cmd::GameLicenseGranted{std::move(*grant)}});
    co_return answer_with(data.id, cs::Command{cmd::GameLicenseDenied{std::get<pm::glt::GameLicenseDenialData>(answer)}});
  }
  if (auto const* hb = data.cmd.get_if<cmd::GameLicenseHeartbeat>()) {
    store::LeaseHolder const holder{ctx.mac, hb->value.lease_token};
    auto conn = app->db->get_conn();
    (void)store::record_heartbeat(*conn, hb->value.license_id, holder, hb->value.process_pid, now_seconds());
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* rel = data.cmd.get_if<cmd::ReleaseGameLicense>()) {
    store::LeaseHolder const holder{ctx.mac, rel->value.lease_token};
    auto const reason = text::trim(rel->value.reason).empty() ? std::string("client_release") : rel->value.reason;
    // The account stays with the station only while the server too sees its
    // session running.
    bool const keep = rel->value.session_still_active && station.session_active;
    Result<bool> done{in_error, ""};
    {
      auto conn = app->db->get_conn();
      done = store::release_license(*conn, rel->value.license_id, reason, keep, now_seconds(), &holder);
    }
    if (done && *done) pm::emit_runtime_changed(*app);
    co_return R{ok_payload(data.id, {})};
  }
  co_return R{ok_payload(data.id, {})};
}

}  // namespace veradazud_server::models::server::requests
