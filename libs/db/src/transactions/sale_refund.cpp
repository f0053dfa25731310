// Refund rows against booked sales.

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::sale_refund {

namespace tq = veradazud_db::transactions::queries;

namespace {

using veradazud_types::money::saturating_add;
namespace txt = veradazud_types::text;

// Binds the arguments in the order given and reads column 0 of each row, so the statement must
// select the id first. The ids keep the order of the statement.
template <class... A>
Result<std::vector<std::int64_t>> ids_of(Connection& c, std::string const& sql, A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  std::vector<std::int64_t> ids;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return ids;
    ids.push_back(st.int64(0));
  }
}

// Spelled out as ASCII ranges so the outcome does not depend on the locale, and bytes of
// multi-byte characters are refused.
bool valid_request_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
}

// floor(x * part / whole) for 0 <= part <= whole, whole > 0, x > 0, without
// overflow.
std::int64_t prorate(std::int64_t x, std::int64_t part, std::int64_t whole) {
  // The product is formed in 128 bits because two 64-bit factors can exceed 64 bits. As part is at
  // most whole, the quotient is at most x and fits the result type again.
  auto const p = static_cast<unsigned __int128>(static_cast<std::uint64_t>(x)) * static_cast<std::uint64_t>(part);
  return static_cast<std::int64_t>(p / static_cast<std::uint64_t>(whole));
}

// The share of `x` that the slice (refunded_before, refunded_before + amount]
// of the gross carries; the shares of slices covering the whole gross add up
// to x exactly.
std::int64_t share(std::int64_t x, std::int64_t upto, std::int64_t before, std::int64_t gross) {
  // Keeps the preconditions of prorate: a zero or negative field contributes nothing, and a zero
  // gross is never divided by.
  if (x <= 0 || gross <= 0) return 0;
  // Subtracts two running floors instead of rounding each slice alone. For x = 100 and a gross of
  // 3 refunded one unit at a time, the shares are 33, 66 - 33 = 33 and 100 - 66 = 34, which add up
  // to 100; rounding each slice down would lose 1.
  return prorate(x, std::min(upto, gross), gross) - prorate(x, std::min(before, gross), gross);
}

}  // namespace

// Builds the reference from the trimmed request id, so the same id with or without surrounding
// blanks gives the same reference.
Result<std::string> refund_reference(std::string_view request_id) {
  auto const id = txt::trim(request_id);
  // The length is checked in bytes and after trimming, so outer blanks do not use up the limit.
  if (id.empty() || id.size() > REFUND_REQUEST_ID_MAX_BYTES) return {in_error, REFUND_FAILED};
  for (char const ch : id) {
    if (!valid_request_char(ch)) return {in_error, REFUND_FAILED};
  }
  return {boost::system::in_place_value, std::string(REFUND_REFERENCE_PREFIX) + std::string(id)};
}

// Stores the request id trimmed, the same form that find_refund_by_request_id looks up; changing
// one side alone would make a repeated request miss its earlier row.
Result<std::int64_t> insert_refund_row(Connection& c, Transaction const& row, std::string_view request_id) {
  return tq::insert_transaction_row(c, row, std::string(txt::trim(request_id)));
}

Result<std::optional<Transaction>> find_refund_by_request_id(Connection& c, std::string_view request_id) {
  VZ_DB_TRY_ASSIGN(id, c.query_int64("SELECT id FROM transactions WHERE refund_request_id = ?1",
                                     txt::trim(request_id)));
  // No match is a normal empty result, not an error. The query has no condition on deleted, so the
  // id of a deleted refund is found as well.
  if (!id) return std::optional<Transaction>{};
  return tq::get_transaction_by_id(c, *id);
}

// Counts the live order sale rows whose live refunds do not yet cover their gross; the order is
// done when none is left. A sale of 1000 with refunds of 400 and 600 is covered, with 400 and 500
// it is not. An order without sale rows also gives true, so use count_order_sale_rows to tell the
// two apart.
Result<bool> order_fully_refunded(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64(
                          "SELECT COUNT(*) FROM transactions s WHERE s.order_id = ?1 AND s.transaction_type = 'orders' "
                          "AND s.is_refund = 0 AND s.deleted = 0 AND s.gross_amount > (SELECT COALESCE(SUM("
                          "r.gross_amount), 0) FROM transactions r WHERE r.reverses_transaction_id = s.id "
                          "AND r.is_refund = 1 AND r.deleted = 0)",
                          order_id));
  return n.value_or(0) == 0;
}

Result<std::int64_t> count_order_sale_rows(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM transactions WHERE order_id = ?1 "
                                    "AND transaction_type = 'orders' AND is_refund = 0 AND deleted = 0",
                                    order_id));
  return n.value_or(0);
}

