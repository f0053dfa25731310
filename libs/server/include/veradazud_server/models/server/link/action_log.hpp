#pragma once
// The station server's action log: one line per thing done (a session
// started, a station that did not wake, the server started) written to the
// `logs` table, kept in the live ring and pushed to the window as
// "logs://new". Callers never fail because of their log line, and must not
// hold the server's lock while they await it (the log takes it briefly).
//
// Include from .cpp files (Asio).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/general.hpp"

namespace veradazud_server::models::server {

// Writes one line at `level`: `category` is the area ("client", "server",
// ...), `action` a lowerCamelCase code the window translates; `pc` names the
// station as the caller knows it (MAC, host name or display name). Without
// application state (before start-up assembled it) the line is dropped; a row
// that cannot be written is reported by the live log and not pushed.
boost::asio::awaitable<void> log_action_level(ServerHandle server, std::string category, std::string action,
                                              std::optional<std::string> pc, std::optional<std::string> ip,
                                              std::optional<std::string> message,
                                              std::optional<std::string> member_id,
                                              std::optional<std::string> cashier_id,
                                              veradazud_types::types::general::LogLevel level);
// The same at level Info.
boost::asio::awaitable<void> log_action(ServerHandle server, std::string category, std::string action,
                                        std::optional<std::string> pc, std::optional<std::string> ip,
                                        std::optional<std::string> message, std::optional<std::string> member_id,
                                        std::optional<std::string> cashier_id);

}  // namespace veradazud_server::models::server
