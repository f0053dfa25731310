#pragma once
// The remote sessions of the station server: the pending offers a station
// may answer on the remote-management port, and the open sessions whose
// datagrams the receiver accepts. Each registry sits behind its own
// asynchronous lock; a task takes one lock at a time and never holds one
// across a network wait.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/remote_management/control.hpp"

namespace veradazud_server::models::remote_management {

using veradazud_types::types::remote_management::RemoteMode;
using veradazud_types::types::remote_management::RemoteQuality;
using veradazud_types::types::remote_management::RemoteStreamPreset;

// One offer made to a station: it names the station and the nonce the
// station's proof is bound to, and expires 120 s after it was made.
struct RmOfferState {
  std::string mac;
  std::array<std::uint8_t, 16> nonce{};
  std::uint64_t expires_at = 0;  // Unix seconds
  RemoteStreamPreset preset;
};

struct PeerAddress {
  std::string ip;
  std::uint16_t port = 0;
  bool operator==(PeerAddress const&) const = default;
};

struct ActiveRemoteSession {
  std::string mac;
  std::optional<PeerAddress> peer;
  std::uint64_t session_id = 0;
  std::uint64_t started_at = 0;
  std::uint64_t last_packet_at = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint16_t max_fps = 1;
  bool auto_quality = false;
  bool auto_bitrate = false;
  bool show_cursor = false;
  bool cursor_highlight = false;
  std::optional<std::array<std::uint8_t, 32>> udp_key;
  bool authenticated = false;
  RemoteMode mode = RemoteMode::ViewOnly;
  RemoteQuality quality = RemoteQuality::Auto;

  // Stream values from the preset (bitrate clamped to 350..40000, a max_fps
  // of 0 read as 1), no key, no peer, stamped now.
  static ActiveRemoteSession from_offer(std::uint64_t session_id, std::string mac, RemoteStreamPreset const& preset);
};

using OfferMap = std::unordered_map<std::uint64_t, RmOfferState>;
using SessionMap = std::unordered_map<std::uint64_t, ActiveRemoteSession>;

struct RmRegistries {
  std::shared_ptr<sync::AsyncMutex<OfferMap>> offers;
  std::shared_ptr<sync::AsyncMutex<SessionMap>> sessions;
};

// The registries of this station server (made empty on first use).
RmRegistries rm_registries(server::ServerHandle const& server);

// Records an offer under its session id (the offering command, and tests
// that play it).
boost::asio::awaitable<void> add_rm_offer(server::ServerHandle server, std::uint64_t session_id, RmOfferState offer);
// Copies of the current registries (for the window's commands and tests).
boost::asio::awaitable<std::optional<RmOfferState>> find_rm_offer(server::ServerHandle server, std::uint64_t session_id);
boost::asio::awaitable<std::optional<ActiveRemoteSession>> find_rm_session(server::ServerHandle server,
                                                                         std::uint64_t session_id);

// Ends every offer and session of one station: the station is told to stop
// each session (failures ignored), then the sessions are removed and their
// recordings finished.
boost::asio::awaitable<void> stop_remote_sessions_for_mac(server::ServerHandle server, std::string mac);
// Forgets one session, any offer under its id and its recording, without
// telling the station (the window's stop has told it already).
boost::asio::awaitable<void> forget_remote_session(server::ServerHandle server, std::uint64_t session_id);
// The station's link is gone: its sessions are removed and their
// recordings finished.
boost::asio::awaitable<void> forget_station_sessions(server::ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::remote_management
