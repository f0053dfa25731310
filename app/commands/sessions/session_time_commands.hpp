#pragma once
// The command table of a running session's time and money without a stop:
// add time, part payments and cancels (session_time.cpp).

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> session_time_commands();

}  // namespace VeradAzud::commands
