#pragma once
// The window's side of a remote view: the signed offer that invites a
// station to stream its screen, and the control messages of a running
// session with the recording commands the server carries out itself.
// Include from .cpp files (Asio).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/remote_view.hpp"
#include "veradazud_types/types/remote_management/control.hpp"
#include "veradazud_types/types/settings/remote_management.hpp"

namespace veradazud_server::models::remote_management {

using veradazud_types::types::client_server::RemoteManagementOffer;
using veradazud_types::types::client_server::ServerResponse;
using veradazud_types::types::remote_management::RemoteControlMessage;
using veradazud_types::types::remote_management::RemoteQuality;
using veradazud_types::types::remote_management::RemoteStreamPreset;

inline constexpr std::uint64_t OFFER_LIFETIME_SECS = 120;

// The stream every new session starts with: the section's mode and switches,
// always 480p at 1500 kbit/s, max_fps held to 1..60.
RemoteStreamPreset start_preset(veradazud_types::types::settings::RemoteManagementSettings const& s);

// An offer with fresh random session id and nonce, valid until `now` + 120 s
// (saturating), signed with the key exactly as stored.
RemoteManagementOffer make_offer(std::string_view connection_key, std::uint16_t rm_port, std::uint16_t udp_port,
                                 std::string_view mac, std::uint64_t now, RemoteStreamPreset preset);

struct OfferSent {
  ServerResponse reply;
  std::uint64_t session_id = 0;
};

// Offers a session to a connected station: the offer is kept as pending (it
// stays when the send fails) and sent as `RemoteManagement`; answers the
// station's reply, whatever its code. Errors: "connection_key_required",
// "Client not found", or the round trip's error.
boost::asio::awaitable<veradazud_types::Result<OfferSent>> start_remote_management(server::ServerHandle server,
                                                                                  std::string mac);

// The value stored and sent for the stream-setting messages: SetMaxFps to
// 1..60, SetBitrateKbps to 350..40000; every other message unchanged.
RemoteControlMessage normalize_control(RemoteControlMessage msg);

// The recorder of the sessions' frames: the MP4 recorder of the recordings
// folder unless a test installs another; an empty entry falls back to the
// MP4 recorder's. A recorder that fails to start is reported, never failing
// the command.
struct SessionRecorder {
  std::function<veradazud_types::Result<void>(std::uint64_t session_id, std::string const& mac)> start;
  std::function<veradazud_types::Result<void>(std::uint64_t session_id)> stop;
  std::function<bool(std::uint64_t session_id)> is_recording;
};
void install_session_recorder(SessionRecorder recorder);

// One control message of a session from the window. Stream settings are
// written into the session record (normalised) and sent; StopSession ends
// the session at the server before it is sent; StartRecording and
// StopRecording are done here and never sent (a started recording asks the
// station for a key frame in a task of its own). A message for a session the
// server does not hold goes to `mac`; for a known one to the session's
// station. Answers the station's reply, or a reply with status Ok for the
// recording messages; errors are the round trip's.
boost::asio::awaitable<veradazud_types::Result<ServerResponse>> send_remote_control(server::ServerHandle server,
                                                                                   std::string mac,
                                                                                   std::uint64_t session_id,
                                                                                   RemoteControlMessage msg);

}  // namespace veradazud_server::models::remote_management
