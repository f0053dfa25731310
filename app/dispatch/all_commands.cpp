#include <vector>

#include "commands/areas.hpp"
#include "dispatch/table.hpp"

namespace VeradAzud::dispatch {

std::vector<CommandRow> join_tables(std::initializer_list<std::span<CommandRow const>> tables) {
  std::vector<CommandRow> v;
  for (auto table : tables) v.insert(v.end(), table.begin(), table.end());
  return v;
}

// One line per area.
std::span<CommandRow const> all_commands() {
  static std::vector<CommandRow> const ALL = join_tables({
      commands::cafeteria_area(),
      commands::consoles_area(),
      commands::inventory_area(),
      commands::communication_area(),
      commands::console_power_area(),
      commands::maintenance_area(),
      commands::members_area(),
      commands::menu_area(),
      commands::memberships_area(),
      commands::orders_area(),
      commands::remote_area(),
      commands::reports_area(),
      commands::screenshots_area(),
      commands::sessions_area(),
      commands::settings_area(),
      commands::shell_area(),
      commands::staff_area(),
      commands::stations_area(),
      commands::till_area(),
      commands::virtual_print_area()});
  return ALL;
}

}  // namespace VeradAzud::dispatch
