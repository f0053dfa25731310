#pragma once
// Voice messages default to on for installations that existed before the
// switch did: the settings load turns the switch on once, and a marker in
// app_settings records that it was done, so that a cashier who later turns
// voice messages off keeps them off.

#include "veradazud_db/connection.hpp"

namespace veradazud_db::communication::queries {

inline constexpr std::string_view VOICE_DEFAULT_MARKER = "communication_voice_default_on_migrated";

// Turns `voice_enabled` on and answers true, unless the marker is set ("1",
// "true", "TRUE") or the switch is already on. Writes nothing; a database
// error changes nothing.
[[nodiscard]] Result<bool, DbError> enable_voice_once(Connection& c, bool& voice_enabled);

// Stores the marker "1".
[[nodiscard]] Result<void, DbError> mark_voice_enabled_once(Connection& c);

}  // namespace veradazud_db::communication::queries
