#pragma once
// The datagrams of the offline administrator reset on the LAN: a station's
// request ("MCAQ") and presence announcement ("MCAP"), the server's short
// acknowledgement ("MCAA" + status) and the approved acknowledgement that
// carries the station's credentials encrypted to the station's one-time
// X25519 key and, for version-4 requests, signed with the server identity.
//
// Pure functions: no shared state, no I/O besides drawing random bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/network/ed25519.hpp"

namespace veradazud_types::network::admin_reset {

inline constexpr std::size_t MAX_MAC_LEN = 64;
inline constexpr std::size_t MAX_HOSTNAME_LEN = 128;
inline constexpr std::size_t MAX_APP_VERSION_LEN = 32;
inline constexpr std::size_t MIN_REQUEST_LEN = 51;
inline constexpr std::size_t MAX_REQUEST_LEN = 243;
inline constexpr std::size_t MAX_PRESENCE_LEN = 277;
inline constexpr std::size_t ACK_LEN = 18;
inline constexpr std::size_t APPROVED_HEADER_LEN = 62;
inline constexpr std::size_t MAX_CONNECTION_KEY_LEN = 1024;
inline constexpr std::size_t MAX_ADMIN_USERNAME_LEN = 256;
inline constexpr std::size_t MAX_ADMIN_PASSWORD_HASH_LEN = 4096;
inline constexpr std::uint8_t STATUS_APPROVED = 'A';

struct AdminResetRequest {
  std::string mac;
  std::string hostname;
  std::array<std::uint8_t, 32> client_public_key{};
  std::array<std::uint8_t, 12> nonce{};
  std::uint8_t version = 0;

  bool operator==(AdminResetRequest const&) const = default;
};

struct PresenceAnnounce {
  AdminResetRequest request;
  std::string app_version;
  bool has_config = false;
};

enum class AckStatus : std::uint8_t { Queued = 0, Pending = 1, Refused = 2, Rejected = 3 };
std::uint8_t ack_status_byte(AckStatus s);

struct AdminRecoveryPayload {
  std::uint16_t tcp_port = 0;
  std::uint16_t file_port = 0;
  std::string connection_key;
  std::string admin_username;
  std::string admin_password_hash;
};

std::optional<AdminResetRequest> decode_request(std::span<std::uint8_t const> datagram);
std::optional<PresenceAnnounce> decode_presence(std::span<std::uint8_t const> datagram);
std::array<std::uint8_t, ACK_LEN> encode_ack(std::array<std::uint8_t, 12> const& nonce, AckStatus status,
                                             std::uint8_t version);
// SHA-256 over the domain label, the shared secret, the request nonce, the
// station's key and the server's one-time key.
std::array<std::uint8_t, 32> derive_aead_key(std::array<std::uint8_t, 32> const& shared_secret,
                                             std::array<std::uint8_t, 12> const& nonce,
                                             std::array<std::uint8_t, 32> const& client_public_key,
                                             std::array<std::uint8_t, 32> const& server_public_key);
// The serialised plaintext, or nothing when a text exceeds its bound.
std::optional<std::vector<std::uint8_t>> encode_recovery_payload(AdminRecoveryPayload const& p);
std::optional<AdminRecoveryPayload> decode_recovery_payload(std::span<std::uint8_t const> plaintext);
// The approved acknowledgement, or nothing (a text over its bound, a
// low-order station key, the size bound). Signed only for version >= 4 with
// a key given.
std::optional<std::vector<std::uint8_t>> encrypt_approved_ack(AdminResetRequest const& request,
                                                              AdminRecoveryPayload const& payload,
                                                              ed25519::SigningKey const* signing_key);

}  // namespace veradazud_types::network::admin_reset
