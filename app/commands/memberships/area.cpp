// Memberships: balance actions, views, loyalty, campaigns, subscriptions and their plans.

#include <vector>

#include "commands/areas.hpp"
#include "commands/memberships/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> memberships_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      membership_action_commands(),
      subscription_sale_commands(),
      subscription_view_commands(),
      membership_view_commands(),
      subscription_plan_commands(),
      loyalty_commands(),
      campaign_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
