#include "veradazud_types/types/settings/system.hpp"

namespace veradazud_types::types::settings {

std::string default_notification_sound() { return "/notification.mp3"; }

SystemSettings json_missing_defaults(SystemSettings const*) {
  SystemSettings s;
  s.cash_handover_note_on_difference = true;
  s.window_glass = true;
  s.window_glass_transparency = 50;
  s.notification_sound_enabled = true;
  s.notification_sound = default_notification_sound();
  s.auto_update_enabled = true;
  s.cafe_show_occupancy = true;
  return s;
}

}  // namespace veradazud_types::types::settings
