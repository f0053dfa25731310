#pragma once
// Settlement of ledger rows by an outside provider (fiscal register or
// printer, card terminal, online payment service). A row is claimed under a
// settlement reference (provider key and reference text) and moves
// "pending" -> "confirmed" / "failed"; a failed one may be put back to
// "pending", and a pending one may be given up (cleared) so another attempt
// can claim it afresh. Storno rows and unlinked refunds carry "none" and are
// never settled. Every transition is one guarded UPDATE, so two sweeps racing
// on the same row cannot both claim it and an outcome only lands on rows
// still pending.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::Result;

// A pending settlement found by a retry or a sweep.
struct OrphanedSettlement {
  std::int64_t id = 0;
  std::string payment_provider;
  std::string payment_txn_ref;
  std::optional<std::string> mac;
  std::optional<std::int64_t> order_id;
  bool is_refund = false;
  bool operator==(OrphanedSettlement const&) const = default;
};

// The result of one settlement attempt.
struct SettlementOutcome {
  std::string settlement_state;                 // "confirmed" or "failed"
  std::optional<std::string> payment_txn_ref;   // the provider's own reference replaces ours
  std::optional<std::string> fiscal_receipt_no;
  std::optional<std::int32_t> installment_count;
  std::optional<std::string> settlement_error;  // absent clears the column
  bool delete_on_failure = false;               // "failed" also soft-deletes the rows
};

// Stamps the row with the reference and "pending" when it is unclaimed; true
// when this call claimed it.
[[nodiscard]] Result<bool> claim_row_for_settlement(Connection& c, std::int64_t id, std::string_view provider,
                                                    std::string_view reference);
// Writes the outcome on every pending row of the reference; the rows changed.
[[nodiscard]] Result<std::int64_t> apply_settlement_result(Connection& c, std::string_view provider,
                                                           std::string_view reference,
                                                           SettlementOutcome const& outcome);
// Gives a pending settlement up: its rows become unclaimed and "confirmed".
[[nodiscard]] Result<std::int64_t> clear_settlement_stamp(Connection& c, std::string_view provider,
                                                          std::string_view reference);
// Puts every live failed row of the row's reference back to "pending"; the
// row as an orphaned settlement when anything moved.
[[nodiscard]] Result<std::optional<OrphanedSettlement>> requeue_failed_settlement(Connection& c, std::int64_t id);
// One entry per reference of the live rows pending at least `min_age_seconds`
// by the database clock, the lowest id of each, ascending.
[[nodiscard]] Result<std::vector<OrphanedSettlement>> list_orphaned_settlements(Connection& c,
                                                                                std::int64_t min_age_seconds);
// Rows of the reference in state "failed", deleted ones too.
[[nodiscard]] Result<std::int64_t> count_failed_settlement_attempts(Connection& c, std::string_view provider,
                                                                    std::string_view reference);
// The row of the reference with the highest id, in any state.
[[nodiscard]] Result<std::optional<veradazud_types::types::general::Transaction>> get_transaction_by_settlement_ref(
    Connection& c, std::string_view provider, std::string_view reference);
// The live pending rows of the reference, ascending id.
[[nodiscard]] Result<std::vector<veradazud_types::types::general::Transaction>> rows_for_settlement_reference(
    Connection& c, std::string_view provider, std::string_view reference);
// Live unclaimed ticket and subscription rows with money in them (gross + tip
// above 0) and an id above `after_id`, ascending.
[[nodiscard]] Result<std::vector<veradazud_types::types::general::Transaction>> unclaimed_money_rows_after(
    Connection& c, std::int64_t after_id);
// Live unclaimed membership refunds with money in them whose sale was settled
// by a provider, id above `after_id`, ascending.
[[nodiscard]] Result<std::vector<veradazud_types::types::general::Transaction>> unclaimed_membership_refunds_after(
    Connection& c, std::int64_t after_id);

}  // namespace veradazud_db::transactions::queries
