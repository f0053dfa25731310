// Orders: lines, the close at the till, the hand-over, statistics, guest tabs.

#include <vector>

#include "commands/areas.hpp"
#include "commands/orders/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> orders_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      order_commands(),
      order_delivery_commands(),
      order_stats_commands(),
      guest_tab_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
