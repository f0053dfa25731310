// Staff: sign-in, accounts, roles, cards, logs, reconnect requests, security settings.

#include <vector>

#include "commands/areas.hpp"
#include "commands/staff/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> staff_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      staff_commands(),
      staff_account_commands(),
      staff_role_commands(),
      staff_log_commands(),
      staff_card_commands(),
      staff_reconnect_commands(),
      staff_settings_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
