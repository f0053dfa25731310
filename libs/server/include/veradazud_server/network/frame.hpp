#pragma once
// Frame bodies of the client link. A plain body is the encoded envelope. An
// authenticated body wraps it:
//
//   0  4  "MCF2"            22  8  sequence, big-endian (1 for the first frame
//   4  1  version 1                in each direction, then one more per frame)
//   5  1  direction          30  n  encoded envelope
//   6 16  connection nonce  30+n 32 HMAC-SHA256 under the connection key over
//                                   everything before it
//
// A connection starts in plain frames for its negotiation and switches to
// authenticated frames for good, either when the server switches it at the
// handshake or when the first valid authenticated frame arrives. There is no
// replay window: a repeated, dropped or reordered frame ends the connection.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_server/network/envelope.hpp"

namespace veradazud_server::network {

inline constexpr std::array<std::uint8_t, 4> FRAME_MAGIC{'M', 'C', 'F', '2'};
inline constexpr std::uint8_t FRAME_VERSION = 1;
inline constexpr std::size_t AUTH_FRAME_OVERHEAD = 62;
inline constexpr std::uint8_t DIRECTION_TO_SERVER = 1;
inline constexpr std::uint8_t DIRECTION_TO_STATION = 2;

// Refusal texts of a received body, returned exactly.
inline constexpr std::string_view ERR_DOWNGRADE = "authenticated frame downgrade rejected";
inline constexpr std::string_view ERR_PLAIN_ONLY_ONCE = "legacy frame accepted only for negotiation";
inline constexpr std::string_view ERR_KEY_UNAVAILABLE = "authenticated frame key unavailable";
inline constexpr std::string_view ERR_TOO_SHORT = "authenticated frame too short";
inline constexpr std::string_view ERR_VERSION = "authenticated frame version unsupported";
inline constexpr std::string_view ERR_DIRECTION = "authenticated frame direction invalid";
inline constexpr std::string_view ERR_SIGNATURE = "authenticated frame signature invalid";
inline constexpr std::string_view ERR_NONCE = "authenticated frame nonce mismatch";
inline constexpr std::string_view ERR_SEQUENCE = "authenticated frame replay or sequence gap";

// Per-connection state of authenticated frames, shared by the connection and
// both of its tasks.
class FrameAuth {
 public:
  // The key is the connection key's bytes exactly as configured (no
  // derivation). The nonce is the 16 bytes of a fresh random UUID v4.
  FrameAuth(std::string key, bool adopt_peer_nonce, bool allow_plain, std::uint8_t own_direction,
            std::uint8_t peer_direction);

  // The server's role: writes direction 2, accepts direction 1, keeps its
  // own nonce.
  static FrameAuth server(std::string key, bool allow_plain) {
    return FrameAuth(std::move(key), false, allow_plain, DIRECTION_TO_STATION, DIRECTION_TO_SERVER);
  }
  // The station's role (the simulated station and tests): writes direction 1
  // and takes the nonce of the server's first authenticated frame.
  static FrameAuth station(std::string key) {
    return FrameAuth(std::move(key), true, true, DIRECTION_TO_SERVER, DIRECTION_TO_STATION);
  }

  FrameAuth(FrameAuth const&) = delete;
  FrameAuth& operator=(FrameAuth const&) = delete;

  bool enabled() const { return enabled_.load(std::memory_order_acquire); }
  void enable() { enabled_.store(true, std::memory_order_release); }
  std::array<std::uint8_t, 16> nonce() const;
  void set_nonce(std::array<std::uint8_t, 16> n);
  std::uint64_t send_seq() const { return send_seq_.load(); }
  std::uint64_t recv_seq() const { return recv_seq_.load(); }
  std::uint64_t plain_count() const { return plain_count_.load(); }
  std::string const& key() const { return key_; }

  // Builds one authenticated body around the encoded envelope, taking the
  // next sequence number.
  Bytes encode(std::span<std::uint8_t const> payload);
  // Same, with the envelope encoded straight into the body (one allocation).
  Bytes encode_envelope_frame(WireEnvelope const& e);

 private:
  friend Result<WireEnvelope> decode_frame(std::span<std::uint8_t const>, FrameAuth*);
  std::string const key_;
  std::atomic<bool> enabled_{false};
  mutable std::mutex nonce_m_;
  std::array<std::uint8_t, 16> nonce_{};
  std::atomic<std::uint64_t> send_seq_{0};
  std::atomic<std::uint64_t> recv_seq_{0};
  std::atomic<std::uint64_t> plain_count_{0};
  std::uint8_t const own_direction_;
  std::uint8_t const peer_direction_;
  bool const adopt_peer_nonce_;
  bool const allow_plain_;
};

// The body to send for one envelope: authenticated when `auth` is present and
// switched on at this moment, plain otherwise.
Bytes encode_frame_body(WireEnvelope const& e, FrameAuth* auth);

// Turns a received body into an envelope, or refuses it with one of the
// texts above (or the envelope decoder's error).
[[nodiscard]] Result<WireEnvelope> decode_frame(std::span<std::uint8_t const> body, FrameAuth* auth);

// HMAC-SHA256 of `data` under `key` (OpenSSL EVP_MAC).
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::span<std::uint8_t const> data);

}  // namespace veradazud_server::network
