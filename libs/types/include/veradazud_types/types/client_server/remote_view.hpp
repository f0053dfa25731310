#pragma once
// Remote viewing of a station's screen: one encoded video frame, and the
// server's offer of a remote-management session.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/remote_management/control.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct H264FrameData {
  std::uint32_t seq = 0;
  bool is_keyframe = false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint64_t timestamp_ms = 0;
  std::vector<std::uint8_t> data;

  bool operator==(H264FrameData const&) const = default;
  friend constexpr std::string_view record_name(H264FrameData const*) { return "H264FrameData"; }
  friend constexpr auto fields(H264FrameData const*) {
    using namespace veradazud_types::record;
    using R = H264FrameData;
    return field_list(field("seq", &R::seq),
                      field("is_keyframe", &R::is_keyframe),
                      field("width", &R::width),
                      field("height", &R::height),
                      field("timestamp_ms", &R::timestamp_ms),
                      field("data", &R::data));
  }
};

// `sig` is the HMAC-SHA256 of the offer's terms under the connection key.
struct RemoteManagementOffer {
  std::uint16_t stream_tcp_port = 0;
  std::uint16_t stream_udp_port = 0;
  std::uint64_t session_id = 0;
  std::uint64_t expires_at = 0;
  std::array<std::uint8_t, 16> nonce{};
  std::vector<std::uint8_t> sig;
  remote_management::RemoteStreamPreset preset;

  bool operator==(RemoteManagementOffer const&) const = default;
  friend constexpr std::string_view record_name(RemoteManagementOffer const*) { return "RemoteManagementOffer"; }
  friend constexpr auto fields(RemoteManagementOffer const*) {
    using namespace veradazud_types::record;
    using R = RemoteManagementOffer;
    return field_list(field("stream_tcp_port", &R::stream_tcp_port),
                      field("stream_udp_port", &R::stream_udp_port),
                      field("session_id", &R::session_id),
                      field("expires_at", &R::expires_at),
                      field("nonce", &R::nonce, DEBUG_SECRET),
                      field("sig", &R::sig, DEBUG_SECRET),
                      field("preset", &R::preset));
  }
};

}  // namespace veradazud_types::types::client_server
