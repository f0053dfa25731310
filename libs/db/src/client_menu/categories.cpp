#include "veradazud_db/client_menu/categories.hpp"

#include "client_menu/menu_rows.hpp"
#include "store_rows.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::client_menu::queries {

using veradazud_types::in_error;

Result<std::string> add_category(Connection& c, cm::NewMenuCategory const& cat) {
  std::string id = veradazud_types::new_uuid_v4();
  auto const pos = menu_rows::next_position(c, "SELECT COALESCE(MAX(sort_order), -1) FROM client_menu_categories");
  VZ_DB_TRY(c.exec("INSERT INTO client_menu_categories (id, name, icon, sort_order) VALUES (?1, ?2, ?3, ?4)", id,
                   cat.name, cat.icon, pos));
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

Result<void> update_category(Connection& c, std::string_view id, cm::UpdateMenuCategory const& cat) {
  if (cat.name)
    VZ_DB_TRY(c.exec("UPDATE client_menu_categories SET name = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                     *cat.name));
  if (cat.icon)
    VZ_DB_TRY(c.exec("UPDATE client_menu_categories SET icon = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                     *cat.icon));
  return {};
}

Result<void> delete_category(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM client_menu_categories WHERE id = ?1", id));
  return {};
}

Result<std::vector<cm::MenuCategory>> get_all_categories(Connection& c) {
  return menu_rows::read_rows<cm::MenuCategory>(
      c, "SELECT id, name, icon, sort_order FROM client_menu_categories WHERE visible = 1 ORDER BY sort_order ASC",
      menu_rows::category_row);
}

Result<void> reorder_categories(Connection& c, std::vector<std::string> const& ids) {
  std::int32_t i = 0;
  for (auto const& id : ids)
    VZ_DB_TRY(c.exec("UPDATE client_menu_categories SET sort_order = ?2, updated_at = datetime('now') WHERE id = ?1",
                     id, i++));
  return {};
}

}  // namespace veradazud_db::client_menu::queries
