#pragma once
// Sealing short secrets the server must read back later, and the client
// administrator's offline verifier.
//
// Three sealed forms, all AES-256-GCM without associated data under a fresh
// random 96-bit nonce, written as nonce, ciphertext and tag:
// - key-sealed text (`encrypt_with_key`): standard Base64 of those bytes; the
//   key is SHA-256 of a fixed 23-byte label and the key text;
// - passphrase-sealed text (`encrypt_with_passphrase`): "v2:" and Base64 of a
//   random 16-byte salt followed by those bytes; the key is Argon2id (64 MiB,
//   3 passes, 1 lane) of another fixed 23-byte label, a zero byte and the
//   passphrase;
// - under the per-installation key (32 raw bytes kept outside the database
//   file): "vzs1:" and Base64 of those bytes, so that a copy of the database
//   alone opens nothing sealed this way.
//
// The stations open the first two forms with the same labels and parameters
// (the game accounts lent to them, the client administrator password), so
// every byte of them is shared with the client program.
//
// Errors are plain texts: "connection_key_required" (blank key text or
// passphrase, tested first), "invalid base64 char", "data too short",
// "decrypt_failed" (wrong key or damaged text), and "utf8: ", "kdf: ",
// "encrypt: " followed by the underlying error.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::crypto {

inline constexpr char CONNECTION_KEY_REQUIRED[] = "connection_key_required";
inline constexpr char INVALID_BASE64_CHAR[] = "invalid base64 char";
inline constexpr char DATA_TOO_SHORT[] = "data too short";
inline constexpr char DECRYPT_FAILED[] = "decrypt_failed";
inline constexpr char ADMIN_PASSWORD_REQUIRED[] = "adminPasswordRequired";

// ---- key-sealed text ----
[[nodiscard]] Result<std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text);
[[nodiscard]] Result<std::string> decrypt_with_key(std::string_view sealed_base64, std::string_view key_text);
// Opens a key-sealed text made before the key took its label (the key then
// was SHA-256 of the key text alone). Only for stored values of that time,
// which their owner seals anew with `encrypt_with_key` once opened.
[[nodiscard]] Result<std::string> decrypt_with_unlabelled_key(std::string_view sealed_base64,
                                                              std::string_view key_text);

// ---- passphrase-sealed text ----
[[nodiscard]] Result<std::string> encrypt_with_passphrase(std::string_view plaintext, std::string_view passphrase);
// Opens a passphrase-sealed text, or a key-sealed one with the passphrase as
// the key text (any text not starting with "v2:").
[[nodiscard]] Result<std::string> decrypt_with_passphrase(std::string_view sealed, std::string_view passphrase);

// ---- the client administrator's offline verifier ----
// The Argon2id PHC string (19456 KiB, 2 passes, 1 lane, 32 bytes; 97
// characters) of the password, salted with the first 16 bytes of SHA-256 of
// a fixed 34-byte label and the salt source (the passphrase-sealed
// password): the same sealed text gives the same verifier. An empty password
// is "adminPasswordRequired"; nothing is trimmed.
[[nodiscard]] Result<std::string> hash_password(std::string_view password, std::string_view salt_source);
// A fixed 35-byte label, then the user name, the verifier and the MAC address
// (trimmed, ASCII lower case, "-" written ":"), each as its u32
// little-endian byte length and its bytes.
std::vector<std::uint8_t> offline_signing_message(std::string_view user_name, std::string_view verifier,
                                                  std::string_view mac);
// The Ed25519 signature of that message as 128 lower-case hex digits.
std::string sign_offline_verifier(network::ed25519::SigningKey const& key, std::string_view user_name,
                                  std::string_view verifier, std::string_view mac);

// ---- the installation key ----
using InstallationKey = std::array<std::uint8_t, 32>;

// The prefix of a text sealed under the installation key.
inline constexpr std::string_view SEALED_PREFIX = "vzs1:";

[[nodiscard]] Result<std::string> seal_with_installation_key(InstallationKey const& key, std::string_view plain);
// Opens a sealed text; a text without the prefix is refused.
[[nodiscard]] Result<std::string> open_with_installation_key(InstallationKey const& key, std::string_view sealed);
bool is_sealed_with_installation_key(std::string_view text);

// ---- helpers ----
// Lower-case hexadecimal SHA-256 of the bytes (64 characters).
std::string sha256_hex(std::string_view bytes);
// The bytes as lower-case hexadecimal, two characters each.
std::string hex_lower(std::span<std::uint8_t const> bytes);

}  // namespace veradazud_types::crypto
