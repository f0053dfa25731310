// The till: shifts, the ledger and its corrections, receipts, unresolved writes, online collections and payment authorisations.

#include <vector>

#include "commands/areas.hpp"
#include "commands/till/tables.hpp"

namespace VeradAzud::commands {

std::span<dispatch::CommandRow const> till_area() {
  static std::vector<dispatch::CommandRow> const ALL = dispatch::join_tables({
      till_commands(),
      till_ledger_commands(),
      transaction_commands(),
      unresolved_write_commands(),
      transaction_correction_commands()});
  return ALL;
}

}  // namespace VeradAzud::commands
