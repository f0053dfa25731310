#pragma once
// The command tables of this area, one per file: staff: sign-in, accounts, roles, cards, logs, reconnect requests, security settings.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Staff and access: sign-in, sign-out, the signed-in cashier's role.
std::span<dispatch::CommandRow const> staff_commands();
// Staff accounts: the first administrator, accounts, who is signed in.
std::span<dispatch::CommandRow const> staff_account_commands();
// Staff cards: issued cards, issuing one, signing in with one.
std::span<dispatch::CommandRow const> staff_card_commands();
// Station administrator reconnect requests: list, approve, reject.
std::span<dispatch::CommandRow const> staff_reconnect_commands();
// Security page, interface locale, exit.
std::span<dispatch::CommandRow const> staff_settings_commands();
// Cashier roles and their hidden views.
std::span<dispatch::CommandRow const> staff_role_commands();
// The system log, the audit log and the recycle bin.
std::span<dispatch::CommandRow const> staff_log_commands();

}  // namespace VeradAzud::commands
