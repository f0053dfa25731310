#pragma once
// How customers at stations engage with the menu: impressions and clicks of
// announcements and events, and sign-ups to events.

#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/menu_events.hpp"

namespace veradazud_db::client_menu::engagement {

using veradazud_types::Result;

inline constexpr char MENU_EVENT_NOT_FOUND[] = "menuEventNotFound";
inline constexpr char EVENT_FIELD_REQUIRED[] = "eventFieldRequired";

// Each adds 1 to the row's counter and sets its update time; an unknown id
// changes nothing and is no error.
[[nodiscard]] Result<void> increment_announcement_impression(Connection& c, std::string_view id);
[[nodiscard]] Result<void> increment_announcement_click(Connection& c, std::string_view id);
[[nodiscard]] Result<void> increment_event_impression(Connection& c, std::string_view id);
[[nodiscard]] Result<void> increment_event_click(Connection& c, std::string_view id);

// Stores a sign-up of an active event whose required fields all have a
// non-blank value (the full name, phone and email count as the fields
// "full_name", "phone" and "email"); the new submission's id.
[[nodiscard]] Result<std::string> add_event_submission(
    Connection& c, veradazud_types::types::client_menu::NewMenuEventSubmission const& s);

// Every sign-up of every event, newest first, with its event's title. A row
// stored with no answered fields lists its name, phone and email as fields.
[[nodiscard]] Result<std::vector<veradazud_types::types::client_menu::ClientMenuEventSubmission>>
get_event_submissions(Connection& c);

}  // namespace veradazud_db::client_menu::engagement
