#pragma once
// Applications of the client menu: add, change field by field, delete,
// reorder within (and into) a category, pin, show or hide, look up. A new
// application goes last in its category. Every call runs under the caller's
// database lock; errors are the database's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/menu_apps.hpp"
#include "veradazud_types/types/client_menu/menu_forms.hpp"

namespace veradazud_db::client_menu::queries {

namespace cm = veradazud_types::types::client_menu;

// "menu app not found: " and the id.
inline constexpr char MENU_APP_NOT_FOUND[] = "menu app not found: ";

// The new application's id; texts are stored as given.
[[nodiscard]] Result<std::string> add_app(Connection& c, cm::NewMenuApp const& app);
// One statement per given field, in the form's order; a cleared field is
// stored as NULL. Store ids, launch and store addresses, paths, the licence
// provider, the cloud id, the description and the metadata state are
// trimmed, a blank one stored as NULL. A failure keeps the fields written
// before it; an id of no row changes nothing.
[[nodiscard]] Result<void> update_app(Connection& c, std::string_view id, cm::UpdateMenuApp const& app);
// "menu app not found: <id>" when no row went.
[[nodiscard]] Result<void> delete_app(Connection& c, std::string_view id);
[[nodiscard]] Result<std::optional<cm::MenuApp>> get_app_by_id(Connection& c, std::string_view id);
[[nodiscard]] Result<std::optional<std::string>> get_app_id_by_cloud_game_id(Connection& c,
                                                                             std::string_view cloud_game_id);
// Positions 0, 1, 2 ... in list order, each listed application moved into
// the category.
[[nodiscard]] Result<void> reorder_apps(Connection& c, std::string_view category_id,
                                        std::vector<std::string> const& ids);
// Stores the given value (1 or 0); an id of no row changes nothing.
[[nodiscard]] Result<void> toggle_app_pin(Connection& c, std::string_view id, std::int32_t value);
// Stores the given value (1 or 0); "menu app not found: <id>" when no row changed.
[[nodiscard]] Result<void> toggle_app_visibility(Connection& c, std::string_view id, std::int32_t value);

// The value an optional text is stored as: trimmed, and nothing when blank.
std::optional<std::string> nullable_text(std::optional<std::string> const& v);
// The genres as compact JSON text.
[[nodiscard]] Result<std::string> serialize_game_genres_json(std::vector<std::string> const& genres);

}  // namespace veradazud_db::client_menu::queries
