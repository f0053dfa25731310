#pragma once
// The command tables of this area: the cafeteria of table orders.

#include <span>

#include "dispatch/table.hpp"

namespace veradazud_server::state {
struct AppState;
}
namespace veradazud_server::models::cafeteria::relay_control {
struct RelayHome;
}

namespace VeradAzud::commands {

// The relay, the mirrored tables and orders, bills, table and QR cards, the
// cloud's administration routes and the cafeteria settings.
std::span<dispatch::CommandRow const> cafeteria_commands();

// Where the relay runs and what it uses, from the shared state.
veradazud_server::models::cafeteria::relay_control::RelayHome cafeteria_relay_home(
    std::shared_ptr<veradazud_server::state::AppState> const& state);

}  // namespace VeradAzud::commands
