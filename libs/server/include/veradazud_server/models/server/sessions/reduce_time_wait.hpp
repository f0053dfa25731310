#pragma once
// The bounded wait for a station's time-reduction claim: the stop, the move
// and the swap wait up to 15 s, the walk-in conversion 3 s.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "veradazud_server/models/server/sessions/session_guards.hpp"

namespace veradazud_server::models::server {

inline constexpr std::chrono::milliseconds REDUCE_TIME_RETRY_STEP{25};
inline constexpr std::chrono::seconds STOP_REDUCE_TIME_WAIT{15};
// The usage tick and the pricing pass claim every running station for a
// moment each second. A cashier's order hand-over or start-time correction
// waits that moment out instead of failing; a real time change in flight (one
// waiting for its station) still refuses it once this has passed.
inline constexpr std::chrono::seconds MOMENTARY_CLAIM_WAIT{3};
// How often a time change looks again while a momentary claim holds the
// station (such a claim lasts a few milliseconds).
inline constexpr std::chrono::milliseconds MOMENTARY_CLAIM_STEP{5};

// Tries at once, then every 25 ms until the wait (on the monotonic clock)
// has passed; at least one attempt is made, also with a zero wait.
boost::asio::awaitable<std::optional<ReduceTimeGuard>> reduce_time_acquire_within(std::string mac,
                                                                                  std::chrono::milliseconds wait);

// The claim of a time change that refuses while another change holds the
// station: it waits out only a momentary claim (up to MOMENTARY_CLAIM_WAIT)
// and is refused at once by any other holder.
boost::asio::awaitable<std::optional<ReduceTimeGuard>> reduce_time_acquire_past_tick(std::string mac);

}  // namespace veradazud_server::models::server
