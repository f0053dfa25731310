#pragma once
// The per-installation key: 32 random bytes in the configuration folder
// (file "game_license_master.key", mode 0600), made once and read at every
// start. It seals the secrets the server must read back (AES-256-GCM with a
// fresh 12-byte nonce) and keys the audit chain, so a copy of the database or
// of a backup alone reveals no sealed secret and cannot re-sign the audit log.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/crypto.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::install_key {

using Key = std::array<std::uint8_t, 32>;

inline constexpr char FILE_NAME[] = "game_license_master.key";
// The prefix of a sealed text: "vzs1:" and standard Base64 of nonce,
// ciphertext and tag.
inline constexpr std::string_view SEALED_PREFIX = veradazud_types::crypto::SEALED_PREFIX;

// Error texts of load_or_create: the folder could not be made, the new key
// not written, the existing file not read, or the file is not 32 bytes.
inline constexpr char ERR_MKDIR[] = "mkdir: ";
inline constexpr char ERR_WRITE_KEY[] = "write_key: ";
inline constexpr char ERR_READ_KEY[] = "read_key: ";
inline constexpr char ERR_KEY_FILE_CORRUPT[] = "master_key_file_corrupt";

// Reads the key file of the folder, or creates it (0600) when absent. A file
// of another size is an error: it is never replaced, as that would orphan
// every sealed secret. A new file appears whole or not at all.
[[nodiscard]] veradazud_types::Result<Key> load_or_create(std::filesystem::path const& folder);

// The key loaded at start-up (set once; later calls keep the first).
void set_installation_key(Key const& key);
std::optional<Key> installation_key();

[[nodiscard]] veradazud_types::Result<std::string> seal(Key const& key, std::string_view plain);
// Opens a sealed text; a text without the prefix is refused.
[[nodiscard]] veradazud_types::Result<std::string> open(Key const& key, std::string_view sealed);
bool is_sealed(std::string_view text);

}  // namespace veradazud_types::install_key
