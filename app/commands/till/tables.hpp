#pragma once
// The command tables of this area, one per file: the till: shifts, the ledger and its corrections, receipts, unresolved writes, online collections and payment authorisations.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Administrator corrections of the ledger: edit a row, move it to the bin.
std::span<dispatch::CommandRow const> transaction_correction_commands();
// The till: shifts opened, read and closed.
std::span<dispatch::CommandRow const> till_commands();
std::span<dispatch::CommandRow const> till_ledger_commands();
// The ledger: recording one row composed by the window.
std::span<dispatch::CommandRow const> transaction_commands();
// The review of interrupted money writes: list, record, dismiss.
std::span<dispatch::CommandRow const> unresolved_write_commands();

}  // namespace VeradAzud::commands