// Builds the refund row for one slice of a sale without storing it. refunded_before must be the
// gross already refunded on this sale, since both the limit check and the rounding of the shares
// depend on it.
Result<Transaction> partial_reversal_row(Transaction const& sale, std::int64_t amount, std::int64_t refunded_before) {
  if (amount <= 0 || refunded_before < 0) return {in_error, REFUND_NOTHING_SELECTED};
  auto const gross = sale.gross_amount;
  // Saturates so that a huge amount stops at the maximum and fails the next check, instead of
  // wrapping to a negative number and passing it.
  auto const upto = saturating_add(amount, refunded_before);
  if (gross < upto) return {in_error, REFUND_EXCEEDS_PAID};
  auto const part = [&](std::int64_t x) { return share(x, upto, refunded_before, gross); };
  auto const vat = part(sale.vat_amount);
  auto const discount = part(sale.discount_amount);
  auto const adjustment = part(sale.adjustment_amount);
  auto const commission = part(sale.commission_fee);
  auto const fixed = part(sale.fixed_fee);
  // Solved from gross = base + vat - discount, so the slice balances in itself: amount 500,
  // discount 50 and VAT 80 give a base of 470, and 470 + 80 - 50 is 500 again.
  auto const base = amount + discount - vat;
  if (base < 0) return {in_error, REFUND_FAILED};
  // The tip is not split. It goes back whole with the refund that completes the gross: on a sale
  // of 1000 with a tip of 100, refunding 400 returns no tip and the remaining 600 returns all 100.
  auto const tip = upto == gross ? sale.tip_amount : 0;
  // Starts from the reversal of the full sale, then overwrites the figures that depend on the
  // slice. Fields not set below keep the values of that reversal.
  auto row = tq::reversal_row_from_sale(sale, std::nullopt, std::nullopt);
  row.base_amount = base;
  row.vat_amount = vat;
  row.gross_amount = amount;
  row.commission_fee = commission;
  row.fixed_fee = fixed;
  row.discount_amount = discount;
  row.adjustment_amount = adjustment;
  row.duration_minutes = part(sale.duration_minutes);
  row.tip_amount = tip;
  // Uses the slice's own shares, not those of the sale: amount 400 with commission 8, fixed fee 2
  // and no tip or adjustment gives 390.
  row.net_amount = amount + tip - commission - adjustment - fixed;
  return row;
}

Result<std::vector<Transaction>> load_rows(Connection& c, std::span<std::int64_t const> ids) {
  std::vector<Transaction> out;
  out.reserve(ids.size());
  for (auto const id : ids) {
    VZ_TRY_ASSIGN(row, tq::get_transaction_by_id(c, id));
    // Ids without a row are skipped, so the result can be shorter than the input; the order of the
    // rest is kept.
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

// The session is matched only through the exact note text, so the prefix and the id must be
// written the same way when the partial payment is booked. The newest payment comes first.
Result<std::vector<Transaction>> partial_payment_sales(Connection& c, std::string_view runtime_session_id) {
  VZ_TRY_ASSIGN(ids, ids_of(c,
                            "SELECT id FROM transactions WHERE note = ?1 AND transaction_type = 'sessions' "
                            "AND is_refund = 0 AND deleted = 0 AND gross_amount > 0 ORDER BY timestamp DESC, id DESC",
                            "partial_payment:" + std::string(runtime_session_id)));
  return load_rows(c, ids);
}

Result<std::vector<Transaction>> prepaid_session_sales(Connection& c, std::string_view mac, std::int64_t start,
                                                       std::int64_t look_back) {
  // A negative look-back counts as zero; it would otherwise move the lower bound past the session
  // start.
  auto const from = start - std::max<std::int64_t>(look_back, 0);
  // Sales from the start onwards qualify directly. An earlier one qualifies only if no session on
  // that station ended between 10 seconds before the sale and the start, as it could then belong
  // to that session. With start 1000 and a sale at 800, an end at 795 excludes the sale and an end
  // at 780 does not. The explicit test for a null note is needed because a comparison with null
  // would drop the row.
  VZ_TRY_ASSIGN(ids, ids_of(c,
                            "SELECT t.id FROM transactions t WHERE t.mac = ?1 AND t.timestamp >= ?2 AND t.deleted = 0 "
                            "AND t.is_refund = 0 AND t.transaction_type IN ('sessions', 'add_time') "
                            "AND t.session_id IS NULL AND (t.note IS NULL OR substr(t.note, 1, 16) <> "
                            "'partial_payment:') AND t.gross_amount > 0 AND " +
                                collection::collection_row("t.payment_method") +
                                " AND (t.timestamp >= ?3 OR NOT EXISTS (SELECT 1 FROM sessions s WHERE s.mac = t.mac "
                                "AND s.end_time BETWEEN t.timestamp - 10 AND ?3)) ORDER BY t.timestamp DESC, t.id DESC",
                            mac, from, start));
  return load_rows(c, ids);
}

// Collects all sale rows booked under one provider reference together with their sum, tips
// included. Without a match the list is empty and the sum is 0.
Result<std::pair<std::vector<std::int64_t>, std::int64_t>> provider_basket_sales(Connection& c,
                                                                                 std::string_view provider,
                                                                                 std::string_view reference) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, gross_amount + tip_amount FROM transactions WHERE payment_provider = ?1 "
                                 "AND payment_txn_ref = ?2 AND is_refund = 0 AND deleted = 0"));
  st.bind_all(provider, reference);
  std::pair<std::vector<std::int64_t>, std::int64_t> out{{}, 0};
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    out.first.push_back(st.int64(0));
    out.second = saturating_add(out.second, st.int64(1));
  }
}

