#pragma once
// Prepaid tickets log in with generated usernames; member accounts must keep
// clear of them.

#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::tickets::queries {

using veradazud_types::Result;

// The prefix of generated ticket usernames, compared without regard to ASCII
// letter case.
inline constexpr std::string_view TICKET_USERNAME_PREFIX = "ticket-";

// True when the username begins with the ticket prefix (ASCII letter case
// ignored); no database access.
bool is_reserved_ticket_username(std::string_view username);
// True when a ticket already has this username (letter case ignored,
// surrounding white space trimmed first).
[[nodiscard]] Result<bool> ticket_username_exists(Connection& c, std::string_view username);

}  // namespace veradazud_db::tickets::queries
