#pragma once
// An administrator's correction of one ledger row: type, payment method,
// time, note and gross amount, with the other amounts derived again from the
// row's own discount, tip, fees and VAT rate.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

inline constexpr char TRANSACTION_NOT_FOUND[] = "transactionNotFound";
inline constexpr char TRANSACTION_DELETED[] = "transactionDeleted";
inline constexpr char REFUND_EDIT_BLOCKED[] = "refundEditBlocked";
inline constexpr char TRANSACTION_TYPE_REQUIRED[] = "transactionTypeRequired";
inline constexpr char PAYMENT_METHOD_REQUIRED[] = "paymentMethodRequired";
inline constexpr char TIMESTAMP_OUT_OF_RANGE[] = "timestampOutOfRange";
inline constexpr std::int64_t EDIT_MIN_TIMESTAMP = 946684800;   // 2000-01-01
inline constexpr std::int64_t EDIT_MAX_TIMESTAMP = 4102444800;  // 2100-01-01
inline constexpr std::size_t EDIT_NOTE_MAX_CHARS = 500;

// Checks, writes and reads back the row (deleted rows, refund rows and sales
// with live refunds are refused) and queues the change for the cloud; the
// caller holds the connection and runs it as one step.
[[nodiscard]] Result<veradazud_types::types::general::Transaction> update_transaction_edit(
    Connection& c, std::int64_t id, veradazud_types::types::general::TransactionEdit const& edit);

}  // namespace veradazud_db::transactions::queries
