#include "veradazud_server/models/server.hpp"

#include "veradazud_console_net/tv/wol.hpp"

#include <sys/socket.h>

#include <cctype>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/link/station_view.hpp"
#include "models/server/link/tile_batch.hpp"
#include "veradazud_server/models/client/equipment.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

std::atomic<std::uint64_t> SERVER_STARTED_AT{0};
std::atomic<std::uint8_t> SERVING_MILESTONES{0};

namespace {
void mark_milestone(std::uint8_t bit, std::uint8_t other, std::uint64_t t) {
  auto const before = SERVING_MILESTONES.fetch_or(bit);
  if (before == other) SERVER_STARTED_AT.store(t);
}
}  // namespace

void mark_sessions_loaded_at(std::uint64_t t) { mark_milestone(1, 2, t); }
void mark_command_listener_bound_at(std::uint64_t t) { mark_milestone(2, 1, t); }

Server::Server() : tamper_events(std::make_shared<sync::AsyncMutex<TamperEventState>>()) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

Server::~Server() {
  detail::mirror_drop(this);
  if (!identity.empty()) print_out("🔥 Dropping Server ID: " + identity);
}

Server::Shared Server::new_shared() {
  auto const now = detail::now_unix();
  SERVER_STARTED_AT.store(now > 0 ? static_cast<std::uint64_t>(now) : 0);
  Server s;
  s.identity = veradazud_types::new_uuid_v4();
  auto shared = std::make_shared<sync::AsyncMutex<Server>>(std::move(s));
  // Nobody else holds the new server yet: its lock is free.
  if (auto g = shared->try_lock()) detail::mirror_bind(shared.get(), &**g);
  return shared;
}

std::optional<ClientHandle> Server::get_client(std::string const& mac) const {
  auto it = clients.find(mac);
  if (it == clients.end()) return std::nullopt;
  return it->second;
}

bool Server::add_client(std::string const& mac, ClientHandle record) {
  auto const [it, added] = clients.try_emplace(mac, std::move(record));
  if (added) detail::mirror_add(this, mac, it->second);
  return added;
}

std::optional<ClientHandle> Server::remove_client(std::string const& mac) {
  auto it = clients.find(mac);
  if (it == clients.end()) return std::nullopt;
  auto h = std::move(it->second);
  // Before the erase: `mac` may name the key itself.
  detail::mirror_remove(this, mac);
  clients.erase(it);
  return h;
}

std::vector<std::pair<std::string, ClientHandle>> Server::client_list() const {
  return {clients.begin(), clients.end()};
}

bool Server::legacy_client_connected(std::string const& mac) {
  legacy_clients.insert(mac);
  return true;
}
bool Server::legacy_client_disconnected(std::string const& mac) { return legacy_clients.erase(mac) > 0; }

bool Server::update_settings(ServerSettings const& s) {
  print_out("Updating settings...");
  bool restart = false;
  auto port = [&](char const* label, char const* self_label, std::uint16_t doc, std::uint16_t& mine) {
    print_out(std::string("Settings ") + label + ": " + std::to_string(doc) + ", Self " + self_label + ": " +
              std::to_string(mine));
    if (doc != mine) {
      mine = doc;
      restart = true;
    }
  };
  port("Port", "Port", s.network.tcp_port, tcp_port);
  port("File Port", "File Port", s.network.file_port, file_port);
  port("UDP Port", "UDP Port", s.network.udp_port, udp_port);
  bool const key_changed = s.network.connection_key != connection_key;
  if (key_changed) restart = true;
  if (s.network.require_authenticated_frames != require_authenticated_frames) restart = true;
  print_out(std::string("Restart: ") + (restart ? "true" : "false"));
  if (restart) {
    print_out("Restarting network...");
    ++restart_generation;
    if (restart_signal && restart_signal->receiver_count() > 0) restart_signal->send(restart_generation);
  }
  print_out("Authenticating all clients...");
  return key_changed;
}

// ---- helpers ----------------------------------------------------------------

