// The cafeteria of table orders: the relay, local orders, bills and cards,
// the cloud's administration routes, the cafeteria settings.

#include <vector>

#include "commands/areas.hpp"
#include "commands/cafeteria/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> cafeteria_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({cafeteria_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
