#pragma once
// New money rows handed to the fiscal and card settlement after a command
// committed them. No provider driver is built in: a row that the active
// provider would have to document is left unclaimed (for a later settlement
// to pick up) and the operator is told in the log. Nothing here ever fails
// the command that wrote the rows.

#include <cstdint>
#include <vector>

#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

void settle_money_rows(veradazud_server::state::AppState const& state,
                       std::vector<veradazud_types::types::general::Transaction> const& rows);

// The unclaimed ticket and subscription rows written after `watermark`;
// whether a fiscal receipt copy is being printed (never, without a driver).
bool settle_unclaimed_money_rows(veradazud_server::state::AppState const& state, std::int64_t watermark);

}  // namespace VeradAzud::commands
