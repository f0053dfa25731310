#pragma once
// The command tables of the areas (one file per area in app/commands/).

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Application shell: recovery mode, local API.
std::span<dispatch::CommandRow const> shell_commands();
// The dispatcher's own commands: autostart, build and status queries.
std::span<dispatch::CommandRow const> dispatch_commands();
// Settings service: load, save, money scale, detected region.
std::span<dispatch::CommandRow const> settings_commands();

}  // namespace VeradAzud::commands
