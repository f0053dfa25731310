#pragma once
// The command tables of running sessions added beside the time commands:
// the reduce-time refund quote (session_refunds.cpp) and the bulk stop
// (session_bulk_stop.cpp).

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> session_refund_commands();
std::span<dispatch::CommandRow const> session_bulk_stop_commands();

}  // namespace VeradAzud::commands
