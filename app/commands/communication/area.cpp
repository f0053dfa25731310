// Communication: chat and voice messages with the stations.

#include <vector>

#include "commands/areas.hpp"
#include "commands/communication/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> communication_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables(
      {chat_commands(), voice_recording_commands(), voice_preset_commands(), voice_sending_commands(),
       voice_preview_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
