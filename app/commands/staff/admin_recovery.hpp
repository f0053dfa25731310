#pragma once
// The credentials a station needs to reconnect (connection key, ports, the
// client administrator account), from the live settings in one copy; none
// when the key, the administrator name or its hash is blank. Shared by the
// reset approvals and the connection wizard.

#include <optional>

#include "veradazud_types/network/admin_reset.hpp"

namespace VeradAzud::commands {

std::optional<veradazud_types::network::admin_reset::AdminRecoveryPayload> build_admin_recovery_payload();

}  // namespace VeradAzud::commands
