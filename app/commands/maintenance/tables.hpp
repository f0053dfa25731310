#pragma once
// The command tables of this area, one per file: database upkeep: backups, dumps, jobs and their history.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Database upkeep: backups, dumps, the job history, upkeep jobs and health.
std::span<dispatch::CommandRow const> maintenance_commands();

}  // namespace VeradAzud::commands
