// The start of the station server: binding the command port with retries,
// the event loop over accepted connections, station messages, close notices
// and the two periodic ticks, the restart on a network settings change, and
// the client disconnect.

#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/server/sessions/debt_sales_pass.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/sessions/reservation_refresh.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "models/server/link/internal.hpp"
#include "models/server/link/ping.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/models/server/sessions/seat_reaper.hpp"
#include "veradazud_server/models/server/requests/health_check.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/idle.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/side_listeners.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/cheat_detection/workers.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_server/models/discovery/discovery.hpp"
#include "veradazud_server/network/memory_release.hpp"
#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_server/models/game_license/suspension_worker.hpp"
#include "veradazud_server/network/message_slot.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using network::tcp;
using detail::PendingConnections;
using detail::PendingHandle;

namespace {

constexpr std::string_view LOG = "server";

// Whether the server's sessions have not been priced in this second yet;
// marks the second as priced.
bool new_pricing_second(void const* server) {
  static std::mutex mu;
  static std::map<void const*, std::int64_t> last;
  auto const now = veradazud_types::time::now_secs();
  std::lock_guard lk(mu);
  auto& at = last[server];
  if (at == now) return false;
  at = now;
  return true;
}

// Second tick: the idle ping to the window, stale connections, and
// connections that never completed their handshake.
asio::awaitable<void> second_tick(ServerHandle h, PendingHandle pending, detail::Wiring const& w) {
  {
    nlohmann::json info = nlohmann::json::object();
    auto const idle = idle::get_os_idle_s();
    info["system_idle_time"] = idle ? *idle : 0;
    ui_handle::UiHandle const* ui = detail::ui_target(w.ui);
    if (ui && !ui->emit_json(EVENT_UI_SERVER_PING, info)) print_out("Emit error");
  }
  // Stale connections: silent for the threshold despite the 1 s ping cadence.
  struct Stale {
    std::string mac;
    std::uint64_t secs;
    std::shared_ptr<network::TcpConnection> conn;
  };
  std::vector<Stale> stale;
  {
    auto g = co_await h->lock();
    auto const now = network::activity_clock_millis();
    auto const limit = static_cast<std::uint64_t>(w.timings.stale_after.count());
    for (auto const& [mac, rec] : g->clients) {
      auto r = rec->try_lock();
      if (!r || !(*r)->connection) continue;
      auto const last = (*r)->connection->last_activity_ms();
      auto const silence = now > last ? now - last : 0;
      if (silence >= limit) stale.push_back(Stale{mac, silence / 1000, (*r)->connection});
    }
  }
  for (auto& s : stale) {
    vzlog::warn(LOG, "reaping stale connection mac=" + s.mac + " silent_secs=" + std::to_string(s.secs) +
                         " (no traffic despite 1s ping cadence; socket likely half-open)");
    s.conn->close();
  }
  // Connections that have not been bound within the first-frame deadline.
  std::vector<std::shared_ptr<network::TcpConnection>> overdue;
  {
    std::lock_guard lk(pending->m);
    auto const now = std::chrono::steady_clock::now();
    for (auto it = pending->map.begin(); it != pending->map.end();) {
      if (now - it->second.accepted_at >= w.timings.first_frame_deadline) {
        overdue.push_back(std::move(it->second.conn));
        it = pending->map.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : overdue) {
    vzlog::info(LOG, "closing a connection that sent no admitted message in time",
                {{"addr", detail::endpoint_text(c->addr())}});
    c->close();
  }
  // Prepaid sessions whose time is used up are stopped in a task of their own.
  auto ex = co_await asio::this_coro::executor;
  // Every running session is priced, all of them in one transaction, once
  // in each second of the clock (the tick may come more often).
  if (new_pricing_second(h.get())) asio::co_spawn(ex, price_sessions_on_tick(h), asio::detached);
  asio::co_spawn(ex, check_prepaid_session_expiry(h), asio::detached);
  // The cached reservation list is renewed (at most once a minute).
  asio::co_spawn(ex, refresh_reservation_snapshot(h), asio::detached);
  // A scheduled shutdown whose moment has come fires once.
  asio::co_spawn(ex, check_scheduled_shutdown(h), asio::detached);
  // The scheduled health check, with alerts, when its interval has passed.
  (void)maybe_start_scheduled_health_check(ex, h, w.settings.health_check, detail::now_unix());
}

asio::awaitable<void> disconnect_all_clients(ServerHandle h, PendingHandle pending) {
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await h->lock();
    list = g->client_list();
  }
  std::vector<std::pair<std::string, tcp::endpoint>> noted;
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    if (r->connection) {
      r->connection->close();
      noted.emplace_back(mac, r->connection->addr());
    }
  }
  {
    std::lock_guard lk(pending->m);
    for (auto& [addr, e] : pending->map) e.conn->close();
    pending->map.clear();
  }
  if (!noted.empty()) {
    vzlog::info(LOG, "network restart: dropping connected clients so they reconnect",
                {{"count", noted.size()}});
    for (auto& [mac, addr] : noted) co_await detail::disconnect_client(h, pending, addr, mac);
  }
}

// (J) one task per station message: the handshake and dispatch, then the
// disconnect when the handshake refused it.
asio::awaitable<void> event_task(ServerHandle h, PendingHandle pending, network::IncomingEvent ev,
                                 std::optional<ClientServerData> decoded = std::nullopt) {
  // The task begins once its spawner yields, as a continuation on the same
  // thread: the spawner (a reader or the event loop) goes on at once, and a
  // task that never waits ends without the hand-off to another worker that
  // a task finishing on its spawner's stack makes.
  co_await asio::defer(asio::use_awaitable);
  auto const addr = ev.addr;
  auto const size = ev.envelope.payload.size();
  bool const keep = co_await detail::process_event(h, pending, std::move(ev), std::move(decoded));
  // Every copy of a large message is gone now: its pages go back.
  network::release_memory_after_frame(size);
  if (!keep) co_await detail::disconnect_client(h, pending, addr, std::nullopt);
}

// A message handled on the runtime's workers, holding its place among its
// connection's messages in flight until it has been handled.
asio::awaitable<void> held_event_task(ServerHandle h, PendingHandle pending, network::IncomingEvent ev,
                                      std::shared_ptr<void const> place) {
  auto handled = event_task(std::move(h), std::move(pending), std::move(ev));
  co_await std::move(handled);
  place.reset();
}

// The sink of one listener cycle: a bound station's messages start their
// tasks from its connection's reader, so a status report is read, handled
// and answered without a round through the event loop. It holds the server
// and the cycle's connection index weakly (connections hold the sink).
// A bound station's message on the station link's thread: a status report
// is handled there; any other message goes to the runtime's workers, where
// longer work (logins, sessions, the database) never holds up the reports.
asio::awaitable<void> link_event_task(ServerHandle h, PendingHandle pending, network::IncomingEvent ev,
                                      asio::any_io_executor message_ex, std::shared_ptr<void const> place) {
  co_await asio::defer(asio::use_awaitable);
  // Only the code is read here: a large report is decoded by the worker
  // that handles it, not on the thread every station's pings pass through.
  if (peek_command_code(ev.envelope.payload) == client_server::code_of<client_server::command::Ping>()) {
    auto decoded = decode_client_data(ev.envelope.payload);
    if (decoded) {
      co_await event_task(std::move(h), std::move(pending), std::move(ev), std::move(*decoded));
      co_return;
    }
  }
  asio::co_spawn(message_ex, held_event_task(std::move(h), std::move(pending), std::move(ev), std::move(place)),
                 asio::detached);
}

std::shared_ptr<network::EventSink const> direct_message_sink(ServerHandle const& h, PendingHandle const& pending,
                                                               asio::any_io_executor message_ex,
                                                               std::shared_ptr<std::atomic<bool>> open) {
  return std::make_shared<network::EventSink const>(
      [wh = std::weak_ptr(h), wp = std::weak_ptr(pending), message_ex, open](network::IncomingEvent&& ev) {
        if (!open->load()) return false;
        auto h = wh.lock();
        auto pending = wp.lock();
        if (!h || !pending) return false;
        // The message keeps its place among its connection's messages in
        // flight until its handling ends.
        auto place = network::take_message_slot();
        asio::co_spawn(network::station_link_executor(),
                       link_event_task(std::move(h), std::move(pending), std::move(ev), message_ex, std::move(place)),
                       asio::detached);
        return true;
      });
}

bool serves_loopback_only(std::string const& host) {
  boost::system::error_code ec;
  auto const a = asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

asio::awaitable<void> start_task(ServerHandle server, asio::any_io_executor ex) {
  auto r = co_await start(server, ex);
  if (!r) {
    auto g = co_await server->lock();
    g->socket_start_requested = false;
    print_err("❌ Server could not be started: " + r.error());
  }
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> start_server_socket(ServerHandle server, asio::any_io_executor ex) {
  bool lan = false;
  std::shared_ptr<state::AppState> app;
  std::shared_ptr<WorkerClock> worker_clock;
  {
    auto g = co_await server->lock();
    if (g->socket_start_requested) co_return Result<nlohmann::json>{in_error, "already_running"};
    g->socket_start_requested = true;
    lan = !serves_loopback_only(g->listen_host);
    app = g->app_state;
    worker_clock = g->worker_clock;
  }
  // The administrator reset responder runs beside the station server from
  // its first start on (later starts leave it untouched).
  if (lan) admin_reset::start(server, ex);
  virtual_print::start(server, ex);
  // The game-account pool: its key, then its sweep.
  if (auto key = game_license::master_key::init(game_license::master_key::installed_config_dir()); !key)
    print_err("⚠️  game_license master_key init failed: " + key.error());
  game_license::suspension_worker::spawn(app, ex);
  // The Steam ban sweep (at once, then daily) and the tamper persister.
  cheat_detection::start_cheat_workers(server, ex, std::move(worker_clock));
  asio::co_spawn(ex, start_task(server, ex), asio::detached);
  co_return Result<nlohmann::json>(boost::system::in_place_value, nullptr);
}

void stop(ServerHandle const& server) {
  auto g = server->lock_blocking();
  if (g->restart_signal) g->restart_signal->close();
}

asio::awaitable<Result<void>> start(ServerHandle h, asio::any_io_executor ex) {
  auto bell = sync::Signal::create();
  sync::Watch::Receiver restart;
  {
    auto g = co_await h->lock();
    if (g->network_loop_running) {
      vzlog::warn(LOG, "Server::start called again; the network loop is already running, ignoring");
      co_return Result<void>{};
    }
    g->network_loop_running = true;
    auto const s = g->settings ? g->settings() : ServerSettings{};
    g->tcp_port = s.network.tcp_port;
    g->file_port = s.network.file_port;
    g->udp_port = s.network.udp_port;
    if (!g->restart_signal) g->restart_signal = sync::Watch::create(0);
    restart = g->restart_signal->subscribe(bell);
  }
  set_follow_up_executor(h, ex);
  for (;;) {
    // (C) one cycle with the settings in force now.
    vzlog::debug(LOG, "settings: checking");
    auto const w = co_await detail::wiring(h);
    // Every cycle (the first start and each restart for a new port or key)
    // tells the window and the log that the server started.
    {
      std::optional<std::string> cashier_id;
      {
        auto g = co_await h->lock();
        if (auto c = g->get_cashier()) cashier_id = c->id;
      }
      auto logged = log_action(h, "server", "serverStarted", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::move(cashier_id));
      co_await std::move(logged);
    }
    std::string listen_host;
    {
      auto g = co_await h->lock();
      g->connection_key = w.settings.network.connection_key;
      g->require_authenticated_frames = w.settings.network.require_authenticated_frames;
      listen_host = g->listen_host;
    }
    auto const addr = listen_host + ":" + std::to_string(w.settings.network.tcp_port);
    std::unique_ptr<network::ServerListener> listener;
    bool restart_cycle = false;
    for (std::uint32_t attempt = 1;; ++attempt) {
      auto r = network::ServerListener::bind_authenticated(ex, addr, w.settings.network.connection_key,
                                                           w.settings.network.require_authenticated_frames);
      if (r) {
        listener = std::move(r).value();
        break;
      }
      if (attempt <= 10 || attempt % 10 == 0) {
        vzlog::warn(LOG, "command port bind failed, retrying until it binds",
                    {{"error", r.error()}, {"attempt", attempt}, {"addr", addr}});
      }
      auto const pause = attempt < 10 ? w.timings.bind_retry_short : w.timings.bind_retry_long;
      auto const until = sync::Clock::now() + pause;
      while (sync::Clock::now() < until && !restart.has_changed()) co_await bell->wait(until);
      if (restart.has_changed()) {
        if (restart.sender_gone()) co_return Result<void>{in_error, r.error()};
        restart.borrow_and_mark_seen();
        restart_cycle = true;
        break;
      }
    }
    if (restart_cycle) continue;

    // (E) bound.
    mark_command_listener_bound_at(static_cast<std::uint64_t>(detail::now_unix()));
    {
      auto g = co_await h->lock();
      g->bound_port = listener->local_endpoint().port();
    }
    // The announcement on the LAN (mDNS, then the keyed beacon) follows
    // every bind; a server that listens on loopback only has nothing to
    // announce to the LAN.
    if (!serves_loopback_only(listen_host))
      discovery::start_discovery(h, ex, w.settings.cafe_name, w.settings.network.tcp_port);
    auto side_listeners = co_await start_side_listeners(h, ex, w.settings.network);
    listener->new_connections()->attach_doorbell(bell);
    listener->events()->attach_doorbell(bell);
    listener->close_notices()->attach_doorbell(bell);
    auto pending = std::make_shared<PendingConnections>();
    // Below what the open-file limit in force allows.
    auto const pending_cap = network::unbound_connection_cap(MAX_PENDING_CONNECTIONS);
    auto next_second = sync::Clock::now() + w.timings.second_tick;
    auto next_minute = sync::Clock::now() + w.timings.minute_tick;
    // A message task starts at once on this thread and usually ends without
    // ever waiting; what it hands back to the scheduler (its own ending, a
    // waiter it wakes) is queued as a continuation on the thread that runs
    // it, so a status report does not wake another worker thread per step.
    auto const message_ex = asio::prefer(ex, asio::execution::relationship.continuation);
    auto const direct_open = std::make_shared<std::atomic<bool>>(true);
    auto const direct = direct_message_sink(h, pending, message_ex, direct_open);

    // (F) the event loop, in a fixed order of preference.
    for (;;) {
      if (restart.has_changed()) break;
      if (auto nc = listener->new_connections()->try_receive()) {
        vzlog::debug(LOG, "tcp: new connection " + detail::endpoint_text(nc->addr));
        std::shared_ptr<network::TcpConnection> refused, replaced;
        {
          std::lock_guard lk(pending->m);
          if (pending->map.size() >= pending_cap && !pending->map.contains(nc->addr)) {
            refused = std::move(nc->connection);
          } else {
            nc->connection->set_event_sink(direct);
            auto& e = pending->map[nc->addr];
            replaced = std::exchange(e.conn, std::move(nc->connection));
            e.accepted_at = std::chrono::steady_clock::now();
          }
        }
        if (refused) {
          vzlog::warn(LOG, "too many connections waiting for their first message; closing the newest",
                      {{"addr", detail::endpoint_text(nc->addr)}});
          refused->close();
        }
        continue;
      }
      if (auto ev = listener->events()->try_receive()) {
        asio::co_spawn(message_ex, event_task(h, pending, std::move(*ev)), asio::detached);
        continue;
      }
      if (auto cn = listener->close_notices()->try_receive()) {
        co_await detail::disconnect_client(h, pending, cn->addr, cn->mac);
        continue;
      }
      auto const now = sync::Clock::now();
      if (now >= next_minute) {
        next_minute += w.timings.minute_tick;
        if (next_minute < now) next_minute = now + w.timings.minute_tick;
        {
          auto g = co_await h->lock();
          ++g->minute_tick_count;
        }
        auto const fresh = co_await detail::wiring(h);
        auto idle = detail::enforce_idle_action(h, fresh.settings);
        co_await std::move(idle);
        {
          auto reap = reap_offline_member_seats_at(h, detail::now_unix());
          co_await std::move(reap);
        }
        // Debt members ran up in closed sessions is booked on account in the
        // background; nobody waits for it.
        {
          auto ex = co_await asio::this_coro::executor;
          asio::co_spawn(ex, book_session_debt_sales(h), asio::detached);
        }
        continue;
      }
      if (now >= next_second) {
        next_second += w.timings.second_tick;
        if (next_second < now) next_second = now + w.timings.second_tick;
        auto const fresh = co_await detail::wiring(h);
        co_await second_tick(h, pending, fresh);
        continue;
      }
      co_await bell->wait(std::min(next_second, next_minute));
    }

    // (I) restart.
    direct_open->store(false);
    side_listeners.abort_all();
    if (restart.sender_gone()) {
      // The server object is going: nothing is left to serve.
      co_await disconnect_all_clients(h, pending);
      listener.reset();
      co_return Result<void>{};
    }
    vzlog::info(LOG, "network restart signalled, stopping accept loop");
    restart.borrow_and_mark_seen();
    co_await disconnect_all_clients(h, pending);
    listener.reset();
  }
}

void close_after_client_goodbye(asio::any_io_executor ex, std::shared_ptr<network::TcpConnection> conn) {
  if (!conn) return;
  auto timer = std::make_shared<asio::steady_timer>(ex, std::chrono::milliseconds(200));
  timer->async_wait([timer, conn](boost::system::error_code) { conn->close(); });
}

asio::awaitable<void> close_client_connections(ServerHandle server, std::vector<std::string> macs) {
  std::vector<ClientHandle> recs;
  {
    auto g = co_await server->lock();
    for (auto const& m : macs)
      if (auto r = g->get_client(m)) recs.push_back(*r);
  }
  for (auto& rec : recs) {
    std::shared_ptr<network::TcpConnection> c;
    {
      auto r = co_await rec->lock();
      c = r->connection;
    }
    if (c) c->close();
  }
}

namespace detail {

asio::awaitable<void> release_unstarted_ticket_claim(std::shared_ptr<state::AppState> app, std::string mac,
                                                     std::string ticket_id, std::chrono::milliseconds grace) {
  if (grace.count() > 0) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, grace);
    auto wait = timer.async_wait(asio::use_awaitable);
    co_await std::move(wait);
  }
  if (!app || !app->db) co_return;
  // Only a claim whose session never got a runtime row is given back: a
  // station that came back and started its session keeps the ticket.
  Result<std::int64_t> released{in_error, "no database"};
  {
    auto conn = app->db->get_conn();
    released = veradazud_db::tickets::queries::release_ticket_without_runtime(*conn, ticket_id);
  }
  if (!released) {
    std::fprintf(stderr, "⚠️ unstarted ticket claim release failed mac=%s ticket_id=%s err=%s\n", mac.c_str(),
                 ticket_id.c_str(), released.error().c_str());
  } else if (*released > 0) {
    std::fprintf(stderr, "ℹ️ released unstarted ticket claim after disconnect grace mac=%s ticket_id=%s\n",
                 mac.c_str(), ticket_id.c_str());
  }
}

asio::awaitable<void> disconnect_client(ServerHandle h, PendingHandle pending, tcp::endpoint addr,
                                        std::optional<std::string> mac) {
  // Settling what the station leaves never overlaps a change of the money scale.
  auto scale = money::money_scale_transition_lock().read();
  auto hold = co_await std::move(scale);
  (void)pending->take(addr);
  pending->forget_bound(addr);
  if (!mac) {
    std::vector<std::pair<std::string, ClientHandle>> list;
    {
      auto g = co_await h->lock();
      list = g->client_list();
    }
    for (auto& [m, rec] : list) {
      auto r = co_await rec->lock();
      if (r->connection && r->connection->addr() == addr) {
        mac = m;
        break;
      }
    }
    if (!mac) co_return;
  }
  vzlog::debug(LOG, "client disconnect flow start mac=" + *mac + " addr=" + endpoint_text(addr));
  std::optional<ClientHandle> rec;
  std::optional<ui_handle::UiHandle> ui;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    rec = g->get_client(*mac);
    ui = g->ui;
    app = g->app_state;
  }
  std::optional<std::string> hostname;
  std::optional<std::string> session_id;
  std::optional<std::string> ticket_claim;
  bool member_session = false;
  if (rec) {
    auto r = co_await (*rec)->lock();
    if (!r->connection || r->connection->addr() != addr) {
      std::string active = r->connection ? "Some(" + endpoint_text(r->connection->addr()) + ")" : "None";
      print_out("ℹ️ stale disconnect ignored mac=" + *mac + " disconnected_addr=" + endpoint_text(addr) +
                " active_addr=" + active);
      co_return;
    }
    r->connection.reset();
    license_liveness().forget(*mac);
    if (r->session && r->session->session_id) session_id = r->session->session_id;
    // A ticket claimed for a session that has not started leaves the station
    // with it; a running session keeps its ticket until it stops.
    if (!session_id) ticket_claim = std::exchange(r->ticket_id, std::nullopt);
    if (r->has_member_session()) {
      // A member session survives the break: nobody waits for a login.
      r->waiting_for_login = false;
      member_session = true;
    }
    r->set_status(client::ClientStatus::Offline);
    r->offline_since = now_unix();
    hostname = r->hostname;
  }
  if (hostname) {
    live_log::LiveLogEntry e;
    e.timestamp = now_unix();
    e.level = live_log::LogLevel::Info;
    e.category = "client";
    e.action = "clientDisconnected";
    e.pc = *mac;
    e.pc_label = *hostname;
    if (app && app->db) {
      auto c = app->db->get_conn();
      if (auto label = live_log::resolve_pc_label(*c, *mac)) e.pc_label = std::move(label);
    }
    auto push = live_log::push_live(std::move(e));
    co_await std::move(push);
  }
  if (member_session) vzlog::info(LOG, "member session preserved across disconnect mac=" + *mac);
  if (!member_session && ticket_claim && app && app->db) {
    std::chrono::milliseconds grace{};
    {
      auto g = co_await h->lock();
      grace = g->timings.ticket_claim_grace;
    }
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, release_unstarted_ticket_claim(app, *mac, std::move(*ticket_claim), grace), asio::detached);
  }
  if (hostname) {
    std::optional<std::string_view> sid;
    if (session_id) sid = *session_id;
    access_log::record_lifecycle(access_log::EventKind::DeviceDown, addr.address().to_string(), *mac, *hostname,
                                 std::nullopt, std::nullopt, sid);
    callback(ui, UIData{*hostname, UICommand::ClientDisconnected, std::nullopt, *mac, std::nullopt});
  }
  // Its remote-view sessions end with the link.
  {
    auto forget = remote_management::forget_station_sessions(h, *mac);
    co_await std::move(forget);
  }
  // A guest's request for time leaves with the station.
  {
    auto dropped = drop_guest_login_request(h, *mac, hostname.value_or(std::string()));
    (void)co_await std::move(dropped);
  }
}

}  // namespace detail

}  // namespace veradazud_server::models::server
