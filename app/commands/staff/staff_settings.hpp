#pragma once
// The security page's commands keep the Steam Web API key through the
// station server's cheat detection (veradazud_server/models/cheat_detection/
// steam_key.hpp), which the ban sweep reads too.

#include "veradazud_server/models/cheat_detection/steam_key.hpp"
