#pragma once
// The command tables of this area, one per file: orders: lines, the close at the till, the hand-over, statistics, guest tabs.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Orders and their lines: create, add, change quantity, remove.
std::span<dispatch::CommandRow const> order_commands();
// Orders settled at the hand-over and products put on a running session.
std::span<dispatch::CommandRow const> order_delivery_commands();
// The cafeteria sales statistics of a period.
std::span<dispatch::CommandRow const> order_stats_commands();
// Guest tabs: lists, counts, one tab in full, open, rename, put an order on.
std::span<dispatch::CommandRow const> guest_tab_commands();

}  // namespace VeradAzud::commands
