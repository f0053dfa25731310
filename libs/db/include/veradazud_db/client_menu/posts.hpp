#pragma once
// Announcements and events of the client menu.
// New rows go last; names are unique per table (a second one fails with the
// database's uniqueness error). The full menu carries only active rows.
// Every call runs under the caller's database lock; errors are the
// database's text. Ids that name no row change nothing and are no error.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/menu_announcements.hpp"
#include "veradazud_types/types/client_menu/menu_events.hpp"
#include "veradazud_types/types/client_menu/menu_forms.hpp"

namespace veradazud_db::client_menu::queries {

namespace cm = veradazud_types::types::client_menu;

// ---- announcements ----
[[nodiscard]] Result<std::string> add_announcement(Connection& c, cm::NewMenuAnnouncement const& a);
// One statement per given field; a cleared link is stored as NULL.
[[nodiscard]] Result<void> update_announcement(Connection& c, std::string_view id,
                                               cm::UpdateMenuAnnouncement const& a);
[[nodiscard]] Result<void> delete_announcement(Connection& c, std::string_view id);
[[nodiscard]] Result<std::vector<cm::ClientMenuAnnouncement>> get_all_announcements(Connection& c);
[[nodiscard]] Result<std::vector<cm::ClientMenuAnnouncement>> get_active_announcements(Connection& c);
[[nodiscard]] Result<void> reorder_announcements(Connection& c, std::vector<std::string> const& ids);

// ---- events ----
// The form's fields are stored normalised.
[[nodiscard]] Result<std::string> add_event(Connection& c, cm::NewMenuEvent const& e);
[[nodiscard]] Result<void> update_event(Connection& c, std::string_view id, cm::UpdateMenuEvent const& e);
// Its sign-ups go with it.
[[nodiscard]] Result<void> delete_event(Connection& c, std::string_view id);
[[nodiscard]] Result<std::vector<cm::ClientMenuEvent>> get_all_events(Connection& c);
[[nodiscard]] Result<std::vector<cm::ClientMenuEvent>> get_active_events(Connection& c);
[[nodiscard]] Result<void> reorder_events(Connection& c, std::vector<std::string> const& ids);
// Compact JSON of the definitions (keys id, label, required).
[[nodiscard]] Result<std::string> serialize_event_fields_json(std::vector<cm::MenuEventField> const& fields);

}  // namespace veradazud_db::client_menu::queries
