#include "veradazud_types/types/settings/client_settings.hpp"

namespace veradazud_types::types::settings {

ClientSettings json_missing_defaults(ClientSettings const*) {
  ClientSettings c;
  c.allow_open_ended_login_requests = true;
  c.auto_name_prefix = default_client_name_prefix();
  c.desktop_dock_width = 420;
  c.desktop_dock_resizable = true;
  c.persistent_qr_enabled = true;
  c.client_locale = default_client_locale();
  c.tray_session_window_enabled = true;
  c.disable_startup_delay = true;
  return c;
}

}  // namespace veradazud_types::types::settings
