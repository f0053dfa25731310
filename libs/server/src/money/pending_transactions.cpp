/*
 * Keeps monetary rows that still have to be booked in one process-wide map, each with its optional
 * journal id and the fraction digits its amounts are written in. remember_pending_monetary_tx
 * files a row under a text key, and flush_pending_monetary_tx takes it out, books it and puts it
 * back if that fails. When the number of fraction digits changes, amounts and keys have to change
 * together, so the whole map is rebuilt and swapped in. Validating first runs the same rebuild
 * without keeping the result.
 */
#include "veradazud_server/money/pending_transactions.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/session_collections.hpp"

#include <mutex>

#include "veradazud_server/money/receipt.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::money {

namespace {

namespace pw = veradazud_db::transactions::pending_writes;

// PENDING_MONETARY_TRANSACTIONS: the process-wide map and its lock, held only
// for map operations, never across a database call.
struct PendingMap {
  std::mutex mu;
  std::map<std::string, PendingMonetaryTransaction> entries;
};
PendingMap& pending_map() {
  // Built on first use, and the language makes that safe when several threads arrive at once.
  static PendingMap map;
  return map;
}

// Fills a new map and leaves the given one alone, so an error halfway loses nothing. The caller
// has to hold the lock.
Result<std::map<std::string, PendingMonetaryTransaction>> rescaled_map(
    std::map<std::string, PendingMonetaryTransaction> const& entries, ScaleStep step, std::uint8_t old_digits,
    std::uint8_t new_digits) {
  std::map<std::string, PendingMonetaryTransaction> out;
  for (auto const& [key, entry] : entries) {
    VZ_TRY_ASSIGN(moved, rescale_pending_transaction(entry, step, old_digits, new_digits));
    // The key contains the base amount, so it has to be built from the rescaled row; under the old
    // key a later flush would not find the entry.
    VZ_TRY_ASSIGN(new_key, pending_key_after_rescale(key, moved.transaction));
    // Two entries that end up with the same key would become one and a row would be lost, so the
    // whole rescale is refused.
    if (!out.emplace(std::move(new_key), std::move(moved)).second) return {veradazud_types::in_error, PENDING_SCALE_MISMATCH};
  }
  return out;
}

}  // namespace

// A missing mac or note leaves an empty field. Prefix "p", type "sale", base 500 and method "cash"
// give "p||sale|500|cash|". pending_key_after_rescale reads the prefix back up to the first bar.
std::string monetary_tx_key(std::string_view prefix, Transaction const& row) {
  std::string key(prefix);
  key += '|';
  key += row.mac.value_or("");
  key += '|';
  key += row.transaction_type;
  key += '|';
  key += std::to_string(row.base_amount);
  key += '|';
  key += row.payment_method;
  key += '|';
  key += row.note.value_or("");
  return key;
}

// Text and mac are trimmed and the mac is lower-cased, so different spellings of one station give
// one key. monetary_tx_key takes the mac as it stands.
std::string pc_start_monetary_tx_key(std::string_view text, Transaction const& row) {
  std::string key = "pc_start|";
  key += veradazud_types::text::trim(text);
  key += '|';
  if (row.mac) key += veradazud_types::text::ascii_lower(veradazud_types::text::trim(*row.mac));
  key += '|';
  key += row.transaction_type;
  key += '|';
  key += std::to_string(row.base_amount);
  key += '|';
  key += row.payment_method;
  key += '|';
  key += row.note.value_or("");
  return key;
}

// Replaces an entry already kept under the same key. The digits are stored with it so that a flush
// can tell whether the amounts still fit the current scale.
void remember_pending_monetary_tx(std::string const& key, Transaction const& row,
                                  std::optional<std::string> const& pending_write_id, std::uint8_t current_digits) {
  auto& map = pending_map();
  std::lock_guard lk(map.mu);
  map.entries[key] = PendingMonetaryTransaction{row, pending_write_id, current_digits};
}

