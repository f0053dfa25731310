// The shell: recovery mode, the dispatcher's own commands, windows, file dialogs.

#include <vector>

#include "commands/areas.hpp"
#include "commands/shell/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> shell_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      shell_commands(),
      dispatch_commands(),
      window_commands(),
      file_dialog_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
