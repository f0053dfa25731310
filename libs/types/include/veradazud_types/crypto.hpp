#pragma once
// Sealing short secrets the server must read back later.
//
// Two forms, both AES-256-GCM with a fresh random 96-bit nonce:
// - under a key text (the ticket store's password key material): the 256-bit
//   key is the SHA-256 of the text; the sealed value is standard Base64 of
//   nonce, ciphertext and tag;
// - under the per-installation key (32 raw bytes kept outside the database
//   file): "vzs1:" followed by the same Base64 layout, so that a copy of the
//   database alone opens nothing sealed this way.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace veradazud_types::crypto {

// The refusal of a key text that is empty or only white space.
inline constexpr char CONNECTION_KEY_REQUIRED[] = "connection_key_required";

// The plaintext sealed under the key text, as Base64.
[[nodiscard]] Result<std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text);
// The plaintext of a Base64 sealed value; an error for bad Base64, a value
// too short to hold nonce and tag, or a failed authentication.
[[nodiscard]] Result<std::string> decrypt_with_key(std::string_view sealed_base64, std::string_view key_text);

using InstallationKey = std::array<std::uint8_t, 32>;

// The prefix of a text sealed under the installation key.
inline constexpr std::string_view SEALED_PREFIX = "vzs1:";

[[nodiscard]] Result<std::string> seal_with_installation_key(InstallationKey const& key, std::string_view plain);
// Opens a sealed text; a text without the prefix is refused.
[[nodiscard]] Result<std::string> open_with_installation_key(InstallationKey const& key, std::string_view sealed);
bool is_sealed_with_installation_key(std::string_view text);

// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
// The bytes as lower-case hexadecimal, two characters each.
std::string hex_lower(std::span<std::uint8_t const> bytes);

}  // namespace veradazud_types::crypto