// Returns false when nothing is kept under the key and true once the row is booked. An error means
// the row was not booked by this call.
Result<bool> flush_pending_monetary_tx(std::shared_ptr<veradazud_db::DbConn> const& db, std::string const& key,
                                       std::uint8_t current_digits) {
  auto& map = pending_map();
  PendingMonetaryTransaction entry;
  {
    std::lock_guard lk(map.mu);
    auto it = map.entries.find(key);
    if (it == map.entries.end()) return false;
    // The entry stays in the map: amounts in another scale must not reach the ledger as they are.
    if (it->second.fraction_digits != current_digits) return {veradazud_types::in_error, PENDING_SCALE_MISMATCH};
    entry = std::move(it->second);
    // Taken out under the lock before booking, so two flushes at the same time cannot both book
    // this row.
    map.entries.erase(it);
  }
  // A start's row kept without a journal entry is linked to its session by
  // its key, as the journal would have linked it.
  Result<bool> booked{false};
  auto const session = pw::start_scope_session(key);
  if (session && !entry.pending_write_id) {
    auto conn = db->get_conn();
    auto inserted = veradazud_db::transactions::queries::insert_linked_session_sale(*conn, entry.transaction, *session);
    booked = inserted ? Result<bool>{true} : Result<bool>{veradazud_types::in_error, inserted.error()};
  } else {
    // Used for rows with a journal id and for keys that name no session; the id lets the insert
    // resolve the journal entry along with the row.
    booked = insert_transaction_raw_resolving(db, entry.transaction, entry.pending_write_id);
  }
  if (!booked) {
    std::lock_guard lk(map.mu);
    // The lock was free during the booking. If another call filed a row under this key meanwhile,
    // try_emplace leaves that one in place.
    map.entries.try_emplace(key, std::move(entry));
    return {veradazud_types::in_error, booked.error()};
  }
  return true;
}

// Works on a copy. The check on the old digits keeps an entry that was already converted from
// being scaled a second time.
Result<PendingMonetaryTransaction> rescale_pending_transaction(PendingMonetaryTransaction const& entry, ScaleStep step,
                                                              std::uint8_t old_digits, std::uint8_t new_digits) {
  if (entry.fraction_digits != old_digits) return {veradazud_types::in_error, PENDING_SCALE_MISMATCH};
  PendingMonetaryTransaction out = entry;
  VZ_TRY(pw::rescale_transaction_amounts(out.transaction, step));
  out.fraction_digits = new_digits;
  return out;
}

// Only the prefix, or the text of a start, comes from the old key; the rest is built from the
// rescaled row. With a base of 500 turned into 50000, "p||sale|500|cash|" becomes
// "p||sale|50000|cash|".
Result<std::string> pending_key_after_rescale(std::string const& old_key, Transaction const& rescaled) {
  constexpr std::string_view PC_START = "pc_start|";
  std::string_view const key = old_key;
  if (key.substr(0, PC_START.size()) == PC_START) {
    auto const rest = key.substr(PC_START.size());
    auto const bar = rest.find('|');
    // A start's key needs text that is not empty and a bar after it; otherwise there is nothing to
    // rebuild it from.
    if (bar == std::string_view::npos || bar == 0) return {veradazud_types::in_error, PENDING_SCALE_MISMATCH};
    return Result<std::string>(boost::system::in_place_value, pc_start_monetary_tx_key(rest.substr(0, bar), rescaled));
  }
  auto const bar = key.find('|');
  auto const prefix = key.substr(0, bar);
  if (prefix.empty()) return {veradazud_types::in_error, PENDING_SCALE_MISMATCH};
  return Result<std::string>(boost::system::in_place_value, monetary_tx_key(prefix, rescaled));
}

// A dry run that changes nothing. The lock is released on return, so a rescale done later can
// still fail if entries were added in between.
Result<void> validate_pending_monetary_transactions_rescale(ScaleStep step, std::uint8_t old_digits,
                                                            std::uint8_t new_digits) {
  auto& map = pending_map();
  std::lock_guard lk(map.mu);
  VZ_TRY(rescaled_map(map.entries, step, old_digits, new_digits));
  return {};
}

// Rebuild and swap happen under one hold of the lock, so no other call sees a map with mixed
// scales, and on error the old map stays.
Result<void> rescale_pending_monetary_transactions(ScaleStep step, std::uint8_t old_digits, std::uint8_t new_digits) {
  auto& map = pending_map();
  std::lock_guard lk(map.mu);
  VZ_TRY_ASSIGN(moved, rescaled_map(map.entries, step, old_digits, new_digits));
  map.entries = std::move(moved);
  return {};
}

// Returns a copy, which does not follow later changes to the map.
std::map<std::string, PendingMonetaryTransaction> pending_monetary_transactions_snapshot() {
  auto& map = pending_map();
  std::lock_guard lk(map.mu);
  return map.entries;
}

// Drops the rows without booking them; journal entries in the database are not touched here.
void clear_pending_monetary_transactions() {
  auto& map = pending_map();
  std::lock_guard lk(map.mu);
  map.entries.clear();
}

}  // namespace veradazud_server::money
