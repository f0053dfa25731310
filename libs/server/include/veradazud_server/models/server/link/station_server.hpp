#pragma once
// The station server's operations on the shared server handle: the start
// with its event loop, the handshake of station messages, the disconnect,
// the connection probe, the window events, the status snapshots and
// Wake-on-LAN. Include from .cpp files (pulls in Asio and JSON).

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/network/tcp_connection.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;

// The UI command "start_server_socket": "already_running" while an earlier
// start stands; otherwise spawns the start task on `ex` and answers null.
asio::awaitable<Result<nlohmann::json>> start_server_socket(ServerHandle server, asio::any_io_executor ex);
inline constexpr std::string_view UI_COMMAND_START_SERVER_SOCKET = "start_server_socket";

// Binds the command port (retrying without end) and runs the event loop; it
// returns at once when the loop already runs, otherwise only with an error.
asio::awaitable<Result<void>> start(ServerHandle server, asio::any_io_executor ex);

// Ends a running start: the event loop drops every station connection and
// the listener, and `start` returns. Used at exit and by tests.
void stop(ServerHandle const& server);

// Whether the station behind `conn` answers an Ack request within `timeout`.
asio::awaitable<bool> bound_connection_responds_to_probe(std::shared_ptr<network::TcpConnection> conn,
                                                         std::string mac, std::chrono::milliseconds timeout,
                                                         std::string protocol_password);

// Closes the client link of every listed station that is registered and
// connected (they reconnect, e.g. with a new key).
asio::awaitable<void> close_client_connections(ServerHandle server, std::vector<std::string> macs);

// A station said it is closing: its connection is closed 200 ms from now
// (its close notice then runs the disconnect).
void close_after_client_goodbye(asio::any_io_executor ex, std::shared_ptr<network::TcpConnection> conn);

// ---- commands to one station ----
// The label of a command from its debug form: the leading run of ASCII
// letters, digits and "_", at most 64 characters; "?" when there is none.
std::string command_label(std::string_view debug_form);
std::string command_label(Command const& cmd);
// Sends the command to the station registered under `mac` (exact text) and
// waits for its answer. A station that is unknown or not connected is
// answered here with 404 "clientNotConnected"; transport failures are the
// connection's error texts ("client_writer_closed", "client_disconnected",
// "client_response_timeout").
asio::awaitable<Result<ServerResponse>> send_command(ServerHandle server, std::string mac, Command cmd);
// Ends one remote-view session of the station: tells it to stop the session
// ("RemoteMgmtControl" with "StopSession"); whether it was told is not
// reported, a station that is gone has nothing left to stop.
asio::awaitable<void> stop_remote_session(ServerHandle server, std::string mac, std::uint64_t session_id);

// ---- window events ----
// "ui-command": one station notice (hostname, cmd, the causing message or
// null, mac, path or null).
using UIData = client_server::UIData;
using client_server::UICommand;
nlohmann::json ui_data_json(UIData const& d);
// Emits "ui-command" to the window; the carried message goes without its
// protocol password. Returns at once; nothing is emitted without a window.
void callback(std::optional<ui_handle::UiHandle> const& ui, UIData d);
// The same through the server's own UI handle (else the process-wide one).
asio::awaitable<void> server_callback(ServerHandle server, UIData d);
inline constexpr std::string_view EVENT_UI_COMMAND = "ui-command";
inline constexpr std::string_view EVENT_UI_CLIENT_COMMAND = "ui-client-command";
inline constexpr std::string_view EVENT_UI_SERVER_PING = "ui-server-ping";
// "ui-client-command": the station's whole tile, with its pricing group and
// the open-orders total of its session read from the database.
asio::awaitable<void> client_callback(ServerHandle server, std::string mac);

// ---- status snapshots ----
asio::awaitable<std::vector<client::ClientStatus>> client_statuses_shared(ServerHandle server);
asio::awaitable<std::vector<ClientHandle>> get_online_clients_shared(ServerHandle server);

// ---- Wake-on-LAN ----
// Six bytes from exactly twelve hexadecimal digits (other characters dropped).
std::optional<std::array<std::uint8_t, 6>> parse_wol_mac(std::string_view text);
std::array<std::uint8_t, 102> wol_packet(std::array<std::uint8_t, 6> const& mac);
// Sends the magic packet to `broadcast` port 9, then port 7 (the second
// send's result is ignored). The default destination is 255.255.255.255.
[[nodiscard]] Result<void> send_wol_packet_to(std::string_view mac,
                                              asio::ip::address_v4 broadcast = asio::ip::address_v4::broadcast());
inline constexpr auto WAKE_WATCH = std::chrono::seconds(180);
// Arms the wake watch: a station still without a connection after `watch`
// is marked wake_failed and its tile refreshed.
asio::awaitable<void> watch_wake(ServerHandle server, std::string mac,
                                 std::chrono::milliseconds watch = WAKE_WATCH);

}  // namespace veradazud_server::models::server
