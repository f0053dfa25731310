#pragma once
// The catalogue of the client menu as stations receive it, and the idle-screen
// items: the reads that the menu push and a station's own menu request share.
// Every call runs under the caller's database lock; errors are the
// database's text.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

namespace veradazud_db::client_menu::queries {

namespace cm = veradazud_types::types::client_menu;

// The visible categories in display order, each with its visible apps in
// their order; the active announcements and events. The look fields hold
// placeholders that callers replace from the settings.
[[nodiscard]] Result<cm::ClientMenuData> get_full_menu(Connection& c);
// An empty menu with the look at the placeholders that `get_full_menu` gives.
cm::ClientMenuData menu_look_placeholders();

// Every app, all categories, ascending position.
[[nodiscard]] Result<std::vector<cm::MenuApp>> get_all_apps(Connection& c);

// Stored type and category texts, read leniently.
cm::AnnouncementType parse_announcement_type(std::string_view text);
cm::AnnouncementCategory parse_announcement_category(std::string_view text);
// Form-field definitions of an event: bad JSON reads as none.
std::vector<cm::MenuEventField> parse_event_fields_json(std::string_view text);
std::vector<cm::MenuEventField> normalize_event_fields(std::vector<cm::MenuEventField> const& fields);
std::string sanitize_field_id(std::string_view text);

}  // namespace veradazud_db::client_menu::queries

namespace veradazud_db::idle_screen::queries {

// The idle-screen items in their stored order; rows that cannot be read are
// skipped. Only a statement that cannot be prepared is an error.
[[nodiscard]] Result<std::vector<veradazud_types::types::client_menu::IdleScreenItem>> get_all_items(Connection& c);

}  // namespace veradazud_db::idle_screen::queries
