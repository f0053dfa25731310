#pragma once
// The banned-machine commands and the station hash they share with the
// station login.

#include <span>
#include <string>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// The list, a ban by hash or by a station's MAC, lifting one.
std::span<dispatch::CommandRow const> hwid_ban_commands();
// The hardware-id hash of a station: SHA-256 of its MAC text as reported,
// unchanged, in 64 lower-case hexadecimal digits.
std::string station_hwid_hash(std::string_view mac);

}  // namespace VeradAzud::commands
