#pragma once
// The command tables of this area, one per file: the shell: recovery mode, the dispatcher's own commands, windows, file dialogs.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Application shell: recovery mode, local API.
std::span<dispatch::CommandRow const> shell_commands();
// The dispatcher's own commands: autostart, build and status queries.
std::span<dispatch::CommandRow const> dispatch_commands();
// The server's other windows opened or brought forward; the main window's
// theme.
std::span<dispatch::CommandRow const> window_commands();
// The desktop's file dialogs: paths to open, a path to save to.
std::span<dispatch::CommandRow const> file_dialog_commands();

}  // namespace VeradAzud::commands
