#pragma once
// The command tables of the console area, one per file: the money of a
// console's billed session (part payments, add time, stop with settlement,
// cancel), its running session (pause, equipment, start time, quote) and
// the console records.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// A console's billed session: part payments and their total, the stop with
// its settlement, the cancel.
std::span<dispatch::CommandRow const> console_session_commands();
// A console's running session without money: pause, resume, equipment
// count, start time, the price of added time.
std::span<dispatch::CommandRow const> console_running_commands();
// The console records: the list, counts, types, one console, add, change,
// delete, floor and table label.
std::span<dispatch::CommandRow const> console_record_commands();
// The consoles' statistics within the cashier's report rights.
std::span<dispatch::CommandRow const> console_stats_commands();

}  // namespace VeradAzud::commands
