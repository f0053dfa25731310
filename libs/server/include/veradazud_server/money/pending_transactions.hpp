#pragma once
// Rows whose booking failed after their effect had happened, kept in memory
// so that the next request for the same operation with the same inputs books
// the kept row first. The journal entry that each row carries is what
// survives a crash; this map lives and dies with the process.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::money {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr char PENDING_SCALE_MISMATCH[] = "fractionDigitsPendingTransactionMismatch";

struct PendingMonetaryTransaction {
  Transaction transaction;
  std::optional<std::string> pending_write_id;
  std::uint8_t fraction_digits = 0;
};

// "prefix|mac|transaction_type|base_amount|payment_method|note", the mac and
// the note empty when absent.
std::string monetary_tx_key(std::string_view prefix, Transaction const& row);
// The key of a PC session start: "pc_start|" followed by the trimmed text,
// the row's mac trimmed and ASCII lower-cased, transaction_type, base_amount,
// payment_method and note, joined by "|".
std::string pc_start_monetary_tx_key(std::string_view text, Transaction const& row);

// Keeps the row under the key at the given money scale, replacing an earlier
// entry of that key.
void remember_pending_monetary_tx(std::string const& key, Transaction const& row,
                                  std::optional<std::string> const& pending_write_id, std::uint8_t current_digits);

// Books the row kept under the key: true when one was kept (and is now in the
// ledger, or its journal entry had been resolved meanwhile), false when
// nothing was kept. The entry is taken out while it is booked, so two
// flushes of one key never book it twice; it goes back when the booking
// fails, unless a newer row was kept under the key meanwhile.
[[nodiscard]] Result<bool> flush_pending_monetary_tx(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                     std::string const& key, std::uint8_t current_digits);

// A money-scale change: check every kept row can move exactly to the new
// scale under a key of its own (nothing changes), then move them.
using ScaleStep = veradazud_db::transactions::pending_writes::ScaleStep;
[[nodiscard]] Result<PendingMonetaryTransaction> rescale_pending_transaction(PendingMonetaryTransaction const& entry,
                                                                            ScaleStep step, std::uint8_t old_digits,
                                                                            std::uint8_t new_digits);
[[nodiscard]] Result<std::string> pending_key_after_rescale(std::string const& old_key, Transaction const& rescaled);
[[nodiscard]] Result<void> validate_pending_monetary_transactions_rescale(ScaleStep step, std::uint8_t old_digits,
                                                                         std::uint8_t new_digits);
[[nodiscard]] Result<void> rescale_pending_monetary_transactions(ScaleStep step, std::uint8_t old_digits,
                                                                 std::uint8_t new_digits);

// A copy of the kept rows by key (for the window's diagnostics and tests).
std::map<std::string, PendingMonetaryTransaction> pending_monetary_transactions_snapshot();
// Forgets every kept row.
void clear_pending_monetary_transactions();

}  // namespace veradazud_server::money
