// Settings: the settings file, the settings screen, cashier preferences, pricing groups, folder locations.

#include <vector>

#include "commands/areas.hpp"
#include "commands/settings/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> settings_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      settings_commands(),
      pricing_group_commands(),
      cashier_preference_commands(),
      folder_commands(),
      settings_desk_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
