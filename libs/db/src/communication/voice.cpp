#include "veradazud_db/communication/voice.hpp"

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::communication::queries {

using veradazud_types::in_error;

Result<VoicePresetRow> voice_preset_from_row(Stmt const& s) {
  auto id = rows::text(s, 0);
  if (!id) return {in_error, id.error()};
  auto name = rows::text(s, 1);
  if (!name) return {in_error, name.error()};
  auto duration = rows::int64(s, 2);
  if (!duration) return {in_error, duration.error()};
  auto created = rows::int64(s, 3);
  if (!created) return {in_error, created.error()};
  return VoicePresetRow{std::move(*id), std::move(*name), *duration, *created};
}

Result<std::optional<VoicePresetRow>> get_voice_preset(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, name, duration_ms, created_at FROM communication_voice_presets "
                                        "WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<VoicePresetRow>{};
  auto row = voice_preset_from_row(st);
  if (!row) return {in_error, row.error()};
  return std::optional<VoicePresetRow>{std::move(*row)};
}

Result<std::vector<VoicePresetRow>> list_voice_presets(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, name, duration_ms, created_at FROM communication_voice_presets "
                                        "ORDER BY created_at, rowid"));
  std::vector<VoicePresetRow> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto row = voice_preset_from_row(st);
    if (!row) return {in_error, row.error()};
    out.push_back(std::move(*row));
  }
  return out;
}

Result<void> insert_voice_preset(Connection& c, std::string_view id, std::string_view name,
                                 std::int64_t duration_ms) {
  auto const trimmed = veradazud_types::text::trim(name);
  if (trimmed.empty()) return {in_error, std::string(VOICE_PRESET_NAME_REQUIRED)};
  VZ_DB_TRY(c.exec("INSERT INTO communication_voice_presets (id, name, duration_ms) VALUES (?1, ?2, ?3)", id, trimmed,
                   duration_ms));
  return {};
}

Result<bool> delete_voice_preset(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM communication_voice_presets WHERE id = ?1", id));
  return c.changes() == 1;
}

Result<bool> settle_voice_offer(Connection& c, std::string_view message_id, std::string_view status,
                                std::optional<std::string_view> failure_code) {
  VZ_DB_TRY(c.exec("UPDATE communication_messages SET delivery_status = ?2, failure_code = ?3 WHERE id = ?1 "
                   "AND message_type = 'voice' AND delivery_status = 'pending'",
                   message_id, status, failure_code));
  return c.changes() == 1;
}

Result<bool> update_voice_receipt(Connection& c, std::string_view message_id, std::string_view status,
                                  std::optional<std::string_view> failure_code, std::int64_t now) {
  VZ_DB_TRY(c.exec("UPDATE communication_messages SET delivery_status = ?2, failure_code = ?3, "
                   "delivered_at = CASE WHEN delivered_at IS NULL AND ?2 IN ('downloaded', 'played') THEN ?4 "
                   "ELSE delivered_at END WHERE id = ?1 AND message_type = 'voice' AND (delivery_status = ?2 "
                   "OR delivery_status IN ('pending', 'offered') "
                   "OR (delivery_status = 'downloaded' AND ?2 IN ('played', 'failed')))",
                   message_id, status, failure_code, now));
  return c.changes() == 1;
}

}  // namespace veradazud_db::communication::queries
