#pragma once
// The command tables of this area, one per file: the virtual printer's jobs
// waiting for a cashier.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// The jobs waiting for a cashier's approval, and their approval or rejection.
std::span<dispatch::CommandRow const> print_queue_commands();

}  // namespace VeradAzud::commands
