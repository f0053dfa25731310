#pragma once
// The keyed LAN beacon: "MCBN", version 1, the cafe id with its length byte,
// the command port (little-endian) and HMAC-SHA256 over all of that under
// the connection key. Stations holding the key tell a genuine server from a
// forged or foreign one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veradazud_types::network::udp_beacon {

inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::uint16_t BEACON_PORT = 45999;

// The datagram (40 + id length bytes), or nothing when the id has 256 bytes
// or more.
std::optional<std::vector<std::uint8_t>> encode_beacon(std::span<std::uint8_t const> cafe_id, std::uint16_t port,
                                                       std::span<std::uint8_t const> key);

}  // namespace veradazud_types::network::udp_beacon
