// Admission of every station message: connection key with the wrong-key
// lockout, authenticated frames, the MAC a connection is bound to, the MAC
// take-over from a stale or silent connection, the binding of a new
// connection to its station record, the dispatch and the reply.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <boost/asio/this_coro.hpp>

#include "veradazud_server/models/server/sessions/reduce_time_reconcile.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "models/server/link/auth_warn.hpp"
#include "models/server/link/internal.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_server/models/server/login/admin_login.hpp"
#include "veradazud_server/models/server/login/post_connect_restore.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"
#include <veradazud_log_throttle/log_throttle.hpp>

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
using network::tcp;
using network::WireEnvelope;
using network::WireKind;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "handshake";

// Never destroyed: handshakes may still run while the process exits.
detail::AuthWarnTable& LAST_AUTH_WARN() {
  static detail::AuthWarnTable& t = *new detail::AuthWarnTable;
  return t;
}

veradazud_log_throttle::KeyedLogThrottle& MAC_IN_USE_LOG() {
  static veradazud_log_throttle::KeyedLogThrottle t(60000);
  return t;
}

bool offers_auth_frames(std::string const& protocol) {
  return protocol.size() >= AUTH_PROTOCOL_SUFFIX.size() && protocol.ends_with(AUTH_PROTOCOL_SUFFIX);
}

asio::awaitable<void> write_refusal(std::shared_ptr<network::TcpConnection> const& conn, WireEnvelope const& req,
                                    std::uint32_t code, std::string text) {
  if (!conn || req.kind != WireKind::Request) co_return;
  auto payload = encode_response(ServerResponse::fail(req.id, code, text));
  auto reply = network::response_envelope(req.id, std::move(payload));
  (void)co_await conn->write(std::move(reply));
}

}  // namespace

asio::awaitable<bool> bound_connection_responds_to_probe(std::shared_ptr<network::TcpConnection> conn,
                                                         std::string mac, std::chrono::milliseconds timeout,
                                                         std::string protocol_password) {
  auto built = network::build_envelope(Command{client_server::command::Ack{}}, mac, std::move(protocol_password));
  if (!built) {
    // A connection that cannot be probed is treated as alive.
    vzlog::warn(LOG, "failed to build bound-connection probe", {{"mac", mac}, {"error", built.error()}});
    co_return true;
  }
  auto r = co_await conn->send_with_timeout(std::move(*built), timeout);
  co_return static_cast<bool>(r);
}

namespace detail {

asio::awaitable<std::shared_ptr<network::TcpConnection>> resolve_response_connection(tcp::endpoint addr, ServerHandle h,
                                                                                     PendingHandle pending) {
  if (auto c = pending->find(addr)) co_return c;
  if (auto c = pending->find_bound(addr)) co_return c;
  // A connection bound before this listener cycle's index knew it: look
  // through the stations.
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await h->lock();
    list = g->client_list();
  }
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    if (r->connection && r->connection->addr() == addr) co_return r->connection;
  }
  co_return nullptr;
}

asio::awaitable<std::optional<std::string>> known_mac_spelling(ServerHandle h, std::string mac) {
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await h->lock();
    if (g->get_client(mac)) co_return std::nullopt;  // known as spelled
    list = g->client_list();
  }
  for (auto const& [known, rec] : list)
    if (ascii_iequals(known, mac)) co_return known;
  co_return std::nullopt;
}

