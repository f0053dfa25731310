#pragma once
// Sessions that change seats: two stations swap their running guest
// sessions, or one session moves to another (idle or powered-off) station.
// The archive row, the open orders, the seat history and the runtime rows
// of both stations change in one database transaction; the station models
// follow after the commit, and the stations are logged out and in again
// (a powered-off target is woken and logs in when it connects). Include
// from .cpp files.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view SWAP_NOT_FOUND = "swap_pc.not_found";
inline constexpr std::string_view SWAP_SAME_PC = "swap_pc.same_pc";
inline constexpr std::string_view SWAP_IN_FLIGHT = "swap_pc.in_flight";
inline constexpr std::string_view SWAP_NOT_ACTIVE = "swap_pc.not_active";
inline constexpr std::string_view SWAP_MEMBER_SESSION = "swap_pc.member_session_unsupported";
inline constexpr std::string_view CHANGE_PC_INVALID_ARGS = "change_pc.invalid_args";
inline constexpr std::string_view CHANGE_PC_SAME_PC = "change_pc.same_pc";
inline constexpr std::string_view CHANGE_PC_SOURCE_NOT_FOUND = "change_pc.source_not_found";
inline constexpr std::string_view CHANGE_PC_TARGET_NOT_FOUND = "change_pc.target_not_found";
inline constexpr std::string_view CHANGE_PC_IN_FLIGHT = "change_pc.in_flight";
inline constexpr std::string_view CHANGE_PC_SOURCE_NOT_ACTIVE = "change_pc.source_not_active";
inline constexpr std::string_view CHANGE_PC_MEMBER_SESSION = "change_pc.member_session_unsupported";
inline constexpr std::string_view CHANGE_PC_TARGET_BUSY = "change_pc.target_busy";
inline constexpr std::string_view CHANGE_PC_TARGET_LOGIN_FAILED = "change_pc.target_login_failed";
inline constexpr std::string_view APP_STATE_NOT_INITIALIZED = "appStateNotInitialized";
inline constexpr std::string_view SWAP_REASON = "swap_pc";
inline constexpr std::string_view CHANGE_PC_REASON = "change_pc";

// Two MAC texts that are one station (ASCII letter case aside).
bool same_station_mac(std::string_view a, std::string_view b);

// Exchanges the running guest sessions of stations A and B; the answer is
// a new UUID. Errors: the codes above (swap_pc.*), "reduceTimeInProgress",
// "appStateNotInitialized", or the transaction's error text.
boost::asio::awaitable<Result<std::string>> swap_pc(ServerHandle server, std::string mac_a, std::string mac_b);

// Moves the running guest session of `from_mac` to `to_mac`; the target's
// answer to its login, or for a powered-off target a reply whose message is
// a new UUID. Errors: the codes above (change_pc.*), "reduceTimeInProgress",
// "appStateNotInitialized", a send error, or the transaction's error text.
boost::asio::awaitable<Result<ServerResponse>> change_pc(ServerHandle server, std::string from_mac,
                                                         std::string to_mac);

inline constexpr std::string_view TRANSFER_INVALID_ARGS = "transfer_payment.invalid_args";
inline constexpr std::string_view TRANSFER_SAME_PC = "transfer_payment.same_pc";
inline constexpr std::string_view TRANSFER_SOURCE_NOT_FOUND = "transfer_payment.source_not_found";
inline constexpr std::string_view TRANSFER_TARGET_NOT_FOUND = "transfer_payment.target_not_found";
inline constexpr std::string_view TRANSFER_IN_FLIGHT = "transfer_payment.in_flight";
inline constexpr std::string_view TRANSFER_SOURCE_OFFLINE = "transfer_payment.source_offline";
inline constexpr std::string_view TRANSFER_SOURCE_NOT_ACTIVE = "transfer_payment.source_not_active";
inline constexpr std::string_view TRANSFER_TARGET_NOT_ACTIVE = "transfer_payment.target_not_active";
inline constexpr std::string_view TRANSFER_MEMBER_SESSION = "transfer_payment.member_session_unsupported";
inline constexpr std::string_view TRANSFER_PREPAID = "transfer_payment.prepaid_unsupported";
inline constexpr std::string_view TRANSFER_ORDER_ID_MISSING = "transfer_payment.order_id_missing";
inline constexpr std::string_view TRANSFER_FAILED = "transfer_payment.amount_transfer_failed";
inline constexpr std::string_view TRANSFER_SOURCE_CLOSE_FAILED = "transfer_payment.source_close_failed_after_commit";
inline constexpr std::string_view TRANSFER_ORDER_NOTE = "session_payment_transfer";
inline constexpr std::string_view TRANSFER_LINE_NAME = "PC Transfer";
inline constexpr std::string_view TRANSFER_STOP_NOTE = "session_payment_transferred";

// Puts the running post-paid guest session of `from_mac` on the bill of the
// session running on `to_mac`: the source's open orders and one "PC
// Transfer" line of its charge so far move to the target, and the source
// closes with nothing to pay. When the source cannot be closed, the move of
// the bill is undone (one transaction) before the error is answered, so the
// charge is never billed twice. Errors: the transfer_payment.* codes above,
// "appStateNotInitialized", or the settlement's text.
boost::asio::awaitable<Result<void>> transfer_session_payment(ServerHandle server, std::string from_mac,
                                                              std::string to_mac);

}  // namespace veradazud_server::models::server
