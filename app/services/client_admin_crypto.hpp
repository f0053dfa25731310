#pragma once
// The client administrator password material: the password sealed under the
// station link's connection key (so that stations holding the key can open
// it) and an offline verifier whose salt is bound to the sealed text. The
// client program reproduces both with the same fixed labels.

#include <string>
#include <string_view>

#include "settings/client_crypto.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::client_crypto {

inline constexpr std::string_view ERR_CONNECTION_KEY_REQUIRED = "connection_key_required";
inline constexpr std::string_view ERR_ADMIN_PASSWORD_REQUIRED = "adminPasswordRequired";

// "v2:" and standard Base64 of a random 16-byte salt, a random 12-byte nonce
// and the AES-256-GCM ciphertext with its tag; the key is Argon2id (65536
// KiB, 3 passes, 1 lane) of a fixed 23-byte label, one zero byte and the
// passphrase. A passphrase blank after trimming is "connection_key_required".
[[nodiscard]] veradazud_types::Result<std::string> encrypt_with_passphrase(std::string_view plain,
                                                                           std::string_view passphrase);
[[nodiscard]] veradazud_types::Result<std::string> decrypt_with_passphrase(std::string_view sealed,
                                                                           std::string_view passphrase);
// The Argon2id PHC string (19456 KiB, 2 passes, 1 lane, 32 bytes) of the
// password with the salt SHA-256(fixed 34-byte label, key text)[0..16].
[[nodiscard]] veradazud_types::Result<std::string> hash_admin_password(std::string_view password,
                                                                       std::string_view key_text);

// The three routines as the settings service takes them.
settings::ClientAdminCrypto const& settings_crypto();

}  // namespace VeradAzud::client_crypto
