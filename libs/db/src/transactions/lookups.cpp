// Single-purpose ledger lookups.

#include "veradazud_db/transactions/lookups.hpp"

#include <algorithm>

#include "store_rows.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::types::general::Transaction;

// Builds the refund row from a full copy of the sale, then clears what belongs to the sale alone:
// its identity, time, and payment and fiscal references. Amounts keep their sign, so is_refund is
// what marks the row as a reversal. The sale's cashier and note stay unless replacements are
// given.
Transaction reversal_row_from_sale(Transaction const& sale, std::optional<std::string> cashier_id,
                                   std::optional<std::string> note) {
  auto r = sale;
  r.id.reset();
  r.timestamp.reset();
  r.member_name.reset();
  r.is_refund = true;
  r.deleted = false;
  // Taken from sale, because r.id has already been cleared.
  r.reverses_transaction_id = sale.id;
  r.settlement_state = "none";
  r.payment_provider.reset();
  r.payment_txn_ref.reset();
  r.fiscal_receipt_no.reset();
  r.settlement_error.reset();
  r.installment_count.reset();
  if (cashier_id) r.cashier_id = std::move(cashier_id);
  if (note) r.note = std::move(note);
  return r;
}

Result<std::optional<std::int64_t>> find_recent_transaction_id(Connection& c, Transaction const& row,
                                                               std::int64_t window_seconds) {
  // Without a mac there is nothing to tie the row to a device, so no match is reported.
  if (!row.mac) return std::optional<std::int64_t>{};
  // Finds the newest live sale with the same mac, type, base amount and method inside the window.
  // Failed and pending payments are passed over, so a new attempt after one is not taken for a
  // repeat. The window is at least one second, even for zero or negative input.
  VZ_DB_TRY_ASSIGN(id, c.query_int64(
                           "SELECT id FROM transactions WHERE mac = ?1 AND transaction_type = ?2 AND base_amount = ?3 "
                           "AND payment_method = ?4 AND timestamp >= CAST(strftime('%s','now') AS INTEGER) - ?5 "
                           "AND is_refund = 0 AND deleted = 0 "
                           "AND (settlement_state IS NULL OR settlement_state NOT IN ('failed', 'pending')) "
                           "ORDER BY timestamp DESC LIMIT 1",
                           *row.mac, row.transaction_type, row.base_amount, row.payment_method,
                           std::max<std::int64_t>(window_seconds, 1)));
  return id;
}

Result<std::optional<Transaction>> find_order_sale_row(Connection& c, std::int64_t order_id,
                                                       std::string_view payment_method) {
  // MAX gives a single NULL row when nothing matches, which arrives here as an empty id. With
  // several matches the highest id wins.
  VZ_DB_TRY_ASSIGN(id, c.query_int64("SELECT MAX(id) FROM transactions WHERE order_id = ?1 AND payment_method = ?2 "
                                     "AND transaction_type = 'orders' AND is_refund = 0 AND deleted = 0",
                                     order_id, payment_method));
  if (!id) return std::optional<Transaction>{};
  return get_transaction_by_id(c, *id);
}

// Refunds and deleted rows do not count, so the result is the number of sales that carry this
// reference.
Result<std::int64_t> count_live_rows_with_txn_ref(Connection& c, std::string_view txn_ref) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM transactions WHERE payment_txn_ref = ?1 "
                                    "AND is_refund = 0 AND deleted = 0",
                                    txn_ref));
  return n.value_or(0);
}

Result<std::int64_t> count_other_refunds_of_sale(Connection& c, std::int64_t sale_id,
                                                 std::optional<std::int64_t> except) {
  // The test for a NULL ?2 is needed: id <> NULL is never true, so without it a call with no
  // exception would count nothing.
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM transactions WHERE reverses_transaction_id = ?1 "
                                    "AND is_refund = 1 AND deleted = 0 AND (?2 IS NULL OR id <> ?2)",
                                    sale_id, except));
  return n.value_or(0);
}

Result<std::vector<TelemetryTransactionRow>, DbError> list_telemetry_transactions(Connection& c, std::int64_t start,
                                                                                  std::int64_t end) {
  // The range includes start but not end, so back-to-back ranges never report a row twice. A row
  // counts as a member's when it, its session or its order names a member; each test yields 0 or
  // 1, so the flag is never NULL. Ordering by id settles equal timestamps.
  auto st = c.prepare(
      "SELECT t.timestamp, t.transaction_type, t.net_amount, "
      "(t.member_id IS NOT NULL OR EXISTS (SELECT 1 FROM sessions s WHERE s.id = t.session_id "
      "AND s.member_id IS NOT NULL) OR EXISTS (SELECT 1 FROM orders o WHERE o.id = t.order_id "
      "AND o.member_id IS NOT NULL)) FROM transactions t WHERE t.deleted = 0 AND t.is_refund = 0 "
      "AND t.timestamp >= ?1 AND t.timestamp < ?2 ORDER BY t.timestamp, t.id");
  if (!st) return st.error();
  st->bind_all(start, end);
  std::vector<TelemetryTransactionRow> out;
  while (true) {
    auto has = st->step();
    // An error partway through discards the rows gathered so far, so a caller never gets a partial
    // list.
    if (!has) return has.error();
    if (!*has) return out;
    out.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3) != 0});
  }
}

}  // namespace veradazud_db::transactions::queries
