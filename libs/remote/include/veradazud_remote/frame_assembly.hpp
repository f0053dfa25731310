#pragma once
// Video frames of a remote view put back together from their datagram
// chunks, in bounded memory, with a per-session chunk loss rate over 2 s
// windows and a queue-delay estimate; and the completed frame with its JSON
// frame header, its binary packet form and its window-event form.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veradazud_types/types/remote_mode.hpp"

namespace veradazud_remote::frame_assembly {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Bytes = std::vector<std::uint8_t>;
using veradazud_types::types::remote_management::RemoteMode;
using veradazud_types::types::remote_management::RemoteQuality;

inline constexpr std::uint16_t MAX_CHUNKS = 1024;
inline constexpr std::size_t MAX_CHUNK_PAYLOAD = 1400;
inline constexpr std::size_t MAX_PARTIAL_FRAMES = 256;
inline constexpr std::chrono::seconds PARTIAL_FRAME_TIMEOUT{2};
inline constexpr std::chrono::seconds LOSS_WINDOW{2};
inline constexpr std::chrono::seconds REJECT_LOG_INTERVAL{5};

// The receiver's per-session counters (saturating).
struct SessionTelemetry {
  std::uint64_t frames = 0, idr_frames = 0, idr_bytes = 0, idr_max_bytes = 0, idr_max_chunks = 0, delta_frames = 0,
                delta_bytes = 0, incomplete_frames = 0, queue_dropped_frames = 0;
};

struct PartialFrame {
  std::vector<std::optional<Bytes>> chunks;
  Instant created;
  std::uint32_t timestamp_ms = 0;
  std::uint16_t chunk_count = 0;
  std::uint16_t received = 0;
};

struct LossWindowState {
  Instant window_start;
  std::uint64_t received_chunks = 0;
  std::uint64_t lost_chunks = 0;
  float drop_rate_pct = 0.0f;
};

class FrameAssembler {
 public:
  // The frame's bytes when this chunk completes it.
  std::optional<Bytes> push(std::uint64_t session_id, std::uint32_t frame_seq, std::uint32_t timestamp_ms,
                            std::uint16_t chunk_index, std::uint16_t chunk_count, std::span<std::uint8_t const> payload,
                            Instant now = Clock::now());
  // Gives up partial frames older than 2 s (counting them as incomplete in
  // the telemetry) and rolls every loss window.
  void cleanup_into(std::unordered_map<std::uint64_t, SessionTelemetry>& telemetry, Instant now = Clock::now());
  float drop_rate_pct(std::uint64_t session_id, Instant now = Clock::now());

  void record_loss(std::uint64_t session_id, std::uint64_t received, std::uint64_t lost, Instant now);
  void log_rejected_packet(std::uint64_t session_id, char const* reason, Instant now);

  std::size_t partial_frames() const { return partial_.size(); }
  // How many invalid chunks the last throttled warning reported (tests).
  std::uint64_t last_reported_rejects() const { return last_reported_rejects_; }
  std::uint64_t reject_warnings() const { return reject_warnings_; }

 private:
  static void roll(LossWindowState& w, Instant now);
  std::map<std::pair<std::uint64_t, std::uint32_t>, PartialFrame> partial_;
  std::unordered_map<std::uint64_t, LossWindowState> loss_;
  std::uint64_t rejected_in_window_ = 0;
  std::optional<Instant> last_reject_log_;
  std::uint64_t last_reported_rejects_ = 0;
  std::uint64_t reject_warnings_ = 0;
};

// The queue delay of frames: the clock difference above the smallest one of
// the last 10 to 20 s, 0..60,000 ms.
struct DelayTracker {
  std::optional<std::int64_t> current_min;
  std::optional<std::int64_t> previous_min;
  std::optional<Instant> window_start;
  std::uint32_t observe(std::uint32_t sender_ms, std::uint32_t local_ms, Instant now);
};

// Unix milliseconds modulo 2^32 (0 before 1970).
std::uint32_t now_millis_u32();
std::uint32_t millis_u32_of(std::chrono::system_clock::time_point t);
// Unix seconds (0 before 1970).
std::uint64_t now_epoch();

struct AssembledFrame {
  std::string mac;
  Bytes data;
  std::uint64_t session_id = 0;
  std::uint32_t seq = 0;
  std::uint32_t timestamp_ms = 0;
  std::uint32_t bitrate_kbps = 0;
  float packet_drop_rate_pct = 0.0f;
  std::uint32_t queue_delay_ms = 0;
  std::uint16_t max_fps = 0;
  bool auto_quality = false, auto_bitrate = false, is_keyframe = false, hevc = false, hevc_capable = false,
       fps_in_place = false, after_gap = false;
  RemoteMode mode = RemoteMode::ViewOnly;
  RemoteQuality quality = RemoteQuality::Auto;

  // The compact JSON frame header (17 keys in their fixed order).
  std::string meta_json() const;
  // The header's keys followed by "h264_base64": the window event.
  std::string event_json() const;
  // u32 0 (the subscriber's number, set by the delivery), u32 header length,
  // the header and the frame bytes; little-endian.
  Bytes to_packet() const;
};

// Standard Base64 with padding.
std::string base64(std::span<std::uint8_t const> bytes);

}  // namespace veradazud_remote::frame_assembly
