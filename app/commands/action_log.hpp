#pragma once
// One line of the action log: a row of the `logs` table (a station
// identifier resolved to its MAC address) pushed to the window's live log.
// Failures are logged by the live log and never reach the caller.
//
// Include from .cpp files only (Asio).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

boost::asio::awaitable<void> log_action(veradazud_server::state::AppState const& state, std::string category,
                                        std::string action, std::optional<std::string> station,
                                        std::optional<std::string> ip, std::optional<std::string> message,
                                        std::optional<std::string> member_id, std::optional<std::string> cashier_id);

}  // namespace VeradAzud::commands
