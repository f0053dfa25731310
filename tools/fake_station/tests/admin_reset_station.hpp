#pragma once
// The station's side of the offline administrator reset, for tests: the
// request datagram a station sends ("MCAQ") and the opening of an approved
// answer with the station's one-time secret.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/network/admin_reset.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace admin_reset_station {

using Bytes = std::vector<std::uint8_t>;
namespace ar = veradazud_types::network::admin_reset;
namespace dc = veradazud_types::network::datagram_crypto;

// A request of `version` with the nonce 1..12 (or all `nonce_fill` when not
// 0) and the station's public key `pub`.
inline Bytes request_bytes(std::uint8_t version, std::string const& mac, std::string const& host,
                           dc::Key32 const& pub = dc::Key32{9}, std::uint8_t nonce_fill = 0) {
  Bytes d{'M', 'C', 'A', 'Q', version};
  for (int i = 0; i < 12; ++i) d.push_back(nonce_fill ? nonce_fill : static_cast<std::uint8_t>(i + 1));
  d.insert(d.end(), pub.begin(), pub.end());
  d.push_back(static_cast<std::uint8_t>(mac.size()));
  d.insert(d.end(), mac.begin(), mac.end());
  d.push_back(static_cast<std::uint8_t>(host.size()));
  d.insert(d.end(), host.begin(), host.end());
  return d;
}

// What a station does with an approved answer: X25519 with its secret, the
// same key derivation, AES-256-GCM with the 62-byte header as associated data.
inline std::optional<ar::AdminRecoveryPayload> station_open(Bytes const& ack, dc::Key32 const& station_secret,
                                                            ar::AdminResetRequest const& req, bool signed_answer) {
  std::size_t const sig = signed_answer ? 64 : 0;
  if (ack.size() < 62 + 16 + sig) return std::nullopt;
  dc::Key32 server_pub{};
  std::copy_n(ack.begin() + 18, 32, server_pub.begin());
  dc::Nonce12 gcm{};
  std::copy_n(ack.begin() + 50, 12, gcm.begin());
  auto shared = dc::x25519_shared(station_secret, server_pub);
  if (!shared) return std::nullopt;
  auto key = ar::derive_aead_key(*shared, req.nonce, req.client_public_key, server_pub);
  auto const span = std::span(ack);
  auto plain = dc::aes256gcm_open(key, gcm, span.first(62), span.subspan(62, ack.size() - 62 - sig));
  if (!plain) return std::nullopt;
  return ar::decode_recovery_payload(*plain);
}

}  // namespace admin_reset_station
