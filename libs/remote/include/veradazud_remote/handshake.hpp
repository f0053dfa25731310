#pragma once
// The one exchange on the remote-management TCP port: the station's payload
// that names an offer and proves the connection key, and the server's reply.
//
// Payload (after a 4-byte big-endian length 1..1,048,576): session id (u64
// big-endian), 16-byte client nonce, proof length (u16 big-endian), the
// proof, and optionally the 37-byte "RMDH1" extension when exactly 37 bytes
// follow the proof. Reply: 4-byte big-endian length, status byte (1
// accepted), the reply text, and the server's extension on acceptance with
// key agreement.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_remote/udp_packet.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_remote::handshake {

using udp_packet::Bytes;
using udp_packet::ByteView;
using udp_packet::Key32;
using udp_packet::Nonce16;

inline constexpr std::uint32_t MAX_PAYLOAD_LEN = 1'048'576;
inline constexpr std::size_t MIN_PAYLOAD_LEN = 26;

inline constexpr std::string_view REPLY_OK = "OK";
inline constexpr std::string_view REPLY_NOSESSION = "NOSESSION";
inline constexpr std::string_view REPLY_EXPIRED = "EXPIRED";
inline constexpr std::string_view REPLY_BADPROOF = "BADPROOF";

struct HandshakePayload {
  std::uint64_t session_id = 0;
  Nonce16 client_nonce{};
  Bytes proof;
  std::optional<Key32> peer_public;
};

// The announced length, or "rm invalid handshake len: {N}" for 0 or above
// the cap (nothing of the payload is read then).
veradazud_types::Result<std::uint32_t> check_payload_len(std::array<std::uint8_t, 4> const& len_be);
// "rm payload too small" / "rm invalid proof len".
veradazud_types::Result<HandshakePayload> parse_payload(ByteView payload);

// HMAC keyed by the connection key over session id (big-endian), the offer's
// nonce, the client nonce and the station's MAC text.
Key32 compute_proof(std::string_view connection_key, std::uint64_t session_id, Nonce16 const& offer_nonce,
                    Nonce16 const& client_nonce, std::string_view mac);
// False for a key that is blank once trimmed, a proof other than 32 bytes or
// a wrong one (compared in constant time).
bool verify_rm_proof(std::string_view connection_key, std::uint64_t session_id, Nonce16 const& offer_nonce,
                     std::string_view mac, Nonce16 const& client_nonce, ByteView proof);

// The length-prefixed payload a station sends.
Bytes encode_payload(std::uint64_t session_id, Nonce16 const& client_nonce, ByteView proof, ByteView extension);
// The length-prefixed reply frame.
Bytes encode_reply(bool accepted, std::string_view text, ByteView extension);

struct Reply {
  bool accepted = false;
  std::string text;
  std::optional<Key32> server_public;
};
// Reads a reply body (without its length): status, text, optional extension.
std::optional<Reply> parse_reply(ByteView body);

// The signature of an offer: rm_port, udp_port (u16 big-endian), session id,
// expiry (u64 big-endian), the nonce and the MAC text.
Key32 offer_signature(std::string_view connection_key, std::uint16_t rm_port, std::uint16_t udp_port,
                      std::uint64_t session_id, std::uint64_t expires_at, Nonce16 const& nonce, std::string_view mac);

std::uint32_t clamp_remote_bitrate_kbps(std::uint32_t kbps);

}  // namespace veradazud_remote::handshake
