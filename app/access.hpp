#pragma once
// The administrator check that a few commands of the shell's area run first
// (the access checks themselves are in commands/cashier_access.hpp).
//
// Include from .cpp files only (Asio).

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

// "cashierRequired" when nobody is signed in, "adminRequired" for a cashier
// who is not an administrator.
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<void>> require_admin_ok(
    veradazud_server::state::AppState const& state);

}  // namespace VeradAzud::commands
