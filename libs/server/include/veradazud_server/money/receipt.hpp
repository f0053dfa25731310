#pragma once
// Booking a money write: one ledger row, resolved against its journal entry
// in the same savepoint, then the fiscal step where the cafe's fiscal
// provider must see the sale or the refund.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::money {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

// What "record_transaction" answers under the same names.
struct RecordOutcome {
  // This call inserted the ledger row; false when its journal entry had
  // already been resolved (by recovery or an operator) and nothing was written.
  bool recorded = false;
  // A fiscal receipt is being printed by a background settlement.
  bool fiscal_receipt_printing = false;

  bool operator==(RecordOutcome const&) const = default;
};
constexpr std::string_view record_name(RecordOutcome const*) { return "RecordOutcome"; }
constexpr auto fields(RecordOutcome const*) {
  using veradazud_types::record::field;
  return std::tuple{field("recorded", &RecordOutcome::recorded),
                    field("fiscal_receipt_printing", &RecordOutcome::fiscal_receipt_printing)};
}

// Writes the row and runs its fiscal step. A pending-write id is honoured
// for sale rows only; a refund row is always inserted plainly.
//
// The fiscal step of a configured provider (the settlement of a sale, the
// return document of a refund) belongs to the fiscal core. With no fiscal
// provider configured a row needs neither, and the row is simply booked.
[[nodiscard]] Result<RecordOutcome> add_transaction_internal_receipt(std::optional<std::int64_t> cash_tendered,
                                                                     bool print_receipt,
                                                                     std::shared_ptr<veradazud_db::DbConn> const& db,
                                                                     Transaction const& row,
                                                                     std::optional<std::string> const& pending_write_id);

// No cash tendered and no receipt printing.
[[nodiscard]] Result<RecordOutcome> add_transaction_internal_resolving(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                                       Transaction const& row,
                                                                       std::optional<std::string> const& pending_write_id);

// The ledger insert alone, without any fiscal step: true when the row was
// written, false when its journal entry was already gone.
[[nodiscard]] Result<bool> insert_transaction_raw_resolving(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                            Transaction const& row,
                                                            std::optional<std::string> const& pending_write_id);

}  // namespace veradazud_server::money
