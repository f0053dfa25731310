#pragma once
// Sealing under the installation key with the nonce kept apart from the
// ciphertext, for stores that keep the two in columns of their own:
// AES-256-GCM under the key, a fresh 12-byte nonce, no associated data, the
// 16-byte tag after the ciphertext.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/crypto.hpp"

namespace veradazud_types::crypto {

inline constexpr char INVALID_NONCE[] = "invalid_nonce";

struct DetachedSealed {
  std::vector<std::uint8_t> ciphertext;  // ciphertext and tag
  std::vector<std::uint8_t> nonce;       // 12 bytes
};

[[nodiscard]] Result<DetachedSealed> seal_detached(InstallationKey const& key, std::string_view plain);
// "invalid_nonce" for a nonce of another length, "decrypt_failed" when the
// tag does not match, "utf8: …" for a plaintext that is not UTF-8.
[[nodiscard]] Result<std::string> open_detached(InstallationKey const& key, std::span<std::uint8_t const> ciphertext,
                                                std::span<std::uint8_t const> nonce);

}  // namespace veradazud_types::crypto
