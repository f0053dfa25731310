#pragma once
// Where a member sits now and what the member's hour costs there, for the
// cashier's view of a seated member's coverage.
//
// Include from .cpp files only (Asio).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/hour_price.hpp"

namespace veradazud_server::models::server {

// The MAC address of the first station in the registry whose running session (one
// with a session id that is not blank) is the member's: the station record's
// member when it names one, else the session's member, compared trimmed;
// else the name of the first console whose Online, Paused or Unpaid session
// is the member's. The seat named `except` (a MAC or a console name) is left
// out. None for a blank id or a member who sits nowhere. Each station record
// is locked on its own, after the server's lock was released, and the
// console registry last, alone.
boost::asio::awaitable<std::optional<std::string>> find_member_seat(ServerHandle server, std::string member_id,
                                                                    std::optional<std::string> except = std::nullopt);
// The consoles part of the search above.
boost::asio::awaitable<std::optional<std::string>> find_member_console(ServerHandle server, std::string member_id,
                                                                       std::optional<std::string> except);

// The hourly rate the member's session at that station is billed at (the
// member's pricing rule, the station's group price, the better of the member
// or tier discount) and whether the member discount is the one that applies,
// from the server's pricing in force and the member's rows in `db`.
boost::asio::awaitable<MemberBilling> resolve_member_billing(ServerHandle server, veradazud_db::DbConn& db,
                                                             std::string mac, std::string member_id);

}  // namespace veradazud_server::models::server
