#pragma once
// The journal of fiscal service receipts: one row per local cash movement
// that is not a sale (a till's opening float, a cash-in, an expense) and that
// the Checkbox cash register must be told about. The fiscal core begins a row
// before it files, marks it afterwards and lists the rows still owed for its
// retries; a retry finds what was already filed and never files it twice.
// A deleted movement drops its row unless the receipt was already filed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::checkbox_service_receipts::queries {

using veradazud_types::Result;

inline constexpr char STATE_PENDING[] = "pending";
inline constexpr char STATE_CONFIRMED[] = "confirmed";
inline constexpr char STATE_FAILED[] = "failed";

inline constexpr char SOURCE_REGISTER_OPEN[] = "register_open";
inline constexpr char SOURCE_CASH_IN[] = "cash_in";
inline constexpr char SOURCE_EXPENSE[] = "expense";

inline constexpr char SERVICE_RECEIPT_RECORD_MISSING[] = "serviceReceiptRecordMissing";

struct ServiceReceiptRecord {
  std::string source;
  std::string source_id;
  std::string receipt_id;
  std::int64_t amount_minor = 0;
  std::string state;
  std::optional<std::string> fiscal_receipt_no;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
};
using ServiceReceipt = ServiceReceiptRecord;

// One row by column name ("source", "source_id", "receipt_id",
// "amount_minor", "state", "fiscal_receipt_no", "error", "created_at").
[[nodiscard]] Result<ServiceReceiptRecord> map_row(Stmt const& row);

// Records the movement as owed (state "pending") unless it has a row
// already, which is returned unchanged: every retry sees the first receipt
// id, amount and state. "serviceReceiptRecordMissing" when nothing was
// stored (an amount of 0 is refused by the table).
[[nodiscard]] Result<ServiceReceiptRecord> begin_service_receipt(Connection& c, std::string_view source,
                                                                 std::string_view source_id,
                                                                 std::string_view receipt_id,
                                                                 std::int64_t amount_minor);
[[nodiscard]] Result<std::optional<ServiceReceiptRecord>> get_service_receipt(Connection& c, std::string_view source,
                                                                             std::string_view source_id);
// Sets the outcome of a filing attempt on a row not yet confirmed: a missing
// fiscal number keeps the stored one, a missing error clears it. True when
// a row changed; a confirmed row is final.
[[nodiscard]] Result<bool> mark_service_receipt(Connection& c, std::string_view source, std::string_view source_id,
                                                std::string_view state,
                                                std::optional<std::string> const& fiscal_receipt_no,
                                                std::optional<std::string> const& error);
// Reads the movement's row and deletes it unless it is already filed
// ("confirmed"); the row as it was, or none.
[[nodiscard]] Result<std::optional<ServiceReceiptRecord>> forget_service_receipt(Connection& c,
                                                                                std::string_view source,
                                                                                std::string_view source_id);
// The rows still owed whose movement still exists (a till shift, a live
// ledger row, an expense; a source of another kind always counts), oldest
// first, then by source and source id. Rows of vanished movements are
// skipped, never deleted.
[[nodiscard]] Result<std::vector<ServiceReceiptRecord>> list_unconfirmed(Connection& c);

}  // namespace veradazud_db::checkbox_service_receipts::queries
