// Console power: the live power view, discovery, wake and standby, passcodes.

#include <vector>

#include "commands/areas.hpp"
#include "commands/consoles/power_tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> console_power_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables(
      {console_power_commands(), console_pairing_commands(), console_psn_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
