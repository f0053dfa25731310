#pragma once
// The few primitives the LAN datagram formats (beacon, pairing, administrator
// reset) are built from, as thin calls into OpenSSL. Both ends of each
// exchange use them: the server to seal and sign, a station (and the tests
// that play one) to open and check.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace veradazud_types::network::datagram_crypto {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;

// Bytes from the operating system's generator; false only if it fails.
bool random_bytes(std::span<std::uint8_t> out);

Key32 sha256(std::span<std::uint8_t const> data);
// HMAC-SHA256 with the key as given (RFC 2104 handles long and short keys).
Key32 hmac_sha256(std::span<std::uint8_t const> key, std::span<std::uint8_t const> data);

// AES-256-GCM: ciphertext followed by the 16-byte tag, or nothing.
std::optional<Bytes> aes256gcm_seal(Key32 const& key, Nonce12 const& nonce, std::span<std::uint8_t const> aad,
                                    std::span<std::uint8_t const> plaintext);
// The plaintext when the tag verifies, else nothing.
std::optional<Bytes> aes256gcm_open(Key32 const& key, Nonce12 const& nonce, std::span<std::uint8_t const> aad,
                                    std::span<std::uint8_t const> sealed);

// X25519: the public key of a secret, and the shared secret of a secret with
// a peer's public key (nothing when the library refuses the peer key).
std::optional<Key32> x25519_public(Key32 const& secret);
std::optional<Key32> x25519_shared(Key32 const& secret, Key32 const& peer_public);

// All `n` bytes compared, without stopping at the first difference.
bool equal_constant_time(std::span<std::uint8_t const> a, std::span<std::uint8_t const> b);

inline std::span<std::uint8_t const> bytes_of(std::string_view s) {
  return {reinterpret_cast<std::uint8_t const*>(s.data()), s.size()};
}

}  // namespace veradazud_types::network::datagram_crypto
