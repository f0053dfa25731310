#include "veradazud_db/client_menu/apps.hpp"

#include <nlohmann/json.hpp>

#include "client_menu/menu_rows.hpp"
#include "store_rows.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::client_menu::queries {

using veradazud_types::in_error;

namespace {

std::string kind_text(cm::MenuAppKind k) {
  return std::string(veradazud_types::record::enum_to_name(k).value_or("app"));
}

// One column of one application. Column names come from this file only.
class AppColumns {
 public:
  AppColumns(Connection& c, std::string_view id) : c_(c), id_(id) {}

  template <class V>
  Result<void> set(std::string_view column, V const& value) {
    std::string const sql =
        "UPDATE client_menu_apps SET " + std::string(column) + " = ?2, updated_at = datetime('now') WHERE id = ?1";
    VZ_DB_TRY(c_.exec(sql, id_, value));
    return {};
  }
  template <class V>
  Result<void> set_if(std::string_view column, std::optional<V> const& value) {
    if (!value) return {};
    return set(column, *value);
  }
  // A clearable field: its value, or NULL when cleared.
  template <class V>
  Result<void> set_if(std::string_view column, cm::Clearable<V> const& value) {
    if (!value.given()) return {};
    return set(column, value.value());
  }
  // A clearable text stored trimmed, blank as NULL.
  Result<void> set_trimmed_if(std::string_view column, cm::Clearable<std::string> const& value) {
    if (!value.given()) return {};
    return set(column, nullable_text(value.value()));
  }

 private:
  Connection& c_;
  std::string_view id_;
};

}  // namespace

