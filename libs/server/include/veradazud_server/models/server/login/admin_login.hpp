#pragma once
// A station told to switch into administrator login, at once when it is
// connected and idle, or queued on its record until it connects (at most
// 600 s after the request).

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::server {

inline constexpr std::uint64_t ADMIN_LOGIN_LIFETIME_SECS = 600;
inline constexpr std::chrono::seconds ADMIN_LOGIN_SETTLE{2};
inline constexpr std::string_view ADMIN_LOGIN_NOT_FOUND = "adminLoginClientNotFound";
inline constexpr std::string_view ADMIN_LOGIN_HAS_SESSION = "adminLoginClientHasSession";
inline constexpr std::string_view ADMIN_LOGIN_NOT_IDLE = "adminLoginClientNotIdle";
inline constexpr std::string_view ADMIN_LOGIN_QUEUED = "queued";
inline constexpr std::string_view ADMIN_LOGIN_SENT = "admin_login_client success!";

// Sends `AdminLogin` and writes the "adminLoginClient" entry whatever the
// station answers; a refusal in the answer is the error "code={} reason={}".
boost::asio::awaitable<Result<ServerResponse>> send_admin_login(ServerHandle server, std::string mac,
                                                                std::string hostname, std::string ip);
// Run as a task of its own when a station connects without a session.
boost::asio::awaitable<void> apply_pending_admin_login(ServerHandle server, std::string mac,
                                                       std::chrono::milliseconds settle = ADMIN_LOGIN_SETTLE);
boost::asio::awaitable<void> expire_pending_admin_login(
    ServerHandle server, std::string mac, std::uint64_t queued_at,
    std::chrono::milliseconds after = std::chrono::seconds(ADMIN_LOGIN_LIFETIME_SECS));
// The station's record, or an offline one made from its directory entry;
// none for a MAC the cafe does not know.
boost::asio::awaitable<std::optional<ClientHandle>> registered_or_directory_station(ServerHandle server,
                                                                                    std::string mac);
// The window's request: "admin_login_client success!" or "queued".
boost::asio::awaitable<Result<std::string>> admin_login_client(ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::server
