#pragma once
// The station server object: created once at start-up and shared behind an
// asynchronous mutex. It holds the station registry, the copies of the
// network settings that the running listeners use, the restart signal and
// the flags of the start. Its listeners start only on the interface's request
// ("start_server_socket").
//
// A holder locks it for one read or update and releases it before any wait on
// the network, the database or another task.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/pushes/scheduled_shutdown.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/cashier.hpp"
#include "veradazud_types/types/settings/client_settings.hpp"
#include "veradazud_types/types/settings/health_check.hpp"
#include "veradazud_types/types/settings/network.hpp"

namespace veradazud_types::types::settings {
struct Settings;
}

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
template <class T>
struct ExclusiveHoldEnd;
class Watch;
}  // namespace veradazud_server::sync

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_pricing {
struct PricingSettingsView;
}

namespace veradazud_server::models {
class WorkerClock;
}

namespace veradazud_server::models::server {

class Server;
class AuthLockout;
struct SideListenerHandlers;
struct TamperEventState;
using ClientHandle = std::shared_ptr<sync::AsyncMutex<client::Client>>;
using ServerHandle = std::shared_ptr<sync::AsyncMutex<Server>>;

// Time constants of the station server, injectable for tests.
struct ServerTimings {
  // A connection silent this long is stale (reaped, taken over without probe).
  std::chrono::milliseconds stale_after{31000};
  // How long a probe of a bound connection may take.
  std::chrono::milliseconds probe_timeout{3000};
  // Pauses between bind attempts of the command port.
  std::chrono::milliseconds bind_retry_short{300};
  std::chrono::milliseconds bind_retry_long{3000};
  std::chrono::milliseconds second_tick{1000};
  std::chrono::milliseconds minute_tick{60000};
  // A connection that has not been bound to a station this long after its
  // acceptance is closed.
  std::chrono::milliseconds first_frame_deadline{30000};
  // How long a command to one station waits for its reply.
  std::chrono::milliseconds reply_timeout{10000};
  // How long a station that went away with a ticket claimed for a session
  // that never started has to come back before the claim is given back.
  std::chrono::milliseconds ticket_claim_grace{60000};
};

// The most accepted connections that may wait for their first admitted
// message at once; further ones are closed at acceptance. Well above the
// burst of a whole large cafe reconnecting at once.
inline constexpr std::size_t MAX_PENDING_CONNECTIONS = 8192;

// What the server reads of the live settings.
struct ServerSettings {
  veradazud_types::types::settings::NetworkSettings network;
  std::string cafe_name;
  veradazud_types::types::settings::ClientSettings client_settings;
  veradazud_types::types::settings::HealthCheckSettings health_check;
  // Display fields of the pricing section.
  std::string currency;
  std::uint8_t fraction_digits = 0;
  bool print_pricing_enabled = false;
  bool usb_copy_pricing_enabled = false;
  // The communication section's message display time, normalised.
  std::uint8_t message_display_seconds = 10;
};
// The copy of the sections above out of a settings document.
ServerSettings server_settings_of(veradazud_types::types::settings::Settings const& doc);

// Handles one admitted station message (server, the message, the peer's IP
// text) and gives the answer, or the error text that becomes a failure answer.
using ClientDataHandler =
    std::function<boost::asio::awaitable<Result<ServerResponse>>(ServerHandle, ClientServerData const&, std::string)>;

class Server {
 public:
  using Shared = ServerHandle;
  // A new station server object; no listener is started. Cannot fail.
  static Shared new_shared();
  Server();
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;

  // ---- station registry (caller holds the server lock) ----
  std::optional<ClientHandle> get_client(std::string const& mac) const;
  bool add_client(std::string const& mac, ClientHandle record);
  std::optional<ClientHandle> remove_client(std::string const& mac);
  std::vector<std::pair<std::string, ClientHandle>> client_list() const;
  bool legacy_client_connected(std::string const& mac);
  bool legacy_client_disconnected(std::string const& mac);

