#include "veradazud_types/types/client_menu/idle_screen.hpp"

namespace veradazud_types::types::client_menu {

// A stored idle screen that lacks `enabled` or `mode` is taken as switched
// off and in media mode; every other key defaults as in the record default.
IdleScreenConfig json_missing_defaults(IdleScreenConfig const*) {
  IdleScreenConfig c;
  c.enabled = false;
  c.mode = IdleScreenMode::Media;
  return c;
}

}  // namespace veradazud_types::types::client_menu
