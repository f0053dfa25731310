#pragma once
// The time of refunds whose station did not answer: when the station comes
// back with that session, the part of the reduction it still counts is sent
// again and the journal rows of those refunds are cleared.
// Include from .cpp files (Asio).

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

// `reported_total_seconds` is the session total the station's first status
// report carries for `claimed_session_id`. Its outcome is only logged.
boost::asio::awaitable<void> reconcile_unconfirmed_time_reductions(ServerHandle server, std::string mac,
                                                                   std::string claimed_session_id,
                                                                   std::uint32_t reported_total_seconds);

}  // namespace veradazud_server::models::server