  // Compares the document with the copies in force; sends the restart signal
  // when a port, the key or the frame requirement changed. Answers whether
  // the connection key changed.
  bool update_settings(ServerSettings const& s);

  // The cashier signed in at the manager program (the record stored at
  // sign-in, its password absent), or none. Read and replaced under the
  // station server lock.
  std::optional<veradazud_types::types::general::Cashier> get_cashier() const { return cashier_; }
  void replace_cashier(std::optional<veradazud_types::types::general::Cashier> cashier) { cashier_ = std::move(cashier); }

  // ---- fields ----
  std::unordered_map<std::string, ClientHandle> clients;
  std::unordered_set<std::string> legacy_clients;
  std::shared_ptr<sync::Watch> restart_signal;
  std::string connection_key;
  bool require_authenticated_frames = false;
  std::shared_ptr<state::AppState> app_state;
  std::uint64_t minute_tick_count = 0;
  std::string identity;
  std::uint64_t restart_generation = 0;
  std::uint16_t tcp_port = 0;
  std::uint16_t udp_port = 0;
  std::uint16_t file_port = 0;
  // Recent and not yet written tamper events of the stations (own lock).
  std::shared_ptr<sync::AsyncMutex<TamperEventState>> tamper_events;
  bool network_loop_running = false;
  bool socket_start_requested = false;
  // The pending scheduled shutdown; the one-second tick fires and empties it.
  std::optional<ScheduledShutdownInfo> scheduled_shutdown;

  // ---- wiring (set before start) ----
  ServerTimings timings;
  // The live settings as the server reads them.
  std::function<ServerSettings()> settings;
  // The dispatcher of admitted station messages.
  ClientDataHandler handler;
  // The wrong-key lockout table; the process-wide one when unset.
  std::shared_ptr<AuthLockout> lockout;
  // Where window events go; the process-wide UI handle when unset.
  std::optional<ui_handle::UiHandle> ui;
  // The host part of the listen address ("0.0.0.0"; tests bind loopback).
  std::string listen_host = "0.0.0.0";
  // The port the command listener bound last (tests bind port 0).
  std::uint16_t bound_port = 0;
  // What serves the file link and remote management. The file and
  // remote-management listeners start with every bind of the command port
  // once this is set.
  std::shared_ptr<SideListenerHandlers const> side_listener_handlers;
  // The pricing sections of the live settings, copied for one session
  // operation; the built-in defaults when unset.
  std::function<std::shared_ptr<session_pricing::PricingSettingsView const>()> pricing_settings;
  // Where Wake-on-LAN packets go (an IPv4 address text; tests use loopback).
  std::string wol_destination = "255.255.255.255";
  // What the background workers started with the listeners sleep on; the
  // steady clock when unset (tests set a manual one).
  std::shared_ptr<WorkerClock> worker_clock;

 private:
  std::optional<veradazud_types::types::general::Cashier> cashier_;
};

// Unix seconds of the server's start, stamped again when it becomes fully
// serving (both milestones below reached).
extern std::atomic<std::uint64_t> SERVER_STARTED_AT;
extern std::atomic<std::uint8_t> SERVING_MILESTONES;
void mark_sessions_loaded_at(std::uint64_t unix_secs);
void mark_command_listener_bound_at(std::uint64_t unix_secs);

// The built-in default of the server's protocol password, sent in the
// identity block of every request (the setting network.server_protocol_password).
inline constexpr std::string_view DEFAULT_SERVER_PROTOCOL_PASSWORD = "qorbluven";

}  // namespace veradazud_server::models::server

namespace veradazud_server::sync {
// Every exclusive hold of the server ends by renewing the copy of its wiring
// that the busy paths read without the lock (see station_view.hpp).
template <>
struct ExclusiveHoldEnd<models::server::Server> {
  static constexpr bool enabled = true;
  static void run(models::server::Server& s) noexcept;
};
}  // namespace veradazud_server::sync
