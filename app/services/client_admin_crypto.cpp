#include "services/client_admin_crypto.hpp"

#include "veradazud_types/crypto.hpp"

namespace VeradAzud::client_crypto {

settings::ClientAdminCrypto const& settings_crypto() {
  namespace crypto = veradazud_types::crypto;
  static settings::ClientAdminCrypto const c{crypto::decrypt_with_passphrase, crypto::encrypt_with_passphrase,
                                             crypto::hash_password};
  return c;
}

}  // namespace VeradAzud::client_crypto
