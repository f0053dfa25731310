#pragma once
// Starting the program at log-in through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/veradazud-server.desktop, started with no extra
// arguments.

#include <filesystem>

#include "veradazud_types/result.hpp"

namespace VeradAzud::autostart {

inline constexpr char ENTRY_NAME[] = "veradazud-server.desktop";

std::filesystem::path entry_path();
// Writes the entry for the running program. Error: the file system's text.
[[nodiscard]] veradazud_types::Result<void> enable();
// Removes the entry; a missing entry is success.
[[nodiscard]] veradazud_types::Result<void> disable();
// True when the entry exists and is not hidden; false when that cannot be told.
bool is_enabled();

// The Exec value for a program path, quoted and escaped for a desktop entry.
std::string exec_value(std::filesystem::path const& program);

}  // namespace VeradAzud::autostart
