#pragma once
// The datagrams of six-digit pairing and the cloud bundle, with the key
// derivations from the code. A station proves it knows the code without
// sending it ("MCPQ"); the server answers a wrong proof with "MCPN" and a
// right one with "MCPA", the cafe's configuration sealed under a key only
// holders of the code can derive. The same configuration sealed under a
// third key ("MCPC") is what the vendor cloud keeps.
//
// Pure functions; every derive is one Argon2id run over 128 MiB, so callers
// run them on a blocking pool.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veradazud_types::network::pairing {

using Bytes = std::vector<std::uint8_t>;
using Nonce = std::array<std::uint8_t, 12>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::uint8_t VERSION = 2;
inline constexpr std::size_t REQUEST_LEN = 49;
inline constexpr std::size_t NACK_LEN = 17;
inline constexpr std::size_t MAX_RESPONSE_LEN = 2048;

// The labels that keep the uses of one code apart; the station program uses
// the same ones.
inline constexpr std::string_view REQUEST_LABEL = "vz-pair-proof";
inline constexpr std::string_view RESPONSE_LABEL = "vz-pair-reply";
inline constexpr std::string_view CLOUD_LABEL = "vz-pair-cloud-seal1";
inline constexpr std::string_view LOOKUP_LABEL = "vz-pair-cloud-find";

struct PairingPayload {
  std::uint16_t tcp_port = 0;
  std::string connection_key;
  std::string cafe_name;
  std::uint16_t file_port = 0;
  std::uint16_t udp_port = 0;
  std::vector<std::string> hosts;
  std::vector<std::string> mac_addresses;
  std::optional<Key32> server_public_key;

  bool operator==(PairingPayload const&) const = default;
};

// Argon2id (v1.3, 128 MiB, 4 passes, 1 lane) of label, 0, code with `salt`.
Key32 derive(std::span<std::uint8_t const> code, std::string_view label, Nonce const& salt);

std::optional<Nonce> parse_request_nonce(std::span<std::uint8_t const> datagram);
std::optional<Nonce> verify_request(std::span<std::uint8_t const> datagram, std::span<std::uint8_t const> code);
// The station's side: a request for `code` with `nonce`.
Bytes encode_request(std::span<std::uint8_t const> code, Nonce const& nonce);
Bytes encode_nack(Nonce const& nonce);
std::optional<Bytes> encode_payload(PairingPayload const& p);
std::optional<PairingPayload> decode_payload(std::span<std::uint8_t const> bytes);
std::optional<Bytes> encode_response(PairingPayload const& p, std::span<std::uint8_t const> code,
                                     Nonce const& request_nonce, Nonce const& gcm_nonce);
// The station's side: the payload of an "MCPA" answer to its request.
std::optional<PairingPayload> open_response(std::span<std::uint8_t const> datagram,
                                            std::span<std::uint8_t const> code, Nonce const& request_nonce);
std::optional<Bytes> encode_cloud_bundle(PairingPayload const& p, std::span<std::uint8_t const> code,
                                         Nonce const& salt, Nonce const& gcm_nonce);
std::string cloud_lookup_id(std::span<std::uint8_t const> code);

inline std::span<std::uint8_t const> code_bytes(std::string_view code) {
  return {reinterpret_cast<std::uint8_t const*>(code.data()), code.size()};
}

}  // namespace veradazud_types::network::pairing