std::optional<std::string> nullable_text(std::optional<std::string> const& v) {
  if (!v) return std::nullopt;
  auto const t = veradazud_types::text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<std::string> serialize_game_genres_json(std::vector<std::string> const& genres) {
  try {
    return Result<std::string>(boost::system::in_place_value, nlohmann::json(genres).dump());
  } catch (nlohmann::json::exception const& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return {in_error, std::string(e.what())};
  }
}

Result<std::string> add_app(Connection& c, cm::NewMenuApp const& a) {
  std::string id = veradazud_types::new_uuid_v4();
  auto const pos = menu_rows::next_position(
      c, "SELECT COALESCE(MAX(sort_order), -1) FROM client_menu_apps WHERE category_id = ?1", a.category_id);
  auto genres = serialize_game_genres_json(a.game_genres);
  if (!genres) return {in_error, genres.error()};
  VZ_DB_TRY(c.exec(
      "INSERT INTO client_menu_apps (id, category_id, name, description, exe_path, icon, sort_order, is_launcher, "
      "app_kind, icon_asset_id, icon_asset_mime, icon_asset_checksum, poster_asset_id, poster_asset_mime, "
      "poster_asset_checksum, hero_eligible, hero_priority, store_platform, store_app_id, launch_uri, store_url, "
      "windows_path, linux_path, macos_path, game_license_provider_key, cloud_game_id, game_genres, game_rating, "
      "game_release_year, game_description, cover_asset_id, cover_asset_mime, cover_asset_checksum, metadata_state) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34)",
      id, a.category_id, a.name, a.description, a.exe_path, a.icon, pos, a.is_launcher ? 1 : 0, kind_text(a.app_kind),
      a.icon_asset_id, a.icon_asset_mime, a.icon_asset_checksum, a.poster_asset_id, a.poster_asset_mime,
      a.poster_asset_checksum, a.hero_eligible ? 1 : 0, a.hero_priority, a.store_platform, a.store_app_id,
      a.launch_uri, a.store_url, a.windows_path, a.linux_path, a.macos_path, a.game_license_provider_key,
      a.cloud_game_id, *genres, a.game_rating, a.game_release_year, a.game_description, a.cover_asset_id,
      a.cover_asset_mime, a.cover_asset_checksum, a.metadata_state));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

Result<void> update_app(Connection& c, std::string_view id, cm::UpdateMenuApp const& a) {
  AppColumns col(c, id);
  VZ_TRY(col.set_if("name", a.name));
  VZ_TRY(col.set_if("description", a.description));
  VZ_TRY(col.set_if("exe_path", a.exe_path));
  VZ_TRY(col.set_if("icon", a.icon));
  VZ_TRY(col.set_if("category_id", a.category_id));
  if (a.is_launcher) VZ_TRY(col.set("is_launcher", *a.is_launcher ? 1 : 0));
  if (a.app_kind) VZ_TRY(col.set("app_kind", kind_text(*a.app_kind)));
  VZ_TRY(col.set_if("icon_asset_id", a.icon_asset_id));
  VZ_TRY(col.set_if("icon_asset_mime", a.icon_asset_mime));
  VZ_TRY(col.set_if("icon_asset_checksum", a.icon_asset_checksum));
  VZ_TRY(col.set_if("poster_asset_id", a.poster_asset_id));
  VZ_TRY(col.set_if("poster_asset_mime", a.poster_asset_mime));
  VZ_TRY(col.set_if("poster_asset_checksum", a.poster_asset_checksum));
  if (a.hero_eligible) VZ_TRY(col.set("hero_eligible", *a.hero_eligible ? 1 : 0));
  VZ_TRY(col.set_if("hero_priority", a.hero_priority));
  VZ_TRY(col.set_if("store_platform", a.store_platform));
  VZ_TRY(col.set_trimmed_if("store_app_id", a.store_app_id));
  VZ_TRY(col.set_trimmed_if("launch_uri", a.launch_uri));
  VZ_TRY(col.set_trimmed_if("store_url", a.store_url));
  VZ_TRY(col.set_trimmed_if("windows_path", a.windows_path));
  VZ_TRY(col.set_trimmed_if("linux_path", a.linux_path));
  VZ_TRY(col.set_trimmed_if("macos_path", a.macos_path));
  VZ_TRY(col.set_trimmed_if("game_license_provider_key", a.game_license_provider_key));
  VZ_TRY(col.set_trimmed_if("cloud_game_id", a.cloud_game_id));
  if (a.game_genres) {
    auto genres = serialize_game_genres_json(*a.game_genres);
    if (!genres) return {in_error, genres.error()};
    VZ_TRY(col.set("game_genres", *genres));
  }
  VZ_TRY(col.set_if("game_rating", a.game_rating));
  VZ_TRY(col.set_if("game_release_year", a.game_release_year));
  VZ_TRY(col.set_trimmed_if("game_description", a.game_description));
  VZ_TRY(col.set_if("cover_asset_id", a.cover_asset_id));
  VZ_TRY(col.set_if("cover_asset_mime", a.cover_asset_mime));
  VZ_TRY(col.set_if("cover_asset_checksum", a.cover_asset_checksum));
  VZ_TRY(col.set_trimmed_if("metadata_state", a.metadata_state));
  return {};
}

Result<void> delete_app(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM client_menu_apps WHERE id = ?1", id));
  if (c.changes() == 0) return {in_error, MENU_APP_NOT_FOUND + std::string(id)};
  return {};
}

Result<std::optional<cm::MenuApp>> get_app_by_id(Connection& c, std::string_view id) {
  auto st = c.prepare_cached(std::string("SELECT ") + menu_rows::APP_COLUMNS +
                             " FROM client_menu_apps WHERE id = ?1 LIMIT 1");
  if (!st) return {in_error, to_text(st.error())};
  st->bind_all(id);
  auto more = st->step();
  if (!more) return {in_error, to_text(more.error())};
  if (!*more) return std::optional<cm::MenuApp>{};
  auto app = menu_rows::app_row(*st);
  if (!app) return {in_error, app.error()};
  return std::optional<cm::MenuApp>{std::move(*app)};
}

Result<std::optional<std::string>> get_app_id_by_cloud_game_id(Connection& c, std::string_view cloud_game_id) {
  VZ_DB_TRY_ASSIGN(id, c.query_text("SELECT id FROM client_menu_apps WHERE cloud_game_id = ?1 LIMIT 1",
                                    cloud_game_id));
  return id;
}

Result<void> reorder_apps(Connection& c, std::string_view category_id, std::vector<std::string> const& ids) {
  std::int32_t i = 0;
  for (auto const& id : ids)
    VZ_DB_TRY(c.exec("UPDATE client_menu_apps SET sort_order = ?2, category_id = ?3, updated_at = datetime('now') "
                     "WHERE id = ?1",
                     id, i++, category_id));
  return {};
}

Result<void> toggle_app_pin(Connection& c, std::string_view id, std::int32_t value) {
  VZ_DB_TRY(c.exec("UPDATE client_menu_apps SET pinned = ?2, updated_at = datetime('now') WHERE id = ?1", id, value));
  return {};
}

Result<void> toggle_app_visibility(Connection& c, std::string_view id, std::int32_t value) {
  VZ_DB_TRY(c.exec("UPDATE client_menu_apps SET visible = ?2, updated_at = datetime('now') WHERE id = ?1", id, value));
  if (c.changes() == 0) return {in_error, MENU_APP_NOT_FOUND + std::string(id)};
  return {};
}

}  // namespace veradazud_db::client_menu::queries
