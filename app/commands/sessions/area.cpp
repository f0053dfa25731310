// Billed sessions on stations: start, stop, time, moves, corrections, bulk stop, pause, the start's inputs and orders.

#include <vector>

#include "commands/areas.hpp"
#include "commands/sessions/session_running_commands.hpp"
#include "commands/sessions/session_time_commands.hpp"
#include "commands/sessions/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> sessions_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      session_commands(),
      session_area_commands(),
      session_stop_commands(),
      session_time_commands(),
      session_refund_commands(),
      session_bulk_stop_commands(),
      session_remote_commands(),
      session_pause_commands(),
      session_correction_commands(),
      session_move_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
