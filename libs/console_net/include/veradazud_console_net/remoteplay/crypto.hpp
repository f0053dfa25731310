#pragma once
// The ciphers and key derivations of a Remote Play client: the protocol
// version a console speaks, the per-message IV and codec of a control
// session, and the transforms of the registration exchange.
//
// The fixed key material of the protocol is not part of the program: the
// deployment supplies it (see `protocol_values.hpp`), and every function
// here takes it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "veradazud_console_net/remoteplay/protocol_values.hpp"

namespace veradazud_console_net::remoteplay::crypto {

using Block16 = std::array<std::uint8_t, 16>;
using Padding = std::array<std::uint8_t, 480>;

// The numeric codes are what the derivations take.
enum class RemotePlayVersion : std::uint8_t { Ps4Rp8 = 0, Ps4Rp9 = 1, Ps4Rp10 = 2, Ps5Rp1 = 3 };

// PS5: Ps5Rp1. PS4: by the system version number (below 7000000 or
// unreadable Rp8, below 8000000 Rp9, else Rp10).
RemotePlayVersion detect(bool ps5, std::optional<std::string_view> system_version);
// The "RP-Version" header text: "8.0", "9.0", "10.0", "1.0".
std::string_view rp_version_text(RemotePlayVersion v);

Block16 generate_iv(ProtocolValues const& values, std::uint8_t version, Block16 const& seed, std::uint64_t counter);

// AES-128-CFB128 of the bytes under `key` from `iv`, no padding.
std::vector<std::uint8_t> aes_cfb(Block16 const& key, Block16 const& iv, std::span<std::uint8_t const> in, bool encrypt);

// The cipher state of one control session; owned by that session.
struct RemotePlayCodec {
  Block16 aes_key{};
  Block16 iv_seed{};
  std::uint64_t encrypt_counter = 0;
  std::uint64_t decrypt_counter = 0;
  std::uint8_t rp_version = 0;
  ProtocolValues const* values = nullptr;  // outlives the codec

  std::vector<std::uint8_t> encrypt(std::span<std::uint8_t const> in);
  std::vector<std::uint8_t> decrypt(std::span<std::uint8_t const> in);
};

void sign_padding(ProtocolValues const& values, std::uint8_t version, bool ps5, Block16 const& nonce, Padding& block);
Block16 registration_seed(ProtocolValues const& values, std::uint8_t version, bool ps5, std::uint32_t pin,
                          Padding const& block);
Block16 generate_auth_seed(ProtocolValues const& values, std::uint8_t version, bool ps5, Block16 const& rp_key,
                           Block16 const& nonce);
Block16 transform_server_nonce(ProtocolValues const& values, std::uint8_t version, bool ps5, Block16 const& nonce);

}  // namespace veradazud_console_net::remoteplay::crypto
