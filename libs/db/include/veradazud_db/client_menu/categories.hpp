#pragma once
// Categories of the client menu. A new category goes last; deleting one
// takes its applications and their side rows with it (cascading keys).
// Every call runs under the caller's database lock; errors are the
// database's text. Ids that name no row change nothing and are no error.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/menu_apps.hpp"
#include "veradazud_types/types/client_menu/menu_forms.hpp"

namespace veradazud_db::client_menu::queries {

namespace cm = veradazud_types::types::client_menu;

// The new category's id.
[[nodiscard]] Result<std::string> add_category(Connection& c, cm::NewMenuCategory const& cat);
// One statement per given field; a failure keeps the fields written before it.
[[nodiscard]] Result<void> update_category(Connection& c, std::string_view id, cm::UpdateMenuCategory const& cat);
[[nodiscard]] Result<void> delete_category(Connection& c, std::string_view id);
// The visible categories in display order.
[[nodiscard]] Result<std::vector<cm::MenuCategory>> get_all_categories(Connection& c);
// Positions 0, 1, 2 ... in list order; categories left out keep theirs.
[[nodiscard]] Result<void> reorder_categories(Connection& c, std::vector<std::string> const& ids);

}  // namespace veradazud_db::client_menu::queries