namespace detail {

ui_handle::UiHandle const* ui_target(std::optional<ui_handle::UiHandle> const& ui) {
  return ui ? &*ui : types::GLOBAL_APP_HANDLE.get();
}

std::int64_t now_unix() { return veradazud_types::time::now_secs(); }

boost::asio::awaitable<Wiring> wiring(ServerHandle const& h) {
  std::function<ServerSettings()> read;
  Wiring w;
  {
    auto g = co_await h->lock();
    w.timings = g->timings;
    w.handler = g->handler;
    w.ui = g->ui;
    w.lockout = g->lockout;
    read = g->settings;
  }
  // The live settings are read after the server lock is released.
  if (read) w.settings = read();
  co_return w;
}

}  // namespace detail

// ---- window events ------------------------------------------------------------

nlohmann::json ui_data_json(UIData const& d) { return client_server::ui_data_json(d); }

void callback(std::optional<ui_handle::UiHandle> const& ui, UIData d) {
  ui_handle::UiHandle const* h = detail::ui_target(ui);
  if (!h) return;
  if (d.data) d.data->client_info.protocol_password.clear();
  if (!h->emit_json(EVENT_UI_COMMAND, server::ui_data_json(d))) print_out("Emit error");
}

boost::asio::awaitable<void> server_callback(ServerHandle server, UIData d) {
  auto const view = co_await detail::server_view(server);
  callback(view.ui, std::move(d));
}

namespace {

// The tile of `mac` as client_callback builds it; sent at once, or, for the
// usage tick's refresh, with the other stations' tiles at the end of the
// second, and only when it differs from the refresh the window already has.
boost::asio::awaitable<void> send_tile(ServerHandle server, std::string mac, bool on_tick) {
  // Every station's tile is refreshed each second: found without queuing
  // for the server lock.
  auto const view = co_await detail::server_view(server);
  auto const& ui = view.ui;
  auto const& app = view.app;
  ui_handle::UiHandle const* h = detail::ui_target(ui);
  if (!h) co_return;
  auto const rec = co_await detail::find_station(server, mac);
  if (!h || !rec) co_return;
  client_server::UiInfo tile;
  auto payment = client_server::PaymentType::PostPaid;
  std::optional<std::string> member_id;
  bool prepaid_session = false;
  std::uint64_t seq = 0;
  {
    auto r = co_await (*rec)->lock();
    tile = r->get_ui_info();
    payment = r->payment_type;
    if (r->member) member_id = r->member->id;
    prepaid_session = r->session && r->session->payment_type == client_server::PaymentType::PrePaid;
    seq = detail::next_tile_seq();
  }
  auto const settings = co_await pricing_settings_now(server);
  // What the running session owes for its open orders, as the station hears
  // it, and the station's pricing group: both read in one hold of the read
  // connection, so that the room's refreshes never queue for the writer.
  bool const orders_paid_by_time = prepaid_session && settings && settings->sessions.enable_prepaid_order_time_pay;
  std::int64_t open_orders = 0;
  std::optional<std::string> group;
  if (app && app->db) {
    auto conn = app->db->get_read_conn();
    if (!orders_paid_by_time) open_orders = open_orders_total_on(*conn, mac, member_id);
    group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, mac);
  }
  tile.pricing_group_id = group;
  // The station's equipment follows the rules of its pricing group; the
  // record keeps its chosen counts while the rules are unchanged and takes
  // new rules only while Idle.
  {
    std::optional<std::string_view> gid;
    if (group) gid = *group;
    auto const rules = session_pricing::client_equipment_rules(*settings, gid);
    auto r = co_await (*rec)->lock();
    client::sync_equipment_rules(r->equipment, r->status, rules);
    tile.equipment = r->equipment;
  }
  tile.open_orders_total = payment == client_server::PaymentType::PrePaid ? 0 : open_orders;
  if (on_tick) {
    auto ex = co_await boost::asio::this_coro::executor;
    detail::offer_tile_if_changed(*h, mac, seq, std::move(tile), ex);
  } else {
    detail::emit_tile_now(*h, mac, seq, client_server::ui_info_json(tile));
  }
}

}  // namespace

