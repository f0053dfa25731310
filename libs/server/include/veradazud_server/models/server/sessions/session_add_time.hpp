#pragma once
// Time added to the session running on a station (see session_add_time.cpp).
// Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view INVALID_DURATION = "invalidDuration";
inline constexpr std::string_view ADD_TIME_SESSION_CHANGED = "addTimeSessionChanged";

// Adds whole minutes to the station's session: the station is told first
// (`AddTime`, or with `expected_session_id` the time change that names the
// session where the station understands it), then the allowance grows,
// counted in 64 bits and held at the 32-bit maximum. A charge of 1 or more
// holds the station's time-reduction claim throughout and, on a prepaid
// session, is added to the session's start settlement. The station's reply
// is returned whatever it says; an unknown station answers 404 and nothing
// changes here. Errors: "invalidDuration" (negative minutes),
// "reduceTimeInProgress", "addTimeSessionChanged" (the bound session is not,
// or no longer, the one on the seat), or the send's error.
boost::asio::awaitable<Result<ServerResponse>> add_time_bound(ServerHandle server, std::string mac,
                                                              std::int32_t minutes, std::int64_t charge_minor,
                                                              std::optional<std::string> expected_session_id);

}  // namespace veradazud_server::models::server

#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view REDUCE_TIME_CLIENT_NOT_FOUND = "reduceTimeClientNotFound";
inline constexpr std::string_view REDUCE_TIME_REFUND_FAILED = "reduceTimeRefundFailed";
inline constexpr std::string_view REDUCE_TIME_REFUND_NOT_CONFIRMED = "reduceTimeRefundNotConfirmed";
inline constexpr std::string_view REDUCE_TIME_REFUND_UNDO_FAILED = "reduceTimeRefundUndoFailed";
inline constexpr std::string_view NO_TIMED_SESSION = "noTimedSession";
inline constexpr std::string_view POSTPAID_DISABLED = "postpaidDisabled";

// Takes minutes away from the station's timed session under the claim the
// caller holds: at most all but one second of what is left. Without a refund
// the station is told first (naming the session where it understands that),
// then the allowance shrinks and a prepaid session records the seconds as
// consumed; a session that left the seat meanwhile is left alone. With a
// refund on a prepaid guest session the money of the removed minutes is
// booked with its journal row first, then the station is told: its
// confirmation keeps the refund, its silence keeps it until the station's
// next contact reconciles the time, its refusal undoes the refund exactly.
// Errors: "invalidDuration", "reduceTimeClientNotFound",
// "noTimedSessionToReduce", "noRemainingTime", "reduceTimeRefundFailed",
// "reduceTimeRefundNotConfirmed", "reduceTimeRefundUndoFailed",
// "cardTerminalUnsupported", "fiscalProviderUnsupported:<key>", or the
// send's error.
boost::asio::awaitable<Result<session_pricing::ReduceTimeOutcome>> reduce_time_locked(
    ServerHandle server, std::string mac, std::uint32_t minutes, bool refund, ReduceTimeGuard const& claim);

// Removes the time limit of the station's session (a prepaid one runs on
// post-paid) after the station was told, and re-prices it. An unknown station
// changes nothing. Errors: "noTimedSession", "postpaidDisabled" (prepaid,
// with post-paid PC sessions switched off), or the send's error.
boost::asio::awaitable<Result<void>> convert_session_to_unlimited(ServerHandle server, std::string mac,
                                                                  bool postpaid_enabled);

}  // namespace veradazud_server::models::server
