#pragma once
// The minute tick's release of member seats on stations that went silent.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

// How long an Offline station keeps its member seated.
inline constexpr std::int64_t OFFLINE_SEAT_GRACE_SECS = 60;

// One pass at `at` (Unix seconds); the releases run as tasks of their own.
boost::asio::awaitable<void> reap_offline_member_seats_at(ServerHandle server, std::int64_t at);

}  // namespace veradazud_server::models::server
