#pragma once
// The checks a member passes before a session opens for them on a station:
// something to pay with (or leave to run a debt), and no seat elsewhere.
// Shared by the window's start and the station's own member login.
// Include from .cpp files (Asio).

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/general/member.hpp"
#include "veradazud_types/types/general/membership.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view MEMBER_NOT_FOUND = "memberNotFound";
inline constexpr std::string_view MEMBER_LOGIN_DISABLED = "memberLoginDisabled";
inline constexpr std::string_view MEMBER_NO_BALANCE_OR_TIME = "memberNoBalanceOrTime";
inline constexpr std::string_view MEMBER_ALREADY_ONLINE_ELSEWHERE = "memberAlreadyOnlineElsewhere";

// True when the member has no active wallet or time entry with something
// left for that scope (or both); also without an id, or when the check
// cannot be made (printed to standard error).
bool member_has_no_entitlement(veradazud_db::Connection& c, veradazud_types::types::general::Member const& member,
                               veradazud_types::types::general::MembershipDeviceScope scope);
// With the two switches given: true only when member post-paid and its empty
// login are both on and the member (with an id) may run a debt; a read
// error counts as no.
bool member_empty_postpaid_login_allowed_with(veradazud_db::Connection& c,
                                              veradazud_types::types::general::Member const& member,
                                              bool member_postpaid, bool empty_login);
// The same reading the two switches from the live settings (waiting the
// moment another reader holds them).
bool member_empty_postpaid_login_allowed(veradazud_db::Connection& c,
                                         veradazud_types::types::general::Member const& member);
// True when the member's running session sits at a connected station other
// than `mac` (the member of the station's record, else of its session,
// compared trimmed).
boost::asio::awaitable<bool> member_seat_taken_elsewhere(ServerHandle server, std::string mac, std::string member_id);
// The same over a list of the stations the caller already took from the
// server object.
boost::asio::awaitable<bool> member_seat_taken_among(std::vector<std::pair<std::string, ClientHandle>> stations,
                                                     std::string mac, std::string member_id);

}  // namespace veradazud_server::models::server
