#include "veradazud_db/client_menu/engagement.hpp"

#include <nlohmann/json.hpp>

#include "store_rows.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::client_menu::engagement {

using veradazud_types::in_error;
namespace cm = veradazud_types::types::client_menu;

namespace {
// Table and column names come from this file only, never from input.
Result<void> bump(Connection& c, char const* sql, std::string_view id) {
  VZ_DB_TRY(c.exec(sql, id));
  return {};
}
}  // namespace

Result<void> increment_announcement_impression(Connection& c, std::string_view id) {
  return bump(c, "UPDATE client_menu_announcements SET impression_count = impression_count + 1, "
                 "updated_at = datetime('now') WHERE id = ?1", id);
}
Result<void> increment_announcement_click(Connection& c, std::string_view id) {
  return bump(c, "UPDATE client_menu_announcements SET click_count = click_count + 1, "
                 "updated_at = datetime('now') WHERE id = ?1", id);
}
Result<void> increment_event_impression(Connection& c, std::string_view id) {
  return bump(c, "UPDATE client_menu_events SET impression_count = impression_count + 1, "
                 "updated_at = datetime('now') WHERE id = ?1", id);
}
Result<void> increment_event_click(Connection& c, std::string_view id) {
  return bump(c, "UPDATE client_menu_events SET click_count = click_count + 1, "
                 "updated_at = datetime('now') WHERE id = ?1", id);
}

Result<std::string> add_event_submission(Connection& c, cm::NewMenuEventSubmission const& s) {
  namespace tx = veradazud_types::text;
  VZ_DB_TRY_ASSIGN(form, c.query_text("SELECT form_fields_json FROM client_menu_events WHERE id = ?1 AND active = 1",
                                      s.event_id));
  if (!form) return {in_error, std::string(MENU_EVENT_NOT_FOUND)};
  auto const fields = veradazud_db::client_menu::queries::normalize_event_fields(
      veradazud_db::client_menu::queries::parse_event_fields_json(*form));
  auto value_of = [&](std::string const& id) -> std::string {
    if (id == "full_name") return s.full_name.value_or("");
    if (id == "phone") return s.phone.value_or("");
    if (id == "email") return s.email.value_or("");
    for (auto const& f : s.fields)
      if (f.field_id == id) return f.value;
    return {};
  };
  for (auto const& f : fields)
    if (f.required && tx::trim(value_of(f.id)).empty()) return {in_error, std::string(EVENT_FIELD_REQUIRED)};
  nlohmann::json given = nlohmann::json::array();
  for (auto const& f : s.fields) given.push_back({{"field_id", f.field_id}, {"label", f.label}, {"value", f.value}});
  std::string id = veradazud_types::new_uuid_v4();
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_event_submissions (id, event_id, fields_json, full_name, phone, email) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   id, s.event_id, given.dump(), s.full_name, s.phone, s.email));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

}  // namespace veradazud_db::client_menu::engagement
