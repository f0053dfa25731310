#pragma once
// Voice presets (the recording itself is a file named after the preset id,
// kept by the chat service) and the guarded moves of a voice message through
// its delivery states.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::communication::queries {

using veradazud_types::Result;

inline constexpr char VOICE_PRESET_NAME_REQUIRED[] = "communicationVoicePresetNameRequired";

struct VoicePresetRow {
  std::string id;
  std::string name;
  std::int64_t duration_ms = 0;
  std::int64_t created_at = 0;

  bool operator==(VoicePresetRow const&) const = default;
};

[[nodiscard]] Result<std::optional<VoicePresetRow>> get_voice_preset(Connection& c, std::string_view id);
// By created_at, presets of one second in the order they were added.
[[nodiscard]] Result<std::vector<VoicePresetRow>> list_voice_presets(Connection& c);
// The name is stored trimmed; a blank one is refused before the database.
[[nodiscard]] Result<void> insert_voice_preset(Connection& c, std::string_view id, std::string_view name,
                                               std::int64_t duration_ms);
[[nodiscard]] Result<bool> delete_voice_preset(Connection& c, std::string_view id);

// The outcome of the offer, applied only while the voice message is still
// pending (a receipt that overtook it wins).
[[nodiscard]] Result<bool> settle_voice_offer(Connection& c, std::string_view message_id, std::string_view status,
                                              std::optional<std::string_view> failure_code);
// A station's receipt: applied when it repeats the stored status, follows
// "pending" or "offered", or is "played" or "failed" after "downloaded".
// delivered_at is kept from the first download or play.
[[nodiscard]] Result<bool> update_voice_receipt(Connection& c, std::string_view message_id, std::string_view status,
                                                std::optional<std::string_view> failure_code, std::int64_t now);

[[nodiscard]] Result<VoicePresetRow> voice_preset_from_row(Stmt const& s);

}  // namespace veradazud_db::communication::queries
