// Stations: directory, client PCs, policies, pairing, health checks, hardware bans, station logins and guest requests.

#include <vector>

#include "commands/areas.hpp"
#include "commands/stations/hwid_bans.hpp"
#include "commands/stations/station_login_commands.hpp"
#include "commands/stations/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> stations_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      station_commands(),
      health_check_commands(),
      directory_commands(),
      client_pc_commands(),
      client_policy_commands(),
      pairing_commands(),
      station_guest_request_commands(),
      hwid_ban_commands(),
      station_login_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
