#pragma once
// The administrator check that a few commands of this area run first. The
// staff and access commands install the real check; until they do, nobody
// can be signed in, so the check refuses with "cashierRequired".

#include <functional>

#include "veradazud_types/result.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

using AdminCheck = std::function<veradazud_types::Result<void>(veradazud_server::state::AppState const&)>;
void install_admin_check(AdminCheck check);
[[nodiscard]] veradazud_types::Result<void> require_admin_ok(veradazud_server::state::AppState const& state);

// The check of commands that change stored data: the signed-in cashier must
// be an administrator with write permission. Installed the same way; until
// then it refuses with "cashierRequired".
void install_admin_write_check(AdminCheck check);
[[nodiscard]] veradazud_types::Result<void> require_admin_write_access(
    veradazud_server::state::AppState const& state);

}  // namespace VeradAzud::commands
