#pragma once
// Row readers of the client menu tables, shared by the store's modules.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

namespace veradazud_db::client_menu::menu_rows {

namespace cm = veradazud_types::types::client_menu;
using veradazud_types::in_error;

// The 36 columns of `client_menu_apps` that make a `MenuApp`.
inline constexpr char APP_COLUMNS[] =
    "id, name, description, exe_path, icon, category_id, sort_order, pinned, visible, is_launcher, app_kind, "
    "icon_asset_id, icon_asset_mime, icon_asset_checksum, poster_asset_id, poster_asset_mime, poster_asset_checksum, "
    "hero_eligible, hero_priority, store_platform, store_app_id, launch_uri, store_url, windows_path, linux_path, "
    "macos_path, game_license_provider_key, cloud_game_id, game_genres, game_rating, game_release_year, "
    "game_description, cover_asset_id, cover_asset_mime, cover_asset_checksum, metadata_state";
inline constexpr char ANNOUNCEMENT_COLUMNS[] =
    "id, name, title, text, link, type, category, active, sort_order, impression_count, click_count";
inline constexpr char EVENT_COLUMNS[] =
    "id, name, title, text, link, active, sort_order, form_fields_json, impression_count, click_count";

Result<cm::MenuApp> app_row(Stmt const& s);
Result<cm::MenuCategory> category_row(Stmt const& s);
Result<cm::ClientMenuAnnouncement> announcement_row(Stmt const& s);
Result<cm::ClientMenuEvent> event_row(Stmt const& s);

// Every row of the query, each read by `map`; the first row that cannot be
// read fails the list.
template <class T, class Map>
Result<std::vector<T>> read_rows(Connection& c, std::string_view sql, Map map) {
  auto st = c.prepare_cached(sql);
  if (!st) return {in_error, st.error().message};
  std::vector<T> out;
  for (;;) {
    auto more = st->step();
    if (!more) return {in_error, more.error().message};
    if (!*more) break;
    auto v = map(*st);
    if (!v) return {in_error, v.error()};
    out.push_back(std::move(*v));
  }
  return out;
}

// The next position of a table or group: one past the largest, 0 when empty
// or when the query fails.
template <class... A>
std::int32_t next_position(Connection& c, std::string_view sql, A const&... a) {
  auto v = c.query_int64(sql, a...);
  if (!v || !*v) return 0;
  auto const next = **v + 1;
  return next < 0 || next > 0x7FFFFFFF ? 0 : static_cast<std::int32_t>(next);
}

}  // namespace veradazud_db::client_menu::menu_rows
