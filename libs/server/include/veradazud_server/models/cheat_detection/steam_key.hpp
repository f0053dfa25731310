#pragma once
// The Steam Web API key as the server keeps it: sealed under the
// installation key in `app_settings` ("steam_web_api_key"), so that neither
// the database file nor a backup of it shows the key. It is never written to
// a log line or to standard error.

#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::cheat_detection {

inline constexpr char STEAM_API_KEY_SETTING[] = "steam_web_api_key";
inline constexpr char INSTALLATION_KEY_UNAVAILABLE[] = "installationKeyUnavailable";

// The key in clear; empty when none is stored or it cannot be opened. A key
// stored in clear by an earlier version is sealed on this read.
std::string read_steam_api_key(veradazud_db::Connection& c);
// Seals and stores the key ("" stores no key). Errors: the database's text,
// or "installationKeyUnavailable" when the installation key is not loaded.
[[nodiscard]] veradazud_types::Result<void> write_steam_api_key(veradazud_db::Connection& c, std::string const& plain);

}  // namespace veradazud_server::models::cheat_detection
