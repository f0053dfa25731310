#pragma once
// The master key of the game-account pool and of the other secrets the
// server must read back: the installation key (one file,
// "game_license_master.key", one process-wide slot shared with every other
// reader of that key), and sealing with it as a (ciphertext, nonce) pair.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::game_license::master_key {

inline constexpr char NOT_INITIALIZED[] = "master_key_not_initialized";
inline constexpr char FILE_CORRUPT[] = "master_key_file_corrupt";
inline constexpr char INVALID_NONCE[] = "invalid_nonce";
inline constexpr char DECRYPT_FAILED[] = "decrypt_failed";

// Where the configuration folder is, or why it is unknown.
using ConfigDirResolver = std::function<veradazud_types::Result<std::filesystem::path>()>;

struct Sealed {
  std::vector<std::uint8_t> ciphertext;  // ciphertext and 16-byte tag
  std::vector<std::uint8_t> nonce;       // 12 bytes
};

// Loads the key file of the configuration folder, or creates it (32 random
// bytes, 0600); does nothing once a key is loaded. A file of another size
// is refused with "master_key_file_corrupt" and left untouched.
[[nodiscard]] veradazud_types::Result<void> init(ConfigDirResolver const& config_dir);
// The configuration folder of the running program: the install default
// root of its data folders (an error before they are set up).
ConfigDirResolver installed_config_dir();

[[nodiscard]] veradazud_types::Result<Sealed> encrypt(std::string_view plaintext);
[[nodiscard]] veradazud_types::Result<std::string> decrypt(std::span<std::uint8_t const> ciphertext,
                                                           std::span<std::uint8_t const> nonce);

}  // namespace veradazud_server::models::game_license::master_key
