#include "veradazud_types/types/client_menu/appearance.hpp"

namespace veradazud_types::types::client_menu {

// A layout object that leaves keys out shows everything: the switches on, an
// eight-second carousel and the four side-menu sections. (The record built
// from nothing, used before anything was configured, shows nothing extra.)
OnlineLayoutConfig json_missing_defaults(OnlineLayoutConfig const*) {
  OnlineLayoutConfig c;
  c.hero_enabled = true;
  c.hero_carousel_enabled = true;
  c.hero_carousel_interval_sec = 8;
  c.hero_animation_enabled = true;
  c.show_all_rail = true;
  c.show_pinned_apps_section = true;
  c.side_menu_order = default_side_menu_order();
  c.show_logout_button = true;
  return c;
}

}  // namespace veradazud_types::types::client_menu
