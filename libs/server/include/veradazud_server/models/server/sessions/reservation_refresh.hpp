#pragma once
// The renewal of the cached reservation list on the station server's tick:
// asked of the cloud at most once a minute, emptied when reservations are
// switched off, kept as it was when the cloud cannot be asked. Include from
// .cpp files.
#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

// How long a fetch of the list blocks the next one.
inline constexpr std::int64_t RESERVATION_REFRESH_INTERVAL = 60;
inline constexpr std::string_view RESERVATIONS_PATH = "/v1/cloud/reservations";
inline constexpr std::string_view CLOUD_LINK_NOT_CONFIGURED = "cloudLinkNotConfigured";

// One refresh; every failure is silent (the list stays as it was).
boost::asio::awaitable<void> refresh_reservation_snapshot(ServerHandle server);

// When the last fetch was started (epoch seconds; 0 before the first).
std::int64_t last_reservation_refresh_at();
// Forgets the last fetch, as at start-up (for tests).
void reset_reservation_refresh();

}  // namespace veradazud_server::models::server
