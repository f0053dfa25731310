#pragma once
// The station server as the running program wires it: its live settings
// source, the application state it reaches the database and the window
// through, and what a saved settings document changes for it.

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace veradazud_server::state {
struct AppState;
}
namespace veradazud_types::types::settings {
struct Settings;
}

namespace VeradAzud {

// Gives the server object the process-wide live settings and the state.
void wire_station_server(std::shared_ptr<veradazud_server::state::AppState> const& state);

// After a save: the server compares the network settings in force with the
// saved ones (restarting its listeners when they changed) and, when the
// connection key changed, every registered station's link is closed so that
// it reconnects with the new key.
boost::asio::awaitable<void> apply_settings_to_station_server(veradazud_server::state::AppState state,
                                                              veradazud_types::types::settings::Settings doc);

}  // namespace VeradAzud
