// Game consoles and table seats: their billed sessions.

#include <vector>

#include "commands/areas.hpp"
#include "commands/consoles/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> consoles_area() {
  static std::vector<dispatch::CommandRow> const ALL =
      dispatch::join_tables({console_record_commands(), console_session_commands(), console_running_commands(), console_stats_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
