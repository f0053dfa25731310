// The client menu: categories, applications, announcements, events,
// pictures and videos, the idle screen, the age gate and restricted programs,
// games from the cloud catalogue, the licence pool, AI suggestions and the
// ban sweep.

#include <vector>

#include "commands/areas.hpp"
#include "commands/menu/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> menu_area() {
  static std::vector<dispatch::CommandRow> const ALL =
      dispatch::join_tables({menu_catalogue_commands(), menu_post_commands(), menu_media_commands(),
                            menu_idle_commands(), menu_path_commands(), menu_age_commands(),
                            menu_game_commands(), menu_pool_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
