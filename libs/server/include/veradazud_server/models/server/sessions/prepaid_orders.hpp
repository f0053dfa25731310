#pragma once
// Orders paid with the time of a station's prepaid session: what the session
// still holds, taking the order's worth of seconds off it at the hand-over,
// and giving them back when the order is cancelled. The station is told
// first; the server's model (and the session's recorded consumption) follows
// only for the session the change was meant for. Include from .cpp files
// (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

// What a prepaid session holds: its remaining seconds and its hour price in
// minor units (always above 0).
struct PrepaidSessionSnapshot {
  std::int64_t remaining_seconds = 0;
  std::int64_t hour_price = 0;
};

// None unless the station is registered, its payment type is prepaid and a
// price is known (its own, else the standard group's current base price).
boost::asio::awaitable<std::optional<PrepaidSessionSnapshot>> prepaid_session_snapshot(ServerHandle server,
                                                                                       std::string mac);

// The id of the session running on the station (untrimmed, never blank);
// none without one.
boost::asio::awaitable<std::optional<std::string>> active_session_stamp(ServerHandle server, std::string mac);

// The most an order may cost when paid from that time: one second always
// stays unsold (floor((remaining - 1) x price / 3600), never below 0).
std::int64_t prepaid_order_cap(std::int64_t remaining_seconds, std::int64_t hour_price);
// The seconds an amount is worth: ceil(amount x 3600 / price), at most the
// 32-bit maximum; 0 for an amount or price below 1.
std::uint32_t prepaid_seconds_for(std::int64_t amount_minor, std::int64_t hour_price);

// How a time change sent to a station fared: done (and the seconds moved),
// certainly not done, or unknown (the station may have applied it).
struct PrepaidTimeChange {
  enum class Outcome { Done, NotDone, Unknown };
  Outcome outcome = Outcome::NotDone;
  std::uint32_t seconds = 0;
  std::string why;
};

// Takes the amount's worth of seconds off the session `session_id` running
// on the station: the station is sent the time adjustment, then the server's
// allowance and the session's recorded consumption follow. Holds the
// station's time-change claim; a claim held elsewhere is NotDone.
boost::asio::awaitable<PrepaidTimeChange> deduct_prepaid_time(ServerHandle server, std::string mac,
                                                              std::string session_id, std::int64_t amount_minor,
                                                              std::int64_t hour_price);

// Gives the amount's worth of seconds back to the prepaid session that was
// running when the sale was made (`sale_time`): the station is told, then
// the allowance and the recorded consumption follow. Done only when the same
// session took the seconds on both sides.
boost::asio::awaitable<PrepaidTimeChange> restore_prepaid_time(ServerHandle server, std::string mac,
                                                               std::int64_t amount_minor, std::int64_t hour_price,
                                                               std::int64_t sale_time);

}  // namespace veradazud_server::models::server
