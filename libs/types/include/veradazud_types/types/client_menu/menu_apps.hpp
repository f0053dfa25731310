#pragma once
// The catalogue of the client menu: the entries a customer can start and the
// categories that group them.
//
// These records are written as JSON for the management UI and travel to
// client PCs inside the whole-menu record. The client-link form of `MenuApp`
// is positional with no room for omitted fields, and each entry stands inside
// a list: its field list is fixed, and data only the server needs is kept in
// the menu store's own tables, never here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_menu {

using namespace std::string_view_literals;

enum class MenuAppKind : std::uint8_t { Game, Browser, Link, File, App };
constexpr std::string_view record_name(MenuAppKind const*) { return "MenuAppKind"; }
constexpr auto enum_names(MenuAppKind const*) {
  using enum MenuAppKind;
  return std::array{std::pair{Game, "game"sv}, std::pair{Browser, "browser"sv}, std::pair{Link, "link"sv},
                    std::pair{File, "file"sv}, std::pair{App, "app"sv}};
}

// One entry of the menu. Every producer fills all 36 fields.
struct MenuApp {
  std::string id;
  std::string name;
  std::string description;
  std::string exe_path;
  std::string icon;
  std::string category_id;
  std::int32_t sort_order = 0;
  bool pinned = false;
  bool visible = false;
  bool is_launcher = false;
  MenuAppKind app_kind = MenuAppKind::App;
  std::optional<std::string> icon_asset_id;
  std::optional<std::string> icon_asset_mime;
  std::optional<std::string> icon_asset_checksum;
  std::optional<std::string> poster_asset_id;
  std::optional<std::string> poster_asset_mime;
  std::optional<std::string> poster_asset_checksum;
  bool hero_eligible = false;
  std::int32_t hero_priority = 0;
  // "none" for an entry of no store, "steam" for a Steam game.
  std::string store_platform;
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;
  std::optional<std::string> windows_path;
  std::optional<std::string> linux_path;
  std::optional<std::string> macos_path;
  std::optional<std::string> game_license_provider_key;
  std::optional<std::string> cloud_game_id;
  std::vector<std::string> game_genres;
  std::optional<double> game_rating;
  std::optional<std::int32_t> game_release_year;
  std::optional<std::string> game_description;
  std::optional<std::string> cover_asset_id;
  std::optional<std::string> cover_asset_mime;
  std::optional<std::string> cover_asset_checksum;
  std::optional<std::string> metadata_state;

  bool operator==(MenuApp const&) const = default;
};
constexpr std::string_view record_name(MenuApp const*) { return "MenuApp"; }
constexpr auto fields(MenuApp const*) {
  using veradazud_types::record::field;
  using R = MenuApp;
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("description", &R::description),
                    field("exe_path", &R::exe_path),
                    field("icon", &R::icon),
                    field("category_id", &R::category_id),
                    field("sort_order", &R::sort_order),
                    field("pinned", &R::pinned),
                    field("visible", &R::visible),
                    field("is_launcher", &R::is_launcher),
                    field("app_kind", &R::app_kind),
                    field("icon_asset_id", &R::icon_asset_id),
                    field("icon_asset_mime", &R::icon_asset_mime),
                    field("icon_asset_checksum", &R::icon_asset_checksum),
                    field("poster_asset_id", &R::poster_asset_id),
                    field("poster_asset_mime", &R::poster_asset_mime),
                    field("poster_asset_checksum", &R::poster_asset_checksum),
                    field("hero_eligible", &R::hero_eligible),
                    field("hero_priority", &R::hero_priority),
                    field("store_platform", &R::store_platform),
                    field("store_app_id", &R::store_app_id),
                    field("launch_uri", &R::launch_uri),
                    field("store_url", &R::store_url),
                    field("windows_path", &R::windows_path),
                    field("linux_path", &R::linux_path),
                    field("macos_path", &R::macos_path),
                    field("game_license_provider_key", &R::game_license_provider_key),
                    field("cloud_game_id", &R::cloud_game_id),
                    field("game_genres", &R::game_genres),
                    field("game_rating", &R::game_rating),
                    field("game_release_year", &R::game_release_year),
                    field("game_description", &R::game_description),
                    field("cover_asset_id", &R::cover_asset_id),
                    field("cover_asset_mime", &R::cover_asset_mime),
                    field("cover_asset_checksum", &R::cover_asset_checksum),
                    field("metadata_state", &R::metadata_state)};
}

// A category without its entries (management UI only; no client-link form).
struct MenuCategory {
  std::string id;
  std::string name;
  std::string icon;
  std::int32_t sort_order = 0;

  bool operator==(MenuCategory const&) const = default;
};
constexpr std::string_view record_name(MenuCategory const*) { return "MenuCategory"; }
constexpr auto fields(MenuCategory const*) {
  using veradazud_types::record::field;
  using R = MenuCategory;
  return std::tuple{field("id", &R::id), field("name", &R::name), field("icon", &R::icon),
                    field("sort_order", &R::sort_order)};
}

// A category with its entries, in the order the menu shows them.
struct MenuCategoryWithApps {
  std::string id;
  std::string name;
  std::string icon;
  std::int32_t sort_order = 0;
  std::vector<MenuApp> apps;

  bool operator==(MenuCategoryWithApps const&) const = default;
};
constexpr std::string_view record_name(MenuCategoryWithApps const*) { return "MenuCategoryWithApps"; }
constexpr auto fields(MenuCategoryWithApps const*) {
  using veradazud_types::record::field;
  using R = MenuCategoryWithApps;
  return std::tuple{field("id", &R::id), field("name", &R::name), field("icon", &R::icon),
                    field("sort_order", &R::sort_order), field("apps", &R::apps)};
}

}  // namespace veradazud_types::types::client_menu
