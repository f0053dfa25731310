/*
 * Encodes a beacon datagram: magic, version, a length-prefixed id, a port and an HMAC-SHA256 tag.
 */
#include "veradazud_types/network/udp_beacon.hpp"

#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_types::network::udp_beacon {

std::optional<std::vector<std::uint8_t>> encode_beacon(std::span<std::uint8_t const> cafe_id, std::uint16_t port,
                                                       std::span<std::uint8_t const> key) {
  // The id length is sent as one byte, so 255 is the limit.
  if (cafe_id.size() >= 256) return std::nullopt;
  std::vector<std::uint8_t> out;
  // 40 is 6 header bytes, 2 for the port and 32 for the tag.
  out.reserve(40 + cafe_id.size());
  out.insert(out.end(), {'M', 'C', 'B', 'N', VERSION, static_cast<std::uint8_t>(cafe_id.size())});
  out.insert(out.end(), cafe_id.begin(), cafe_id.end());
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  // The tag covers everything written so far, so it must be computed last.
  auto const tag = datagram_crypto::hmac_sha256(key, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace veradazud_types::network::udp_beacon
