#pragma once
// The command tables of this area, one per file: stations: directory, client PCs, policies, pairing, health checks, hardware bans, station logins and guest requests.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Pairing new client PCs: wizard state, pairing session, discovered
// stations, the LAN scan and the self-check of the server's ports.
std::span<dispatch::CommandRow const> pairing_commands();
// The station server: starting its listeners, loading the stations and their
// running sessions after start-up.
std::span<dispatch::CommandRow const> station_commands();
// Client directory and floor plan: stations listed, floors, a station's floor.
std::span<dispatch::CommandRow const> directory_commands();
// The client PCs: renamed, deleted, hardware records, closed, woken; the
// tamper and blocked-program views.
std::span<dispatch::CommandRow const> client_pc_commands();
// Many client PCs at once: power, client tasks, security switches, disk
// protection and restriction profiles.
std::span<dispatch::CommandRow const> client_policy_commands();
// Health reports asked of every station that is on.
std::span<dispatch::CommandRow const> health_check_commands();
// Guests waiting at stations: the pending guest login requests and their
// rejection.
std::span<dispatch::CommandRow const> station_guest_request_commands();

}  // namespace VeradAzud::commands
