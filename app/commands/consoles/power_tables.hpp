#pragma once
// The console power commands: the live power view, the power links and
// their history, PlayStation discovery and probe, the power command, the
// login passcode and unpairing.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> console_power_commands();
// The PlayStation Network sign-in: its address, its window, a pasted code.
std::span<dispatch::CommandRow const> console_psn_commands();
std::span<dispatch::CommandRow const> console_pairing_commands();

}  // namespace VeradAzud::commands
