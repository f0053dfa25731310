#include "veradazud_db/client_menu/engagement.hpp"

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/json_codec.hpp"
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
  namespace q = veradazud_db::client_menu::queries;
  using veradazud_types::text::trim;
  // The event id is taken exactly as sent: one with a blank around it names
  // no event. A read that fails for any reason refuses the sign-up.
  auto form = c.query_text("SELECT form_fields_json FROM client_menu_events WHERE id = ?1 AND active = 1", s.event_id);
  if (!form || !*form) return {in_error, std::string(MENU_EVENT_NOT_FOUND)};
  auto const fields = q::normalize_event_fields(q::parse_event_fields_json(**form));

  std::map<std::string, std::string> answers;
  for (auto const& f : s.fields) {
    auto key = q::sanitize_field_id(trim(f.field_id));
    std::string value(trim(f.value));
    if (key.empty() || value.empty()) continue;
    answers[std::move(key)] = std::move(value);
  }
  for (auto const& [key, member] : {std::pair{"full_name", &s.full_name}, std::pair{"phone", &s.phone},
                                    std::pair{"email", &s.email}}) {
    if (!*member) continue;
    std::string value(trim(**member));
    if (!value.empty()) answers[key] = std::move(value);
  }
  for (auto const& f : fields)
    if (f.required && !answers.contains(f.id)) return {in_error, std::string(EVENT_FIELD_REQUIRED)};

  // Only answers to the event's own fields are kept, under its labels.
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (auto const& f : fields) {
    auto const it = answers.find(f.id);
    if (it == answers.end()) continue;
    nlohmann::ordered_json one;
    one["field_id"] = f.id;
    one["label"] = f.label;
    one["value"] = it->second;
    kept.push_back(std::move(one));
  }
  auto person = [&](char const* key) -> std::optional<std::string> {
    auto const it = answers.find(key);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  };
  std::string json_text;
  try {
    json_text = kept.dump();
  } catch (nlohmann::json::exception const& e) {
    return {in_error, std::string(e.what())};
  }
  std::string id = veradazud_types::new_uuid_v4();
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_event_submissions (id, event_id, fields_json, full_name, phone, email) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   id, s.event_id, json_text, person("full_name"), person("phone"), person("email")));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

namespace {

std::vector<cm::MenuEventSubmissionField> parse_answers(std::string const& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  auto r = veradazud_types::json_codec::from_json<std::vector<cm::MenuEventSubmissionField>>(j);
  return r ? std::move(*r) : std::vector<cm::MenuEventSubmissionField>{};
}

Result<cm::ClientMenuEventSubmission> map_submission_row(Stmt const& st) {
  detail::RowReader const row(st);
  cm::ClientMenuEventSubmission s;
  std::string fields;
  VZ_READ_INTO(fields, row.text("fields_json"));
  VZ_READ_INTO(s.full_name, row.opt_text("full_name"));
  VZ_READ_INTO(s.phone, row.opt_text("phone"));
  VZ_READ_INTO(s.email, row.opt_text("email"));
  VZ_READ_INTO(s.id, row.text("id"));
  VZ_READ_INTO(s.event_id, row.text("event_id"));
  VZ_READ_INTO(s.event_title, row.text("event_title"));
  VZ_READ_INTO(s.created_at, row.i64("created_at"));
  s.fields = parse_answers(fields);
  // Rows kept without answered fields still show who signed up.
  if (s.fields.empty()) {
    for (auto const& [key, member] : {std::pair{"full_name", &s.full_name}, std::pair{"phone", &s.phone},
                                      std::pair{"email", &s.email}}) {
      if (*member && !veradazud_types::text::trim(**member).empty())
        s.fields.push_back(cm::MenuEventSubmissionField{key, key, **member});
    }
  }
  return s;
}

}  // namespace

Result<std::vector<cm::ClientMenuEventSubmission>> get_event_submissions(Connection& c) {
  auto st = c.prepare(
      "SELECT s.id AS id, s.event_id AS event_id, e.title AS event_title, s.fields_json AS fields_json, "
      "s.full_name AS full_name, s.phone AS phone, s.email AS email, s.created_at AS created_at "
      "FROM client_menu_event_submissions s INNER JOIN client_menu_events e ON e.id = s.event_id "
      "ORDER BY s.created_at DESC");
  if (!st) return {in_error, to_text(st.error())};
  std::vector<cm::ClientMenuEventSubmission> out;
  for (;;) {
    auto more = st->step();
    if (!more) return {in_error, to_text(more.error())};
    if (!*more) break;
    auto one = map_submission_row(*st);
    if (!one) return {in_error, one.error()};
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace veradazud_db::client_menu::engagement