// Adds up the counts sale by sale, so an id listed twice is counted twice.
Result<std::int64_t> count_refunds_of_sales(Connection& c, std::span<std::int64_t const> sale_ids,
                                            std::optional<std::int64_t> except) {
  std::int64_t total = 0;
  for (auto const id : sale_ids) {
    VZ_TRY_ASSIGN(n, tq::count_other_refunds_of_sale(c, id, except));
    total = saturating_add(total, n);
  }
  return total;
}

// Picks the oldest live refund of the sale that failed with exactly this marker; a refund that
// failed with another error text is not returned. The amount includes the tip.
Result<std::optional<PendingManualRefund>> pending_manual_refund(Connection& c, std::int64_t sale_id,
                                                                 std::string_view marker) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, gross_amount + tip_amount FROM transactions WHERE "
                                 "reverses_transaction_id = ?1 AND is_refund = 1 AND deleted = 0 "
                                 "AND settlement_state = 'failed' AND settlement_error = ?2 ORDER BY id ASC LIMIT 1"));
  st.bind_all(sale_id, marker);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<PendingManualRefund>{};
  return std::optional<PendingManualRefund>{PendingManualRefund{st.int64(0), st.int64(1)}};
}

// The expected state is part of the update itself, so checking and changing are one step. A second
// call no longer finds the row as failed, changes nothing and returns false.
Result<bool> acknowledge_failed_refund(Connection& c, std::int64_t refund_id, std::string_view marker,
                                       std::int64_t earliest) {
  VZ_DB_TRY(c.exec("UPDATE transactions SET settlement_state = 'confirmed', settlement_error = NULL WHERE id = ?1 "
                   "AND is_refund = 1 AND deleted = 0 AND refund_request_id IS NOT NULL AND timestamp >= ?3 "
                   "AND settlement_state = 'failed' AND settlement_error = ?2",
                   refund_id, marker, earliest));
  // Must follow the update directly, because the next write on this connection replaces the count.
  return c.changes() == 1;
}

// Gross only, without tips, so the sum can be compared with a sale's gross_amount.
Result<std::int64_t> live_refunded_gross(Connection& c, std::int64_t sale_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions "
                                    "WHERE reverses_transaction_id = ?1 AND is_refund = 1 AND deleted = 0",
                                    sale_id));
  return v.value_or(0);
}

// Changes the rows in place and returns how many lost their link. The rows must not be stored yet,
// or they would be counted both in the database sum and in the plan.
Result<std::int64_t> unlink_over_refunds(Connection& c, std::vector<Transaction>& rows) {
  // Gross of earlier rows in this batch by sale, which the database sum does not include. For a
  // sale of 1000 with 300 already refunded and two rows of 400, the first reaches 700 and is
  // planned; the second would reach 1100 and is unlinked.
  std::unordered_map<std::int64_t, std::int64_t> planned;
  std::int64_t unlinked = 0;
  for (auto& row : rows) {
    if (!row.is_refund || !row.reverses_transaction_id) continue;
    auto const sale_id = *row.reverses_transaction_id;
    VZ_TRY_ASSIGN(sale, tq::get_transaction_by_id(c, sale_id));
    // A sale that is not found counts as gross 0, so a refund with a positive gross loses its link
    // to it.
    auto const gross = sale ? sale->gross_amount : 0;
    VZ_TRY_ASSIGN(refunded, live_refunded_gross(c, sale_id));
    auto const before = planned.count(sale_id) != 0 ? planned[sale_id] : 0;
    if (gross < saturating_add(saturating_add(refunded, before), row.gross_amount)) {
      // The row stays a refund with its amounts untouched. Only its tie to the sale and the
      // settlement data that go with it are cleared.
      row.reverses_transaction_id.reset();
      row.settlement_state = "none";
      row.payment_provider.reset();
      row.payment_txn_ref.reset();
      ++unlinked;
    } else {
      // Only rows that keep their link use up the sale's gross, so a smaller refund later in the
      // batch can still fit.
      planned[sale_id] = saturating_add(before, row.gross_amount);
    }
  }
  return unlinked;
}

}  // namespace veradazud_db::transactions::sale_refund
