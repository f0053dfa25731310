#pragma once
// What the settings service needs of the client-policy crypto: opening and
// sealing the client administrator password with the connection key as
// passphrase, and deriving the offline administrator verifier for client PCs.
// The crypto module supplies these operations; until it does, the
// operations are absent and whatever needs them fails with
// "clientAdminCryptoUnavailable" (nothing is ever stored unsealed).

#include <functional>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace VeradAzud::settings {

inline constexpr std::string_view ERR_CRYPTO_UNAVAILABLE = "clientAdminCryptoUnavailable";

struct ClientAdminCrypto {
  // (sealed text, passphrase) -> plain text
  std::function<veradazud_types::Result<std::string>(std::string_view, std::string_view)> decrypt_with_passphrase;
  // (plain text, passphrase) -> sealed text ("v2:" form)
  std::function<veradazud_types::Result<std::string>(std::string_view, std::string_view)> encrypt_with_passphrase;
  // (password, text the salt derives from) -> verifier; slow, run on the blocking pool
  std::function<veradazud_types::Result<std::string>(std::string_view, std::string_view)> hash_password;

  bool complete() const { return decrypt_with_passphrase && encrypt_with_passphrase && hash_password; }
};

}  // namespace VeradAzud::settings
