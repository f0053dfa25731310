#pragma once
// A guest's request for time at a free station, waiting for the cashier:
// at most one per station, in memory only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;

inline constexpr std::string_view LOGIN_REQUESTS_DISABLED = "loginRequestsDisabled";
inline constexpr std::string_view OPEN_ENDED_REQUESTS_DISABLED = "openEndedRequestsDisabled";
inline constexpr std::string_view SESSION_NOT_SETTLED = "sessionNotSettled";
inline constexpr std::string_view CLIENT_BUSY = "clientBusy";
inline constexpr std::uint32_t GUEST_REQUEST_MAX_MINUTES = 1440;
inline constexpr std::int64_t GUEST_REQUEST_MAX_AMOUNT = 10'000'000'000;

struct PendingGuestLoginRequest {
  std::int64_t amount = 0;  // 0 for an open-ended request
  std::int64_t requested_at = 0;
  std::uint32_t minutes = 0;  // 0: open-ended
};
struct PendingGuestLoginRequests {
  std::mutex m;
  std::unordered_map<std::string, PendingGuestLoginRequest> map;  // by station MAC
};
std::shared_ptr<PendingGuestLoginRequests> pending_guest_login_requests_of(ServerHandle const& server);

// Online, Paused or Busy.
boost::asio::awaitable<bool> seat_is_active(ServerHandle server, std::string mac);
boost::asio::awaitable<cs::GuestLoginOptionsData> guest_login_options(ServerHandle server, std::string mac);
// Stores the request; refusals carry their answer code and text.
boost::asio::awaitable<Result<void, std::pair<std::uint16_t, std::string>>> request_guest_login(
    ServerHandle server, std::string mac, std::string hostname, cs::GuestLoginRequestData req);
// Removes the station's pending request and, when there was one, tells the
// window "LoginRequestCancelled"; whether there was one.
boost::asio::awaitable<bool> drop_guest_login_request(ServerHandle server, std::string mac, std::string hostname);
// Unclosed sessions updated before this time count as stale (0: none do).
std::int64_t member_seat_stale_before();

}  // namespace veradazud_server::models::server
