#pragma once
// The client administrator password material as the settings service takes
// it: the passphrase scheme and the verifier of the shared crypto module
// (veradazud_types/crypto.hpp), where the station side reaches them too.

#include "settings/client_crypto.hpp"

namespace VeradAzud::client_crypto {

settings::ClientAdminCrypto const& settings_crypto();

}  // namespace VeradAzud::client_crypto
