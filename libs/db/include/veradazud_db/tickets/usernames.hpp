#pragma once
// Keeping staff usernames apart from the usernames of prepaid tickets, which
// sign in at the same stations.

#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::tickets::queries {

// At least 7 bytes, beginning with "ticket-" in any ASCII letter case.
bool is_reserved_ticket_username(std::string_view name);
// A ticket whose username equals the name without regard to letter case.
[[nodiscard]] veradazud_types::Result<bool> ticket_username_exists(Connection& c, std::string_view name);

}  // namespace veradazud_db::tickets::queries
