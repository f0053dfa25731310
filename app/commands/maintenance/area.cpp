// Database upkeep: backups, dumps, jobs and their history.

#include <vector>

#include "commands/areas.hpp"
#include "commands/maintenance/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> maintenance_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      maintenance_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
