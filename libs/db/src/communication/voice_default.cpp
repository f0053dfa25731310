#include "veradazud_db/communication/voice_default.hpp"

#include "veradazud_db/app_settings.hpp"

namespace veradazud_db::communication::queries {

Result<bool, DbError> enable_voice_once(Connection& c, bool& voice_enabled) {
  auto marker = app_settings::get_bool(c, VOICE_DEFAULT_MARKER);
  if (!marker) return marker.error();
  if (*marker || voice_enabled) return false;
  voice_enabled = true;
  return true;
}

Result<void, DbError> mark_voice_enabled_once(Connection& c) { return app_settings::set(c, VOICE_DEFAULT_MARKER, "1"); }

}  // namespace veradazud_db::communication::queries
