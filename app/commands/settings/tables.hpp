#pragma once
// The command tables of this area, one per file: settings: the settings file, the settings screen, cashier preferences, pricing groups, folder locations.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Settings service: load, save, money scale, detected region.
std::span<dispatch::CommandRow const> settings_commands();
// Cashier preferences: the signed-in cashier's own look of the window.
std::span<dispatch::CommandRow const> cashier_preference_commands();
// Folder locations: where the folders lie, previews and moves.
std::span<dispatch::CommandRow const> folder_commands();
// Settings screen: external links, fonts, system printers, pricing-plan order.
std::span<dispatch::CommandRow const> settings_desk_commands();
// Pricing groups: added, renamed and deleted in the settings, and a
// station's group.
std::span<dispatch::CommandRow const> pricing_group_commands();

}  // namespace VeradAzud::commands
