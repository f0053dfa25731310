#pragma once
// The window's commands on a station's login side: lifting a login lock,
// switching a station into administrator login.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> station_login_commands();

}  // namespace VeradAzud::commands
