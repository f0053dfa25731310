#pragma once
// The tables of the remote-management area.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// The remote view: start, stop, control messages and recording, the window,
// the frame channel and its acknowledgements.
std::span<dispatch::CommandRow const> remote_view_commands();

// A station's files: listing, sizes, deletion, and files sent to it.
std::span<dispatch::CommandRow const> station_file_commands();
// A station's shell and applications: the remote shell, the application
// lists and their termination.
std::span<dispatch::CommandRow const> station_app_commands();
// The remote clipboard: pushing the server PC's clipboard, uploads of files
// to the station, fetching a station's offered files, cancelling.
std::span<dispatch::CommandRow const> remote_clipboard_commands();

}  // namespace VeradAzud::commands
