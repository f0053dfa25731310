#pragma once
// The command tables of this area, one per file: billed sessions on stations: start, stop, time, moves, corrections, bulk stop, pause, the start's inputs and orders.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Billed sessions on stations: start and its quote.
std::span<dispatch::CommandRow const> session_commands();
// Beside the sessions: the waiting queue, seat holds, pricing plans and the
// scheduled shutdown of the stations.
std::span<dispatch::CommandRow const> session_area_commands();
// Billed sessions on stations: the stop.
std::span<dispatch::CommandRow const> session_stop_commands();
// A station's session paused, resumed, or its station logged back into it.
std::span<dispatch::CommandRow const> session_pause_commands();
// A running session's start time or rented equipment corrected.
std::span<dispatch::CommandRow const> session_correction_commands();
// A running session moved: two stations swapped, a session moved to another
// station, or its payment moved to another station's bill.
std::span<dispatch::CommandRow const> session_move_commands();
// A remote view of a station ended; the end of a console's unpaid use.
std::span<dispatch::CommandRow const> session_remote_commands();
// The id of a remote-view session as the window sends it: an optional "+"
// and the digits of an unsigned 64-bit number; none when it is anything else.
std::optional<std::uint64_t> parse_remote_session_id(std::string_view text);

}  // namespace VeradAzud::commands
