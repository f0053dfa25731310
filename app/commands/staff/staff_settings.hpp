#pragma once
// The Steam Web API key as the server keeps it: sealed under the
// installation key in `app_settings`, so that neither the database file nor
// a backup of it shows the key.

#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::commands {

// The key in clear; empty when none is stored or it cannot be opened. A key
// stored in clear by an earlier version is sealed on this read.
std::string read_steam_api_key(veradazud_db::Connection& c);
// Seals and stores the key ("" stores no key). Errors: the database's text,
// or "installationKeyUnavailable" when the installation key is not loaded.
[[nodiscard]] veradazud_types::Result<void> write_steam_api_key(veradazud_db::Connection& c, std::string const& plain);

}  // namespace VeradAzud::commands
