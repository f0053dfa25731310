// Virtual printing: the print jobs waiting for a cashier.

#include <vector>

#include "commands/areas.hpp"
#include "commands/virtual_print/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> virtual_print_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({print_queue_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
