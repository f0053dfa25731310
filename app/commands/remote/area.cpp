// Remote management: the remote view of a station, what the window does on
// the station, and the remote clipboard.

#include <vector>

#include "commands/areas.hpp"
#include "commands/remote/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> remote_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({remote_view_commands(), station_file_commands(), station_app_commands(),
                                                                                 remote_clipboard_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
