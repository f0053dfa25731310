#pragma once
// The remote-management datagrams a station streams its screen, cursor and
// display layout with, their 8-byte tag and the per-session key the tag is
// computed from. Pure computation over bytes: no I/O, no state.
//
// A datagram is a 28-byte little-endian header, the payload and, when the
// header has FLAG_AUTHENTICATED, the first 8 bytes of HMAC-SHA256 (keyed by
// the session key) over everything before them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace veradazud_remote::udp_packet {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<std::uint8_t const>;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce16 = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t MAGIC = 0x4D434D47;
inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::size_t HEADER_LEN = 28;
inline constexpr std::size_t TAG_LEN = 8;

inline constexpr std::uint8_t KIND_KEYFRAME_CHUNK = 1;
inline constexpr std::uint8_t KIND_FRAME_CHUNK = 2;
inline constexpr std::uint8_t KIND_CURSOR = 3;
inline constexpr std::uint8_t KIND_ACK = 4;
inline constexpr std::uint8_t KIND_CURSOR_SHAPE = 5;
inline constexpr std::uint8_t KIND_DISPLAYS = 6;

inline constexpr std::uint16_t FLAG_HEVC = 0x01;
inline constexpr std::uint16_t FLAG_HEVC_CAPABLE = 0x02;
inline constexpr std::uint16_t FLAG_AUTHENTICATED = 0x04;
inline constexpr std::uint16_t FLAG_KEY_PRESENT = 0x08;
inline constexpr std::uint16_t FLAG_FPS_IN_PLACE = 0x10;

// The fixed labels that keep the two key derivations apart; the station
// program uses the same bytes.
inline constexpr std::string_view PLAIN_SESSION_LABEL = "RMUDP1";     // 6 bytes
inline constexpr std::string_view KEY_AGREEMENT_LABEL = "RMUDPDH01";  // 9 bytes

inline constexpr std::string_view DH_EXTENSION_MAGIC = "RMDH1";
inline constexpr std::size_t DH_EXTENSION_LEN = 37;

struct UdpPacketHeader {
  std::uint32_t magic = MAGIC;
  std::uint8_t version = VERSION;
  std::uint8_t kind = 0;
  std::uint16_t flags = 0;
  std::uint64_t session_id = 0;
  std::uint32_t frame_seq = 0;
  std::uint32_t timestamp_ms = 0;
  std::uint16_t chunk_index = 0;
  std::uint16_t chunk_count = 0;

  bool operator==(UdpPacketHeader const&) const = default;

  // None for fewer than 28 bytes or a kind outside 1..6; magic, version and
  // flags are the receiver's to check.
  static std::optional<UdpPacketHeader> from_bytes(ByteView bytes);
  std::array<std::uint8_t, HEADER_LEN> to_bytes() const;
};

// The datagram less its tag when the tag is right; none for fewer than 36
// bytes or a wrong tag (compared in constant time).
std::optional<ByteView> open_datagram(Key32 const& key, ByteView datagram);
// Header (with FLAG_AUTHENTICATED set), payload and tag: what a station sends.
Bytes seal_datagram(Key32 const& key, UdpPacketHeader header, ByteView payload);
// Header and payload without tag.
Bytes plain_datagram(UdpPacketHeader const& header, ByteView payload);

// The server's acknowledgement of one complete frame: a bare header of kind
// 4, FLAG_KEY_PRESENT when the session holds a key, chunk 0 of 1.
std::array<std::uint8_t, HEADER_LEN> frame_ack(std::uint64_t session_id, std::uint32_t frame_seq,
                                               std::uint32_t timestamp_ms, bool key_present);

// HMAC-SHA256 of a message, keyed by the bytes as given.
Key32 hmac_sig(ByteView key, ByteView message);

// HMAC over label, session id (big-endian) and nonce.
Key32 udp_session_key(ByteView shared_key, std::uint64_t session_id, Nonce16 const& nonce);
// The key-agreement variant; none when the shared secret is all zero.
std::optional<Key32> udp_session_key_dh(ByteView shared_key, std::uint64_t session_id, Nonce16 const& nonce,
                                        Key32 const& own_secret, Key32 const& peer_public);

// An X25519 secret that is wiped when it goes.
class DhSecret {
 public:
  explicit DhSecret(Key32 const& k) : key_(k) {}
  DhSecret(DhSecret const&) = delete;
  DhSecret& operator=(DhSecret const&) = delete;
  DhSecret(DhSecret&& o) noexcept : key_(o.key_) { o.wipe(); }
  DhSecret& operator=(DhSecret&& o) noexcept {
    if (this != &o) {
      key_ = o.key_;
      o.wipe();
    }
    return *this;
  }
  ~DhSecret() { wipe(); }
  Key32 const& bytes() const { return key_; }

 private:
  void wipe();
  Key32 key_;
};

// A fresh secret and "RMDH1" followed by its public key; none only when the
// random source fails.
std::optional<std::pair<DhSecret, std::array<std::uint8_t, DH_EXTENSION_LEN>>> rm_dh_keypair();
// The peer public key when the last 37 bytes are an extension.
std::optional<Key32> parse_rm_dh_extension(ByteView bytes);

struct DisplayEntry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool current = false;
  bool operator==(DisplayEntry const&) const = default;
};
inline constexpr std::size_t MAX_DISPLAYS = 16;
std::optional<std::vector<DisplayEntry>> decode_displays_payload(ByteView payload);

struct CursorShape {
  std::uint64_t shape_id = 0;
  std::uint16_t hot_x = 0;
  std::uint16_t hot_y = 0;
  std::uint16_t display_width = 0;
  ByteView png;  // a view into the datagram
};
inline constexpr std::size_t CURSOR_SHAPE_MIN = 15;
inline constexpr std::size_t CURSOR_SHAPE_MAX = 49'166;
std::optional<CursorShape> decode_cursor_shape_payload(ByteView payload);

struct CursorPosition {
  float x = 0;  // 0..1 of the width
  float y = 0;
  bool visible = false;
  std::uint64_t shape_id = 0;  // 0 when the payload does not carry one
};
// None for fewer than 5 bytes.
std::optional<CursorPosition> decode_cursor_payload(ByteView payload);

}  // namespace veradazud_remote::udp_packet
