#pragma once
// The prepaid ticket store: the binding of a ticket to the station session
// that uses it and the end of that binding. Functions run on the connection
// the caller holds; a guard that does not hold changes nothing and is no
// error.

#include <cstdint>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::tickets::queries {

using veradazud_types::Result;

// Ends the ticket's binding to the session when it is bound to exactly that
// session; then a still active ticket whose allowance the closed sessions
// have spent (minutes for a minutes ticket, money for an amount ticket)
// becomes 'used'. Returns the rows released, 0 or 1.
[[nodiscard]] Result<std::int64_t> release_session(Connection& c, std::string_view ticket_id,
                                                   std::string_view runtime_session_id);

}  // namespace veradazud_db::tickets::queries
