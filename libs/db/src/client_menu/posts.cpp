#include "veradazud_db/client_menu/posts.hpp"

#include "client_menu/menu_rows.hpp"
#include "store_rows.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::client_menu::queries {

using veradazud_types::in_error;

namespace {

template <class E>
std::string stored_text(E v) {
  return std::string(veradazud_types::record::enum_to_name(v).value_or(""));
}

// One column of one row of the announcement or event table; table and
// column names come from this file only.
class PostColumns {
 public:
  PostColumns(Connection& c, std::string_view table, std::string_view id) : c_(c), table_(table), id_(id) {}

  template <class V>
  Result<void> set(std::string_view column, V const& value) {
    std::string const sql = "UPDATE " + std::string(table_) + " SET " + std::string(column) +
                            " = ?2, updated_at = datetime('now') WHERE id = ?1";
    VZ_DB_TRY(c_.exec(sql, id_, value));
    return {};
  }
  template <class V>
  Result<void> set_if(std::string_view column, std::optional<V> const& value) {
    if (!value) return {};
    return set(column, *value);
  }
  Result<void> set_link(cm::Clearable<std::string> const& link) {
    if (!link.given()) return {};
    return set("link", link.value());
  }

 private:
  Connection& c_;
  std::string_view table_;
  std::string_view id_;
};

Result<void> reorder(Connection& c, char const* sql, std::vector<std::string> const& ids) {
  std::int32_t i = 0;
  for (auto const& id : ids) VZ_DB_TRY(c.exec(sql, id, i++));
  return {};
}

Result<std::string> normalized_fields_json(std::vector<cm::MenuEventField> const& fields) {
  return serialize_event_fields_json(normalize_event_fields(fields));
}

}  // namespace

Result<std::string> serialize_event_fields_json(std::vector<cm::MenuEventField> const& fields) {
  try {
    return Result<std::string>(boost::system::in_place_value,
                               veradazud_types::json_codec::to_json<veradazud_types::json_codec::OrderedJson>(fields)
                                   .dump());
  } catch (nlohmann::json::exception const& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return {in_error, std::string(e.what())};
  }
}

// ---- announcements ----

Result<std::string> add_announcement(Connection& c, cm::NewMenuAnnouncement const& a) {
  std::string id = veradazud_types::new_uuid_v4();
  auto const pos = menu_rows::next_position(c, "SELECT COALESCE(MAX(sort_order), -1) FROM client_menu_announcements");
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_announcements (id, name, title, text, link, type, category, active, "
                   "sort_order, impression_count, click_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0)",
                   id, a.name, a.title, a.text, a.link, stored_text(a.type), stored_text(a.category),
                   a.active ? 1 : 0, pos));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

Result<void> update_announcement(Connection& c, std::string_view id, cm::UpdateMenuAnnouncement const& a) {
  PostColumns col(c, "client_menu_announcements", id);
  VZ_TRY(col.set_if("name", a.name));
  VZ_TRY(col.set_if("title", a.title));
  VZ_TRY(col.set_if("text", a.text));
  VZ_TRY(col.set_link(a.link));
  if (a.type) VZ_TRY(col.set("type", stored_text(*a.type)));
  if (a.category) VZ_TRY(col.set("category", stored_text(*a.category)));
  if (a.active) VZ_TRY(col.set("active", *a.active ? 1 : 0));
  return {};
}

Result<void> delete_announcement(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM client_menu_announcements WHERE id = ?1", id));
  return {};
}

Result<std::vector<cm::ClientMenuAnnouncement>> get_all_announcements(Connection& c) {
  return menu_rows::read_rows<cm::ClientMenuAnnouncement>(
      c, std::string("SELECT ") + menu_rows::ANNOUNCEMENT_COLUMNS + " FROM client_menu_announcements ORDER BY sort_order ASC",
      menu_rows::announcement_row);
}

Result<std::vector<cm::ClientMenuAnnouncement>> get_active_announcements(Connection& c) {
  return menu_rows::read_rows<cm::ClientMenuAnnouncement>(
      c,
      std::string("SELECT ") + menu_rows::ANNOUNCEMENT_COLUMNS +
          " FROM client_menu_announcements WHERE active = 1 ORDER BY sort_order ASC",
      menu_rows::announcement_row);
}

Result<void> reorder_announcements(Connection& c, std::vector<std::string> const& ids) {
  return reorder(c, "UPDATE client_menu_announcements SET sort_order = ?2, updated_at = datetime('now') WHERE id = ?1",
                 ids);
}

// ---- events ----

Result<std::string> add_event(Connection& c, cm::NewMenuEvent const& e) {
  std::string id = veradazud_types::new_uuid_v4();
  auto fields = normalized_fields_json(e.form_fields);
  if (!fields) return {in_error, fields.error()};
  auto const pos = menu_rows::next_position(c, "SELECT COALESCE(MAX(sort_order), -1) FROM client_menu_events");
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_events (id, name, title, text, link, active, sort_order, "
                   "form_fields_json, impression_count, click_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)",
                   id, e.name, e.title, e.text, e.link, e.active ? 1 : 0, pos, *fields));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

Result<void> update_event(Connection& c, std::string_view id, cm::UpdateMenuEvent const& e) {
  PostColumns col(c, "client_menu_events", id);
  VZ_TRY(col.set_if("name", e.name));
  VZ_TRY(col.set_if("title", e.title));
  VZ_TRY(col.set_if("text", e.text));
  VZ_TRY(col.set_link(e.link));
  if (e.active) VZ_TRY(col.set("active", *e.active ? 1 : 0));
  if (e.form_fields) {
    auto fields = normalized_fields_json(*e.form_fields);
    if (!fields) return {in_error, fields.error()};
    VZ_TRY(col.set("form_fields_json", *fields));
  }
  return {};
}

Result<void> delete_event(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM client_menu_events WHERE id = ?1", id));
  return {};
}

Result<std::vector<cm::ClientMenuEvent>> get_all_events(Connection& c) {
  return menu_rows::read_rows<cm::ClientMenuEvent>(
      c, std::string("SELECT ") + menu_rows::EVENT_COLUMNS + " FROM client_menu_events ORDER BY sort_order ASC",
      menu_rows::event_row);
}

Result<std::vector<cm::ClientMenuEvent>> get_active_events(Connection& c) {
  return menu_rows::read_rows<cm::ClientMenuEvent>(
      c,
      std::string("SELECT ") + menu_rows::EVENT_COLUMNS +
          " FROM client_menu_events WHERE active = 1 ORDER BY sort_order ASC",
      menu_rows::event_row);
}

Result<void> reorder_events(Connection& c, std::vector<std::string> const& ids) {
  return reorder(c, "UPDATE client_menu_events SET sort_order = ?2, updated_at = datetime('now') WHERE id = ?1", ids);
}

}  // namespace veradazud_db::client_menu::queries
