#pragma once
// Load-time migrations: bring a settings document up to the current shape.
// Each does nothing on a document it has already brought up to date, so every
// caller may run them on every document it handles; their effect survives a
// restart only when the caller writes the document.

#include <filesystem>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "settings/client_crypto.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/types/settings/pricing.hpp"

namespace VeradAzud::settings {

using veradazud_types::types::settings::PricingSettings;
using veradazud_types::types::settings::Settings;

inline constexpr std::string_view STANDARD_GROUP_ID = "standard";
inline constexpr std::string_view STANDARD_GROUP_NAME = "Standard";

// The pricing groups begin with the locked group "standard", whose base price
// and the section's agree, and every group carries explicit values for the
// five optional prices (copied from the section where unset).
void ensure_standard_pricing_group(PricingSettings& pricing);

// Turns the older equipment charge rules into equipment items once (items
// already present win) and empties the rules. True when it changed anything.
bool migrate_equipment_rules_to_items(PricingSettings& pricing);

// The same on a document's pricing section.
void ensure_standard_pricing_group(Settings& settings);
bool migrate_equipment_rules_to_items(Settings& settings);

// Derives the offline administrator verifier for client PCs from the sealed
// client administrator password, once: nothing to do (false) when there is
// no sealed password or a verifier exists. The password is opened with the
// connection key, hashed on the blocking pool and dropped; the document is
// changed only on success. Errors: the crypto's texts, or
// "clientAdminCryptoUnavailable" when there is no crypto to do it with.
boost::asio::awaitable<veradazud_types::Result<bool>> migrate_client_admin_verifier(
    Settings& settings, ClientAdminCrypto const* crypto, boost::asio::any_io_executor blocking);

// Whether the settings file on disk has `communication.voice_enabled` set to
// JSON true; anything unreadable, or another value, gives false.
bool settings_file_has_voice_on(std::filesystem::path const& path);

}  // namespace VeradAzud::settings