asio::awaitable<bool> process_event(ServerHandle h, PendingHandle pending, network::IncomingEvent ev,
                                    std::optional<ClientServerData> already) {
  auto const& env = ev.envelope;
  auto const addr_str = endpoint_text(ev.addr);
  // 1. Decode.
  auto decoded = already ? Result<ClientServerData>(boost::system::in_place_value, std::move(*already))
                         : decode_client_data(env.payload);
  if (!decoded) {
    print_err("❌ process_event false: decode error " + decoded.error());
    if (env.kind == WireKind::Request) {
      auto conn = co_await resolve_response_connection(ev.addr, h, pending);
      co_await write_refusal(conn, env, 400, "decodeError:" + decoded.error());
    }
    co_return false;
  }
  ClientServerData& msg = *decoded;
  std::string const& mac = msg.client_info.mac;
  // Every message of every station passes here: the wiring is read without
  // queuing for the server lock.
  Wiring w;
  {
    auto view = co_await server_view(h);
    w.timings = view.timings;
    w.handler = std::move(view.handler);
    w.ui = std::move(view.ui);
    w.lockout = std::move(view.lockout);
    if (view.settings) w.settings = view.settings();
  }
  AuthLockout& lockout = w.lockout ? *w.lockout : AUTH_BLOCKED();

  // 2. Connection key. A blank stored key admits no station.
  auto const& key = w.settings.network.connection_key;
  bool const key_set = key.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
  if (key_set && network::secret_eq(key, msg.client_info.protocol_password)) {
    lockout.clear_auth_block(mac);
  } else {
    if (lockout.is_auth_blocked(mac)) {
      vzlog::debug(LOG, "handshake dropped: this station is inside its wrong-key lockout",
                   {{"mac", mac}, {"addr", addr_str}});
      co_return false;
    }
    if (auto held = LAST_AUTH_WARN().should_warn(mac)) {
      constexpr std::string_view text =
          "auth rejected: the client's connection key does not match network.connection_key. Pair that "
          "machine again with a code, which hands it the current key.";
      if (*held > 0) {
        vzlog::warn(LOG, text, {{"mac", mac}, {"addr", addr_str}, {"held_back", *held}});
      } else {
        vzlog::warn(LOG, text, {{"mac", mac}, {"addr", addr_str}});
      }
    }
    lockout.note_auth_rejected(mac, ev.addr.address());
    if (env.kind == WireKind::Request) {
      auto conn = co_await resolve_response_connection(ev.addr, h, pending);
      co_await write_refusal(conn, env, 401, "authError");
    }
    co_return false;
  }

  // 3. Reply connection.
  auto conn = co_await resolve_response_connection(ev.addr, h, pending);

  // 4. Authenticated frames.
  bool const offered = offers_auth_frames(msg.client_info.protocol);
  if (w.settings.network.require_authenticated_frames && !offered) {
    vzlog::warn(LOG,
                "rejected: this client does not offer authenticated frames but network.require_authenticated_frames "
                "is on",
                {{"mac", mac}, {"protocol", msg.client_info.protocol}});
    co_await write_refusal(conn, env, 426, "authenticatedFramesRequired");
    co_return false;
  }
  if (offered && conn) conn->enable_authenticated_frames();

  // 5. Bound MAC (letter case ignored).
  if (conn) {
    if (auto bound = conn->mac(); bound && !ascii_iequals(*bound, mac)) {
      print_err("❌ process_event false: client mac mismatch bound=" + *bound + " payload=" + mac);
      co_await write_refusal(conn, env, 401, "macMismatch");
      co_return false;
    }
  }

  // One station, one record, whatever the letter case of its MAC: from here
  // on the message carries the spelling the station is known by (the one its
  // connection is bound to, else that of its existing record), so no handler
  // registers a second record for another spelling.
  if (conn && conn->mac()) {
    if (*conn->mac() != mac) msg.client_info.mac = *conn->mac();
  } else {
    auto known = co_await known_mac_spelling(h, mac);
    if (known) msg.client_info.mac = std::move(*known);
  }

  bool armed_waiting = false;
  std::optional<StateAtBind> at_bind;
  // 6. First-bind checks: the station's running session, the MAC take-over
  // from an older connection, the claim on that session.
  if (conn && !conn->mac()) {
    std::optional<ClientHandle> rec;
    {
      auto g = co_await h->lock();
      rec = g->get_client(mac);
    }
    bool login_waiting = false;
    std::optional<std::string> running_session;
    at_bind.emplace();
    if (rec) {
      auto r = co_await (*rec)->lock();
      login_waiting = r->waiting_for_login;
      armed_waiting = login_waiting;
      at_bind->login_armed = login_waiting;
      if (r->session) {
        if (auto id = client::trimmed_id(r->session->session_id)) at_bind->session_id = std::string(*id);
      }
      if (r->session) {
        auto const st = r->session->status;
        if (st == client::ClientStatus::Online || st == client::ClientStatus::Paused ||
            st == client::ClientStatus::Busy) {
          auto const& id = r->session->session_id;
          if (id && id->find_first_not_of(" \t\r\n\v\f") != std::string::npos) running_session = *id;
        }
      }
    }
    if (rec) {
      std::shared_ptr<network::TcpConnection> old;
      std::string hostname, version;
      {
        auto r = co_await (*rec)->lock();
        old = r->connection;
        hostname = r->hostname;
        version = r->version;
      }
      if (old && old->addr() != ev.addr && !old->is_closed()) {
        auto const now = network::activity_clock_millis();
        auto const last = old->last_activity_ms();
        auto const silence = now > last ? now - last : 0;
        bool const stale = silence >= static_cast<std::uint64_t>(w.timings.stale_after.count());
        bool responded = false;
        bool probed = false;
        if (!stale) {
          probed = true;
          responded = co_await bound_connection_responds_to_probe(old, mac, w.timings.probe_timeout,
                                                                  w.settings.network.server_protocol_password);
        }
        bool keep = responded;
        if (!keep) {
          auto r = co_await (*rec)->lock();
          if (!r->connection || r->connection == old) {
            old->close();
            r->connection = conn;
            vzlog::warn(LOG, "unresponsive bound connection replaced mac=" + mac + " old_addr=" +
                                 endpoint_text(old->addr()) + " silent_secs=" + std::to_string(silence / 1000) +
                                 " new_addr=" + addr_str + " reason=" + (stale ? "stale_threshold" : "probe_timeout"));
          } else {
            keep = true;
          }
        }
        if (keep) {
          if (auto held = MAC_IN_USE_LOG().allow(mac)) {
            vzlog::warn(LOG, "client mac remains bound to responsive/newer connection mac=" + mac +
                                 " existing_addr=" + endpoint_text(old->addr()) + " new_addr=" + addr_str +
                                 " owner_responded=" + (probed && responded ? "true" : "false") +
                                 " same_hostname=" + (ascii_iequals(hostname, msg.client_info.hostname) ? "true" : "false") +
                                 " bound_version=" + version + " new_version=" + msg.client_info.version +
                                 " held_back=" + std::to_string(*held));
          }
          co_await write_refusal(conn, env, 401, "macInUse");
          co_return false;
        }
      }
    }
    // 6.3 A first Ping that names another session than the one the server
    // runs for this station may not take the station over.
    if (running_session) {
      std::optional<std::string> claim;
      if (auto const* ping = msg.cmd.get_if<client_server::command::Ping>()) {
        claim = client::trimmed_id(ping->value->session_info.session_id);
      }
      bool const accepted =
          !claim || *claim == *running_session ||
          client::waiting_login_needs_server_session(login_waiting, *running_session, std::string_view(*claim));
      if (!accepted) {
        print_err("❌ process_event false: unverified active-session mac claim mac=" + mac + " addr=" + addr_str);
        co_await write_refusal(conn, env, 401, "macSessionClaimRequired");
        co_return false;
      }
    }
  }

  // 7. Binding: only the event that takes the connection out of the pending
  // map binds it.
  bool newly_bound = false;
  if (auto fresh = pending->take(ev.addr)) {
    newly_bound = true;
    fresh->set_mac(mac);
    pending->note_bound(ev.addr, fresh);
    auto const ip = ev.addr.address().to_string();
    std::optional<ClientHandle> rec;
    {
      auto g = co_await h->lock();
      rec = g->get_client(mac);
      if (!rec) {
        client::Client c;
        c.connection = fresh;
        c.ip = ip;
        c.mac_address = mac;
        c.server = h;
        c.hostname = msg.client_info.hostname;
        c.version = msg.client_info.version;
        g->add_client(mac, std::make_shared<sync::AsyncMutex<client::Client>>(std::move(c)));
      }
    }
    if (rec) {
      auto r = co_await (*rec)->lock();
      r->connection = fresh;
      r->ip = ip;
      r->hostname = msg.client_info.hostname;
      r->version = msg.client_info.version;
      r->first_contact = false;
      r->clock_skew.reset();
    }
    // A station that now speaks the client link leaves the connection
    // wizard's list of stations found on the network.
    admin_reset::responder().forget_discovered(mac);
    access_log::record_lifecycle(access_log::EventKind::DeviceUp, ip, mac, msg.client_info.hostname);
    callback(w.ui, UIData{msg.client_info.hostname, UICommand::ClientConnected, std::nullopt, mac, std::nullopt});
    {
      std::shared_ptr<state::AppState> app;
      {
        auto g = co_await h->lock();
        app = g->app_state;
      }
      live_log::LiveLogEntry e;
      e.id = 0;
      e.level = live_log::LogLevel::Info;
      e.category = "client";
      e.action = "clientConnected";
      e.pc = mac;
      if (app && app->db) {
        auto c = app->db->get_conn();
        e.pc_label = live_log::resolve_pc_label(*c, mac);
      }
      e.ip = ip;
      e.timestamp = detail::now_unix();
      auto push = live_log::push_live(std::move(e));
      co_await std::move(push);
    }
    if (!conn) conn = fresh;
  }

  // 8. Dispatch.
  // (No co_await inside a conditional expression: g++ 12 destroys its
  // temporaries too early.)
  ServerResponse reply;
  {
    auto const peer_ip = ev.addr.address().to_string();
    Result<ServerResponse> handled{in_error, ""};
    if (w.handler) {
      auto run = w.handler(h, msg, peer_ip);
      handled = co_await std::move(run);
    } else {
      auto run = handle_client_data(h, msg, peer_ip);
      handled = co_await std::move(run);
    }
    if (handled) {
      reply = std::move(*handled);
    } else {
      reply = handler_error_response(env.id, handled.error());
    }
  }

  // 9. Reply (requests only).
  if (env.kind == WireKind::Request) {
    if (!conn) conn = co_await resolve_response_connection(ev.addr, h, pending);
    if (!conn) {
      print_err("❌ process_event false: response connection missing addr=" + addr_str + " mac=" + mac +
                " env_id=" + env.id);
      co_return false;
    }
    auto out = network::response_envelope(env.id, encode_response(reply));
    auto wr = co_await conn->write(std::move(out));
    if (!wr) {
      print_err("❌ process_event false: write error " + wr.error());
      co_return false;
    }
  }

  // A session armed while the station was off starts now that it is here:
  // only once its first message has been handled and answered, so that the
  // report it sent before it knew of the session cannot overrule the login.
  if (newly_bound && armed_waiting) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, deliver_armed_login(h, mac), asio::detached);
  }

  // 10. Post-connect: a Ping that names its session reconciles the time of
  // refunds the station never confirmed; any Ping on a newly bound
  // connection clears the wake marks.
  if (newly_bound) {
    if (auto const* ping = msg.cmd.get_if<client_server::command::Ping>()) {
      if (auto claim = client::trimmed_id(ping->value->session_info.session_id)) {
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex,
                       reconcile_unconfirmed_time_reductions(h, mac, std::string(*claim),
                                                             ping->value->session_info.total_seconds),
                       asio::detached);
      }
    }
  }
  // A queued administrator login is applied to a station that comes back
  // without a session.
  if (newly_bound) {
    if (auto const* ping = msg.cmd.get_if<client_server::command::Ping>()) {
      auto const claimed = client::trimmed_id(ping->value->session_info.session_id);
      auto ex = co_await asio::this_coro::executor;
      if (!claimed) asio::co_spawn(ex, apply_pending_admin_login(h, mac), asio::detached);
      // The session the station left: resumed, or dropped when its time ran out.
      std::optional<std::string> claimed_id;
      if (claimed) claimed_id = std::string(*claimed);
      asio::co_spawn(ex, decide_restore_after_connect(h, mac, std::move(claimed_id), at_bind), asio::detached);
    }
  }
  if (newly_bound && msg.cmd.code() == client_server::code_of<client_server::command::Ping>()) {
    auto const rec = co_await find_station(h, mac);
    if (rec) {
      auto r = co_await (*rec)->lock();
      r->wake_sent_at.reset();
      r->wake_failed = false;
    }
  }
  co_return true;
}

}  // namespace detail

}  // namespace veradazud_server::models::server
