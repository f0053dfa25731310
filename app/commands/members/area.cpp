// Members: accounts, cards, files and photos, history, profile, walk-in signups.

#include <vector>

#include "commands/areas.hpp"
#include "commands/members/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> members_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      member_commands(),
      member_history_commands(),
      member_card_commands(),
      member_file_commands(),
      member_photo_commands(),
      member_profile_commands(),
      walkin_signup_request_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
