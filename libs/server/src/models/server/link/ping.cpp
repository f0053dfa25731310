// The status report of a station: registers the station the first time it
// is heard of, keeps its record (network, OS, memory, running applications,
// clock skew, status) in step with the report, reconciles the session the
// server holds with the one the station reports, and answers with the
// runtime sync record the station applies.

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/server/virtual_print/availability.hpp"
#include "veradazud_server/models/client/usage_tick.hpp"
#include "models/server/link/internal.hpp"
#include "models/server/link/ping.hpp"
#include "models/server/link/tile_batch.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_log_throttle/log_throttle.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/pushes/client_updates.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_server/models/server/login/walkin_signup.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
namespace cmd = client_server::command;
using client::ClientStatus;
using client_server::PaymentType;
using client_server::SessionInfo;
using client_server::UserType;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "ping";
inline constexpr std::string_view SERVER_VERSION = "5.3.6";
inline constexpr std::string_view PRODUCT_LINE = "solvane";

// The member session links a report opens or ends, applied after the
// station's lock is released; their failures are ignored.
struct MemberLinks {
  std::optional<std::string> ended_session;
  bool ended = false;
  std::optional<std::tuple<std::string, std::string, std::optional<std::int64_t>>> open;

  void end(client::Client const& r) {
    ended = true;
    ended_session = client::trimmed_id(r.session->session_id);
  }
  void note_open(client::Client const& r) {
    if (!r.session || !r.session->member || !r.session->member->id) return;
    auto const sid = client::trimmed_id(r.session->session_id);
    if (!sid) return;
    std::optional<std::int64_t> start;
    if (r.session->start_time) start = static_cast<std::int64_t>(*r.session->start_time);
    open.emplace(*r.session->member->id, *sid, start);
  }
  void apply(std::shared_ptr<state::AppState> const& app, std::string const& mac, std::int64_t now) {
    if (!app || !app->db || (!ended && !open)) return;
    namespace ms = veradazud_db::members::membership_service;
    auto conn = app->db->get_conn();
    if (ended_session) (void)ms::close_member_session_link(*conn, *ended_session, now);
    else if (ended) (void)ms::close_member_session_links_by_mac(*conn, mac, now);
    if (open) {
      auto const& [member, sid, start] = *open;
      (void)ms::link_member_session(*conn, member, sid, std::string_view(mac), start,
                                    veradazud_types::types::general::MembershipDeviceScope::Client);
    }
    ended = false;
    ended_session.reset();
    open.reset();
  }
};

bool member_session(SessionInfo const& s) {
  return s.payment_type == PaymentType::Member || s.user_type == UserType::Member || s.member.has_value();
}

std::uint32_t elapsed(SessionInfo const& s, std::int64_t now) {
  std::uint64_t used = s.used_seconds;
  if (s.status == ClientStatus::Online && s.active_from) {
    auto const from = static_cast<std::int64_t>(*s.active_from);
    if (now > from) used += static_cast<std::uint64_t>(now - from);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(used, UINT32_MAX));
}

bool time_left(SessionInfo const& s, std::int64_t now) {
  auto const e = elapsed(s, now);
  return s.total_seconds == 0 ? e > 0 : e < s.total_seconds;
}

bool exhausted(SessionInfo const& s, std::int64_t now) {
  return s.total_seconds > 0 && elapsed(s, now) >= s.total_seconds;
}

bool resumable(client::Client const& r, bool auto_relogin, std::int64_t now) {
  return auto_relogin && r.session && !member_session(*r.session) && time_left(*r.session, now);
}

// The stale-session logout push: the station leaves a session the server
// refused.
asio::awaitable<void> stale_session_logout_push(ServerHandle h, std::string mac, bool just_logout) {
  client_server::LogoutData data;
  data.just_logout = just_logout;
  Command c{cmd::Logout{std::move(data)}};
  auto send = send_command(h, mac, std::move(c));
  auto r = co_await std::move(send);
  if (!r) std::fprintf(stderr, "[session] stale-session logout push failed mac=%s err=%s\n", mac.c_str(), r.error().c_str());
}

}  // namespace