boost::asio::awaitable<void> client_callback(ServerHandle server, std::string mac) {
  auto send = send_tile(std::move(server), std::move(mac), false);
  co_await std::move(send);
}

namespace detail {
boost::asio::awaitable<void> client_callback_on_tick(ServerHandle server, std::string mac) {
  auto send = send_tile(std::move(server), std::move(mac), true);
  co_await std::move(send);
}
}  // namespace detail

// ---- status snapshots -----------------------------------------------------------

boost::asio::awaitable<std::vector<client::ClientStatus>> client_statuses_shared(ServerHandle server) {
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await server->lock();
    list = g->client_list();
  }
  std::vector<client::ClientStatus> out;
  out.reserve(list.size());
  for (auto& [mac, rec] : list) {
    auto r = co_await rec->lock();
    out.push_back(r->status);
  }
  co_return out;
}

boost::asio::awaitable<std::vector<ClientHandle>> get_online_clients_shared(ServerHandle server) {
  std::vector<std::pair<std::string, ClientHandle>> list;
  {
    auto g = co_await server->lock();
    list = g->client_list();
  }
  std::vector<ClientHandle> out;
  for (auto& [mac, rec] : list) {
    bool online = false;
    {
      auto r = co_await rec->lock();
      online = r->status == client::ClientStatus::Online;
    }
    if (online) out.push_back(rec);
  }
  co_return out;
}

// ---- Wake-on-LAN -------------------------------------------------------------------

std::optional<std::array<std::uint8_t, 6>> parse_wol_mac(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  if (digits.size() != 12) return std::nullopt;
  std::array<std::uint8_t, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return out;
}

std::array<std::uint8_t, 102> wol_packet(std::array<std::uint8_t, 6> const& mac) {
  return veradazud_console_net::tv::magic_packet(mac);
}

Result<void> send_wol_packet_to(std::string_view mac, asio::ip::address_v4 broadcast) {
  auto const bytes = parse_wol_mac(mac);
  if (!bytes) return {in_error, "invalid mac address"};
  auto const packet = wol_packet(*bytes);
  boost::asio::io_context io;
  boost::system::error_code ec;
  asio::ip::udp::socket s(io);
  veradazud_types::open_close_on_exec(s, asio::ip::udp::v4(), ec);
  if (!ec) s.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return {in_error, ec.message()};
  s.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) return {in_error, ec.message()};
  s.send_to(asio::buffer(packet), asio::ip::udp::endpoint(broadcast, 9), 0, ec);
  if (ec) return {in_error, ec.message()};
  s.send_to(asio::buffer(packet), asio::ip::udp::endpoint(broadcast, 7), 0, ec);
  return {};
}

namespace {

// Only the newest watch of a station can report: it compares its own watch
// time with the station's.
boost::asio::awaitable<void> wake_watch_task(ServerHandle server, std::string mac, std::int64_t at,
                                             std::chrono::milliseconds watch, ClientHandle rec) {
  asio::steady_timer t(co_await asio::this_coro::executor, watch);
  co_await t.async_wait(asio::use_awaitable);
  std::string hostname;
  std::string ip;
  {
    auto r = co_await rec->lock();
    if (r->wake_sent_at != at || r->connection) co_return;
    r->wake_failed = true;
    hostname = r->hostname;
    ip = r->ip;
  }
  auto line = log_action(server, "client", "wakeFailed", std::move(hostname), std::move(ip), std::nullopt,
                         std::nullopt, std::nullopt);
  co_await std::move(line);
  co_await client_callback(server, mac);
}

}  // namespace

boost::asio::awaitable<void> watch_wake(ServerHandle server, std::string mac, std::chrono::milliseconds watch) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return;
  auto const at = detail::now_unix();
  {
    auto r = co_await (*rec)->lock();
    r->wake_sent_at = at;
    r->wake_failed = false;
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, wake_watch_task(server, mac, at, watch, *rec), asio::detached);
}

}  // namespace veradazud_server::models::server

