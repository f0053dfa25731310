#pragma once
// The command tables of this area, one per file: the client menu's catalogue,
// its announcements and events, its pictures and videos, the idle screen,
// its pictures' paths.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Categories and applications of the client menu, the whole menu as a
// station gets it, and the push to every connected station.
std::span<dispatch::CommandRow const> menu_catalogue_commands();
// Announcements and events of the client menu and the sign-ups stations
// sent for events.
std::span<dispatch::CommandRow const> menu_post_commands();
// Menu pictures from files and web addresses, background pictures and
// videos, link suggestions and favicons.
std::span<dispatch::CommandRow const> menu_media_commands();
// The idle screen's playlist.
std::span<dispatch::CommandRow const> menu_idle_commands();
// Where a stored menu picture lies, and which executable an age block of an
// application targets.
std::span<dispatch::CommandRow const> menu_path_commands();
// The age gate's switches and ratings, and the blocked and exempt programs
// of the restriction profiles.
std::span<dispatch::CommandRow const> menu_age_commands();
// The cloud games catalogue, games added from it and their metadata.
std::span<dispatch::CommandRow const> menu_game_commands();
// The software licence pool, the AI assistant's daily suggestions and the
// Steam ban sweep.
std::span<dispatch::CommandRow const> menu_pool_commands();

}  // namespace VeradAzud::commands