constinit veradazud_log_throttle::LogThrottle CLIENT_RECORD_WRITE_LOG{60'000};
constexpr std::string_view ERR_SERVER_STORAGE = "serverStorageError";

namespace {

namespace dir = veradazud_db::clients::queries;

// Process-wide and never destroyed: it outlives the runtimes at exit. One
// thread: the directory writes of the reports go one after the other.
boost::asio::thread_pool& directory_store_pool() {
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(1);
  return p;
}

struct DirectoryRefresh {
  std::shared_ptr<veradazud_db::DbConn> db;
  std::string hostname;
  dir::ClientConnectReport report;
};

// The refreshes waiting for the writer, the latest report of each station
// (of each database) only.
struct DirectoryRefreshes {
  std::mutex m;
  std::map<std::pair<veradazud_db::DbConn const*, std::string>, DirectoryRefresh> pending;
  bool running = false;
};

DirectoryRefreshes& directory_refreshes() {
  static DirectoryRefreshes& q = *new DirectoryRefreshes;
  return q;
}

void note_refresh_failure(std::string const& error) {
  if (is_storage_failure(error)) pause_bookkeeping_writes();
  if (auto held = CLIENT_RECORD_WRITE_LOG.allow()) {
    vzlog::warn(LOG, "ping: client record not updated, answering from the stored entry",
                {{"error", error}, {"held_back", *held}});
  }
}

// Writes what is queued, one transaction per database, until nothing is.
void drain_directory_refreshes() {
  auto& q = directory_refreshes();
  for (;;) {
    std::map<std::pair<veradazud_db::DbConn const*, std::string>, DirectoryRefresh> batch;
    {
      std::lock_guard lk(q.m);
      if (q.pending.empty()) {
        q.running = false;
        return;
      }
      batch.swap(q.pending);
    }
    auto it = batch.begin();
    while (it != batch.end()) {
      auto const* db = it->first.first;
      auto conn = it->second.db->get_conn();
      auto tx = veradazud_db::Transaction::begin(*conn);
      for (; it != batch.end() && it->first.first == db; ++it) {
        auto const& [key, r] = *it;
        auto up = dir::upsert_client_on_connect_reporting(*conn, key.second, r.hostname, r.report);
        if (!up) note_refresh_failure(up.error());
        else if (up->write_error) note_refresh_failure(*up->write_error);
      }
      if (tx) {
        if (auto c = tx->commit(); !c) note_refresh_failure(c.error().message);
      }
    }
  }
}

void queue_directory_refresh(std::shared_ptr<veradazud_db::DbConn> db, std::string mac, std::string hostname,
                             dir::ClientConnectReport report) {
  auto& q = directory_refreshes();
  bool start = false;
  {
    std::lock_guard lk(q.m);
    auto const key = std::make_pair(static_cast<veradazud_db::DbConn const*>(db.get()), std::move(mac));
    q.pending.insert_or_assign(key, DirectoryRefresh{std::move(db), std::move(hostname), std::move(report)});
    start = !std::exchange(q.running, true);
  }
  if (start) boost::asio::post(directory_store_pool(), drain_directory_refreshes);
}

struct FollowUpExecutors {
  std::mutex m;
  std::unordered_map<void const*, asio::any_io_executor> by_server;
};

FollowUpExecutors& follow_up_executors() {
  static FollowUpExecutors& f = *new FollowUpExecutors;
  return f;
}

asio::any_io_executor follow_up_executor(ServerHandle const& server) {
  auto& f = follow_up_executors();
  std::lock_guard lk(f.m);
  auto it = f.by_server.find(server.get());
  return it == f.by_server.end() ? asio::any_io_executor() : it->second;
}

Result<std::string> storage_error(std::string e) {
  if (is_storage_failure(e)) return {in_error, std::string(ERR_SERVER_STORAGE) + ": " + e};
  return {in_error, std::move(e)};
}

}  // namespace

void set_follow_up_executor(ServerHandle const& server, asio::any_io_executor ex) {
  auto& f = follow_up_executors();
  std::lock_guard lk(f.m);
  f.by_server.insert_or_assign(server.get(), std::move(ex));
}

asio::awaitable<Result<std::string>> directory_row_for_ping(
    std::shared_ptr<veradazud_db::DbConn> db, std::string mac, std::string hostname, std::string peer_ip,
    std::string version, client_server::OsInfo os, veradazud_types::types::settings::ClientSettings const& cs,
    std::int64_t now) {
  dir::ClientConnectReport rep;
  rep.ip = std::move(peer_ip);
  rep.naming = {!cs.auto_name_enabled, cs.auto_name_prefix};
  rep.now = now;
  rep.version = std::move(version);
  rep.os_platform = std::move(os.os);
  rep.os_name = std::move(os.platform);
  std::optional<dir::ClientDirectoryEntry> stored;
  {
    auto conn = db->get_read_conn();
    auto row = dir::get_client_by_mac(*conn, mac);
    if (!row) co_return storage_error(std::move(row).error());
    stored = std::move(*row);
  }
  if (stored) {
    if (!bookkeeping_writes_paused() && !dir::connect_report_unchanged(*stored, hostname, rep))
      queue_directory_refresh(db, mac, hostname, std::move(rep));
    co_return Result<std::string>(boost::system::in_place_value, std::move(stored->display_name));
  }
  // A station the directory does not know yet gets its row and name before
  // the answer, on the writer's thread (it waits for the main connection).
  auto job = [db, mac = std::move(mac), hostname = std::move(hostname), rep = std::move(rep)] {
    auto conn = db->get_conn();
    return dir::upsert_client_on_connect_reporting(*conn, mac, hostname, rep);
  };
  auto inserting = sync::run_blocking(directory_store_pool().get_executor(), std::move(job));
  auto up = co_await std::move(inserting);
  if (!up) co_return storage_error(std::move(up).error());
  if (up->write_error) note_refresh_failure(*up->write_error);
  co_return Result<std::string>(boost::system::in_place_value, std::move(up->entry.display_name));
}

ClientStatus ping_status_decision(client::Client const& rec, SessionInfo const& report, bool auto_relogin,
                                  std::int64_t now) {
  auto const reported = report.status;
  bool const reported_session = client::trimmed_id(report.session_id).has_value();
  bool const held = rec.session && client::trimmed_id(rec.session->session_id).has_value();
  bool const held_exhausted = rec.session && exhausted(*rec.session, now);
  if (rec.waiting_for_login) {
    auto held_id = rec.session ? rec.session->session_id : std::nullopt;
    bool const needs = client::waiting_login_needs_server_session(
        true, held_id ? std::optional<std::string_view>(*held_id) : std::nullopt,
        report.session_id ? std::optional<std::string_view>(*report.session_id) : std::nullopt);
    if (reported_session) return needs && !held_exhausted ? ClientStatus::Busy : reported;
    if (!held_exhausted) return ClientStatus::Busy;
  }
  if (held && resumable(rec, auto_relogin, now) && !reported_session && rec.status == ClientStatus::Offline) {
    return ClientStatus::Busy;
  }
  if (reported_session) return reported;
  if (reported == ClientStatus::Online || reported == ClientStatus::Paused || reported == ClientStatus::Busy) {
    return ClientStatus::Idle;
  }
  return reported;
}

asio::awaitable<Result<PingOutcome>> handle_ping(ServerHandle h, ClientServerData const& msg, std::string peer_ip) {
  using R = Result<PingOutcome>;
  auto const& info = *msg.cmd.get_if<cmd::Ping>()->value;
  auto const& report = info.session_info;
  // 1-3.
  std::string const mac = msg.client_info.mac;
  std::string const hostname = msg.client_info.hostname;
  auto const now = std::max<std::int64_t>(detail::now_unix(), 0);
  // Read without queuing for the server lock: during a crowd of logins its
  // queue is long, and a status report needs nothing decided under it.
  auto view = co_await detail::server_view(h);
  std::shared_ptr<state::AppState> app = view.app;
  std::function<ServerSettings()> const& read_settings = view.settings;
  asio::any_io_executor follow_ex = follow_up_executor(h);
  if (!follow_ex) follow_ex = co_await asio::this_coro::executor;
  if (!app) co_return R{in_error, std::string(ERR_APP_STATE_NOT_INITIALIZED)};
  auto const settings = read_settings ? read_settings() : ServerSettings{};
  auto const& cs = settings.client_settings;

  PingOutcome out;
  out.display_name = hostname;
  // 5. The station's directory row: read without waiting for the main
  // connection; what the report changes in it is written a moment later.
  if (app->db) {
    auto reading = directory_row_for_ping(app->db, mac, hostname, peer_ip, msg.client_info.version, info.os, cs, now);
    auto row = co_await std::move(reading);
    if (!row) co_return R{in_error, std::move(row).error()};
    out.display_name = std::move(*row);
  }

  // 6. Licence pool: without the pool's store, the sighting is kept in memory.
  license_liveness().record(mac, info.running_apps, now, nullptr);

  // 7. Register the station.
  ClientHandle rec;
  {
    auto found = co_await detail::find_station(h, mac);
    if (found) {
      rec = *found;
    } else {
      client::Client c;
      c.mac_address = mac;
      c.server = h;
      auto fresh = std::make_shared<sync::AsyncMutex<client::Client>>(std::move(c));
      bool added = false;
      {
        auto g = co_await h->lock();
        added = g->add_client(mac, fresh);
        rec = *g->get_client(mac);
      }
      if (added) {
        print_out("✅ Client \"" + out.display_name + " (" + mac + ")\" added");
        out.station_added = true;
      }
    }
  }

  // 8-16 under a shared hold of the money-scale lock.
  MemberLinks links;
  bool skew_raised = false;
  std::int64_t skew = 0;
  std::optional<std::pair<std::string, std::string>> tamper;
  std::optional<bool> logout_request;
  bool status_changed = false;
  bool occupant_changed = false;
  // (MAC, version, platform key) of an idle station that may be offered the newer client.
  std::optional<std::tuple<std::string, std::string, std::string>> update_offer;
  {
    auto scale = money::money_scale_transition_lock().read();
    auto hold = co_await std::move(scale);
    std::optional<client::RuntimeSessionReference> ref;
    auto const reported_id = client::trimmed_id(report.session_id);
    bool has_session = false;
    {
      auto r = co_await rec->lock();
      has_session = r->session.has_value();
    }
    if (reported_id && !has_session && app->db) {
      auto conn = app->db->get_conn();
      ref = client::load_runtime_session_reference(*conn, mac, *reported_id);
    }
    {
      auto r = co_await rec->lock();
      // 9.1-9.2
      r->set_mac_address(mac);
      r->update_network(info);
      if (auto m = r->clock_skew.observe(info.t, static_cast<std::uint64_t>(now))) {
        skew_raised = true;
        skew = *m;
      }
      // 9.3 A member session the station no longer shows ends on the server.
      bool const held_with_id = r->session && client::trimmed_id(r->session->session_id).has_value();
      bool const held_member = r->session && member_session(*r->session);
      if (held_with_id && !reported_id && held_member) {
        links.end(*r);
        r->reset_session_state();
        r->delete_session_file();
      }
      // 9.4
      if (!(held_with_id && !reported_id && !held_member)) {
        r->running_apps = info.running_apps;
        r->current_app.reset();
        auto active = std::find_if(info.running_apps.begin(), info.running_apps.end(),
                                   [](auto const& a) { return a.is_active; });
        if (active == info.running_apps.end()) active = info.running_apps.begin();
        if (active != info.running_apps.end()) r->current_app = running_app_to_app_info(*active);
      }
      // 9.5-9.7
      r->os = info.os;
      r->ram = info.ram;
      // The directory row names the station; without a database the record
      // keeps the name it was given.
      if (app->db || r->display_name.empty()) r->display_name = out.display_name;
      else out.display_name = r->display_name;
      if (r->ip != peer_ip) r->ip = peer_ip;
      logout_request = r->update_session(report, ref);
      tamper = std::exchange(r->pending_tamper, std::nullopt);
      if (r->session) r->session->last_ping = static_cast<std::uint64_t>(now);
      links.note_open(*r);
    }
    links.apply(app, mac, now);
    if (skew_raised) {
      vzlog::warn(LOG, "client clock is off from the server clock; billing keeps using the server clock",
                  {{"mac", mac}, {"hostname", hostname}, {"offset_secs", skew}});
    }
    if (tamper) {
      auto record = record_tamper_event(h, mac, tamper->second, tamper->first, client_server::TamperSeverity::Warn);
      co_await std::move(record);
    }
    if (logout_request) asio::co_spawn(follow_ex, stale_session_logout_push(h, mac, *logout_request), asio::detached);
    // 15.
    {
      auto r = co_await rec->lock();
      r->set_hostname(hostname);
      r->set_mac_address(mac);
      r->version = msg.client_info.version;
      r->server = h;
      auto const next = ping_status_decision(*r, report, cs.enable_auto_relogin, now);
      if (next != r->status) {
        r->set_status(next);
        status_changed = true;
      }
      // 15.4 An idle station, or one without a session, may be offered a newer client.
      if (next == ClientStatus::Idle || !r->session) {
        if (auto key = client_manifest_platform_key(*r)) {
          log_client_update_candidate(mac, r->version, *key, next, r->session.has_value());
          update_offer.emplace(mac, r->version, *key);
        }
      }
      // 15.5 A member session of a station that is Offline or Idle ends.
      if ((next == ClientStatus::Offline || next == ClientStatus::Idle) && r->session && member_session(*r->session)) {
        links.end(*r);
        r->reset_session_state();
        r->delete_session_file();
        status_changed = true;
      }
      // 9.9 The age gate's change test, on the session state just settled.
      occupant_changed = age_gate::note_occupant(*r);
    }
  }
  // 10. Another occupant: the station's menu and restrictions are gated anew.
  if (occupant_changed) age_gate::refresh_for_mac(follow_ex, h, mac);
  // 16.
  links.apply(app, mac, now);
  if (status_changed) {
    auto tile = client_callback(h, mac);
    co_await std::move(tile);
  }
  // The station's usage tick runs from its first applied report on, on the
  // runtime's workers: it reads the database, and this thread answers every
  // station's reports.
  {
    auto timer = client::start_timer(rec, follow_ex);
    co_await std::move(timer);
  }
  // 17.
  detail::ping_notice(view.ui, UIData{out.display_name, UICommand::Ping, ui_ping_data(msg), mac, std::nullopt});
  // 18. The update offer check.
  if (update_offer && app)
    spawn_client_update_offer(follow_ex, h, app->db, std::get<0>(*update_offer), std::get<1>(*update_offer),
                              std::get<2>(*update_offer));
  // The virtual printer's availability, sent when it changed for this connection.
  if (client_supports_virtual_print(msg.client_info.version))
    asio::co_spawn(follow_ex, virtual_print::push_availability(h, mac), asio::detached);

  // 19. The session the station should show.
  std::optional<SessionInfo> synced;
  {
    auto r = co_await rec->lock();
    bool const want = client::trimmed_id(report.session_id).has_value() ||
                      (r->waiting_for_login && r->session &&
                       (r->session->total_seconds == 0 || elapsed(*r->session, now) < r->session->total_seconds)) ||
                      resumable(*r, cs.enable_auto_relogin, now);
    auto const st = r->status;
    if (want && (st == ClientStatus::Online || st == ClientStatus::Paused || st == ClientStatus::Admin ||
                 st == ClientStatus::Busy)) {
      synced = r->runtime_sync_session();
    }
  }
  if (synced) {
    synced->currency = settings.currency;
    synced->fraction_digits = settings.fraction_digits;
  }

  // 22. The runtime sync record.
  client_server::ClientRuntimeSync sync;
  sync.session = std::move(synced);
  sync.display_mode = cs.display_mode;
  sync.admin_username = cs.admin_username;
  sync.admin_password_hash = cs.admin_password_hash;
  // 21. The verifier signed for this station, so that it can check the
  // administrator password while the server is away.
  if (!cs.admin_username.empty() && !cs.admin_password_hash.empty())
    sync.admin_offline_verifier = veradazud_types::crypto::sign_offline_verifier(
        admin_reset::signing_key(), cs.admin_username, cs.admin_password_hash, mac);
  sync.display_name = out.display_name;
  sync.file_port = settings.network.file_port;
  sync.client_locale = cs.client_locale;
  sync.block_shutdown = cs.block_shutdown;
  sync.server_time = now;
  sync.server_version = std::string(SERVER_VERSION);
  sync.disable_startup_delay = cs.disable_startup_delay;
  sync.product_line = std::string(PRODUCT_LINE);
  sync.print_pricing_enabled = settings.print_pricing_enabled;
  sync.usb_copy_pricing_enabled = settings.usb_copy_pricing_enabled;
  sync.block_win_key_in_session = cs.block_win_key_in_session;
  sync.message_display_seconds = settings.message_display_seconds;
  std::tie(sync.walkin_display, sync.walkin_form_rules) = walkin_signup::ping_walkin_data();
  veradazud_types::network::wire::encode_into(out.payload, sync);

  // 23. First contact of this connection: the menu and the policies follow.
  bool first_pushes = false;
  {
    auto r = co_await rec->lock();
    first_pushes = !r->first_contact;
    r->first_contact = true;
  }
  if (first_pushes) spawn_first_contact_pushes(follow_ex, h, mac);
  co_return R{std::move(out)};
}

}  // namespace veradazud_server::models::server
