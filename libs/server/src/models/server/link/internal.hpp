#pragma once
// Shared pieces of the station server's translation units.

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server::detail {

struct EndpointHash {
  std::size_t operator()(network::tcp::endpoint const& e) const noexcept {
    return std::hash<std::string>{}(e.address().to_string()) ^ (std::size_t{e.port()} << 1);
  }
};

// Accepted connections not yet bound to a station, keyed by peer address.
struct PendingConnections {
  struct Entry {
    std::shared_ptr<network::TcpConnection> conn;
    std::chrono::steady_clock::time_point accepted_at;
  };
  std::mutex m;
  std::unordered_map<network::tcp::endpoint, Entry, EndpointHash> map;
  // Connections bound to a station, by peer address: where the answer to a
  // bound station's message goes, found without visiting every station.
  std::unordered_map<network::tcp::endpoint, std::weak_ptr<network::TcpConnection>, EndpointHash> bound;

  void note_bound(network::tcp::endpoint const& a, std::shared_ptr<network::TcpConnection> const& c) {
    std::lock_guard lk(m);
    bound[a] = c;
  }
  std::shared_ptr<network::TcpConnection> find_bound(network::tcp::endpoint const& a) {
    std::lock_guard lk(m);
    auto it = bound.find(a);
    return it == bound.end() ? nullptr : it->second.lock();
  }
  void forget_bound(network::tcp::endpoint const& a) {
    std::lock_guard lk(m);
    bound.erase(a);
  }

  std::shared_ptr<network::TcpConnection> find(network::tcp::endpoint const& a) {
    std::lock_guard lk(m);
    auto it = map.find(a);
    return it == map.end() ? nullptr : it->second.conn;
  }
  std::shared_ptr<network::TcpConnection> take(network::tcp::endpoint const& a) {
    std::lock_guard lk(m);
    auto it = map.find(a);
    if (it == map.end()) return nullptr;
    auto c = std::move(it->second.conn);
    map.erase(it);
    return c;
  }
};
using PendingHandle = std::shared_ptr<PendingConnections>;

// What the handshake and the periodic work copy out of the server object.
struct Wiring {
  ServerTimings timings;
  ServerSettings settings;
  ClientDataHandler handler;
  std::optional<ui_handle::UiHandle> ui;
  std::shared_ptr<AuthLockout> lockout;
};
boost::asio::awaitable<Wiring> wiring(ServerHandle const& h);

// The spelling of `mac` the station registry knows when it differs in letter
// case only; nothing when `mac` is known as spelled or not known at all.
boost::asio::awaitable<std::optional<std::string>> known_mac_spelling(ServerHandle h, std::string mac);
// `decoded`: the message of `ev` when the caller has decoded it already.
boost::asio::awaitable<bool> process_event(ServerHandle h, PendingHandle pending, network::IncomingEvent ev,
                                           std::optional<ClientServerData> decoded = std::nullopt);
boost::asio::awaitable<void> disconnect_client(ServerHandle h, PendingHandle pending, network::tcp::endpoint addr,
                                               std::optional<std::string> mac);
// After `grace`, gives back the ticket a station claimed for a session that
// never got a runtime row; a session that started meanwhile keeps it.
boost::asio::awaitable<void> release_unstarted_ticket_claim(std::shared_ptr<state::AppState> app, std::string mac,
                                                            std::string ticket_id, std::chrono::milliseconds grace);
boost::asio::awaitable<std::shared_ptr<network::TcpConnection>> resolve_response_connection(
    network::tcp::endpoint addr, ServerHandle h, PendingHandle pending);

// The minute tick's idle action.
boost::asio::awaitable<void> enforce_idle_action(ServerHandle h, ServerSettings const& settings);

// The UI handle that events go to: the server's own, else the process-wide one.
ui_handle::UiHandle const* ui_target(std::optional<ui_handle::UiHandle> const& ui);

using network::endpoint_text;
std::int64_t now_unix();
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return veradazud_types::text::equals_ignore_ascii_case(a, b);
}

}  // namespace veradazud_server::models::server::detail
