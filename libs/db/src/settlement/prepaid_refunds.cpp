// Refunds of prepaid time taken off a running session: booked, reversed and
// found again when a station never confirmed them.

#include "veradazud_db/settlement/prepaid_refunds.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/settlement/lookups.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::settlement::prepaid_refunds {

namespace {

using veradazud_types::in_error;
namespace spq = veradazud_db::session_pricing::queries;
namespace txt = veradazud_types::text;

Result<void> fail(char const* code) { return {in_error, std::string(code)}; }

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Reads the last field of a scope key, the one reduce_time_refund_scope writes: a key ending in
// "|300" gives 300. An empty field, a character other than a digit, or a number too large for 32
// bits gives 0. A single leading plus sign is accepted.
std::uint32_t read_seconds(std::string_view key) {
  auto const bar = key.rfind('|');
  std::string_view digits = bar == std::string_view::npos ? key : key.substr(bar + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t v = 0;
  for (char const ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    // The test runs after each digit, so v is at most 4294967295 before the next multiplication
    // and the 64-bit value cannot overflow, however long the field is.
    if (v > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Builds the key as kind, session, mac and seconds. The order is a contract:
// unconfirmed_time_reductions searches by the leading kind and session, and read_seconds takes
// what follows the last bar.
std::string reduce_time_refund_scope(std::string_view session_id, std::string_view mac, std::uint32_t seconds) {
  std::string out(SCOPE_KIND);
  out += '|';
  out += session_id;
  out += '|';
  // Trimmed and in lower case, so that " AA:BB " and "aa:bb" give the same key.
  out += txt::ascii_lower(txt::trim(mac));
  out += '|';
  out += std::to_string(seconds);
  return out;
}

// Checks the quote, lowers the start settlement and the runtime total, stores the pending write
// and books the refund rows. Some checks come after the first writes, so it must run inside a
// transaction that is undone on error, as commit_prepaid_time_refund and the walk-in conversion
// do.
Result<PrepaidRefundBooking> book_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in) {
  using R = Result<PrepaidRefundBooking>;
  if (in.refund_minor <= 0 || !in.refund_transaction.is_refund || in.reduce_seconds == 0)
    return R{in_error, std::string(INVALID_AMOUNT)};

  VZ_TRY_ASSIGN(stopped, queries::session_has_stop_settlement(c, in.session_id));
  if (stopped) return R{in_error, std::string(SESSION_CLOSED)};
  VZ_TRY_ASSIGN(owner, spq::runtime_session_owner(c, in.mac));
  // Only a known owner other than this session refuses the refund. Where no owner is recorded for
  // the mac, the booking goes on.
  if (owner && *owner && **owner != in.session_id) return R{in_error, std::string(SESSION_CLOSED)};

  VZ_TRY_ASSIGN(facts, queries::start_settlement_refund_facts(c, in.session_id));
  // The charged amount and the consumed seconds must still be what the caller saw when it worked
  // out the refund. If another refund or more use came in between, the caller gets QUOTE_CHANGED
  // and has to calculate again.
  if (!facts || facts->payment_type != "PrePaid" || facts->charged_amount < in.refund_minor ||
      facts->charged_amount != in.expected_charged_minor ||
      facts->prepaid_consumed_seconds != static_cast<std::int64_t>(in.expected_consumed_seconds))
    return R{in_error, std::string(QUOTE_CHANGED)};

  PrepaidRefundBooking out;
  // The computed amount can be lower than the charged one, so its reduction is limited to what is
  // there. With 1000 charged, 600 computed and a refund of 800, charged drops to 200 and computed
  // by 600 to 0. A negative computed amount is not reduced.
  out.computed_reduction_minor = std::min(in.refund_minor, std::max<std::int64_t>(facts->computed_amount, 0));
  std::int64_t const override_reduction =
      facts->charged_override_amount ? std::min(in.refund_minor, std::max<std::int64_t>(*facts->charged_override_amount, 0))
                                     : 0;
  // The reductions really applied are handed back in the booking, since the reversal cannot work
  // them out from the refund alone. The override part stays unset when there is no override.
  if (facts->charged_override_amount) out.override_reduction_minor = override_reduction;

  // The free seconds stop at 0: with 100 stored and 150 taken, 0 remains. An override of NULL
  // stays NULL and does not turn into a negative number.
  VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET charged_amount = charged_amount - ?2, "
                   "computed_amount = computed_amount - ?3, "
                   "charged_override_amount = CASE WHEN charged_override_amount IS NULL THEN NULL "
                   "ELSE charged_override_amount - ?4 END, updated_at = ?5, "
                   "prepaid_free_seconds = MAX(prepaid_free_seconds - ?6, 0) "
                   "WHERE session_id = ?1 AND settlement_stage = 'start'",
                   in.session_id, in.refund_minor, out.computed_reduction_minor, override_reduction, now_seconds(),
                   static_cast<std::int64_t>(in.free_seconds_taken)));

  VZ_TRY_ASSIGN(updated, spq::set_runtime_session_total(c, in.mac, in.session_id, in.new_total_seconds));
  out.runtime_total_updated = updated;

  auto const scope = reduce_time_refund_scope(in.session_id, in.mac, in.reduce_seconds);
  // The pending write is stored in the same transaction as the money rows, so a refund that a
  // station never confirms can be found again by its scope and the boot id stored here.
  VZ_TRY(transactions::pending_writes::prepare_pending_write(c, in.pending_write_id, scope, in.refund_transaction,
                                                             static_cast<std::uint8_t>(in.fraction_digits),
                                                             in.boot_id));

  std::vector<Transaction> rows;
  // Without split rows the refund is booked as a single row, the refund transaction itself.
  if (in.refund_rows.empty()) {
    rows.push_back(in.refund_transaction);
  } else {
    std::int64_t sum = 0;
    for (auto const& r : in.refund_rows) {
      // The sum is tested for overflow before the addition, which works because negative amounts
      // are refused first. Each part must be a refund.
      if (!r.is_refund || r.gross_amount < 0 || sum > std::numeric_limits<std::int64_t>::max() - r.gross_amount)
        return R{in_error, std::string(INVALID_AMOUNT)};
      sum += r.gross_amount;
    }
    // The parts must add up to the whole: 300 and 200 for a refund of 500 pass, 300 and 150 are
    // refused. The settlement was already lowered above, so the caller's rollback has to undo
    // that.
    if (sum != in.refund_transaction.gross_amount) return R{in_error, std::string(INVALID_AMOUNT)};
    rows = in.refund_rows;
    // Works on the copy in rows, so the input keeps its links. A row that no longer fits its sale
    // is still booked, and the count goes to the log.
    VZ_TRY_ASSIGN(unlinked, transactions::sale_refund::unlink_over_refunds(c, rows));
    if (unlinked > 0)
      std::fprintf(stderr, "[settlement] %lld reduce-time refund row(s) no longer fit their sale; booked unlinked\n",
                   static_cast<long long>(unlinked));
  }
  for (auto const& r : rows) {
    VZ_TRY_ASSIGN(id, transactions::queries::insert_transaction_row(c, r, std::nullopt));
    // The ids are kept in booking order, because the reversal deletes exactly these rows and the
    // walk-in conversion stamps them.
    out.transaction_ids.push_back(id);
  }
  // There is an id to take here: both branches above start from at least one row, and a failed
  // insert has already returned.
  out.first_transaction_id = out.transaction_ids.front();
  return out;
}

// The booking is moved out of the lambda but returned only after the commit went through; on
// failure the caller gets the error alone.
Result<PrepaidRefundBooking> commit_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in) {
  PrepaidRefundBooking out;
  VZ_TRY(queries::run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(b, book_prepaid_time_refund(c, in));
    out = std::move(b);
    return {};
  }));
  return out;
}

// Undoes a booking from the same input and the result it returned. The two must belong together:
// the input gives the refund and the free seconds, the booking gives the row ids and the
// reductions really made.
Result<void> reverse_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in,
                                         PrepaidRefundBooking const& booking) {
  return queries::run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(stopped, queries::session_has_stop_settlement(c, in.session_id));
    // After the stop the session's final bill is settled, so the start amounts are no longer
    // changed.
    if (stopped) return fail(SESSION_CLOSED);
    for (auto const id : booking.transaction_ids) {
      // The id alone is not enough: the row must also be a refund with the same note, where IS
      // lets a missing note match NULL. If one row is not found, the transaction fails and the
      // rows deleted before it come back.
      VZ_DB_TRY(c.exec("DELETE FROM transactions WHERE id = ?1 AND is_refund = 1 AND note IS ?2", id,
                       in.refund_transaction.note));
      if (c.changes() != 1) return fail(REFUND_ROW_MISSING);
    }
    // Adds back what was taken. In the example of 1000 charged, 600 computed and 800 refunded,
    // charged goes from 200 to 1000 and computed from 0 to 600. The free seconds are capped at the
    // largest 32-bit value.
    VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET charged_amount = charged_amount + ?2, "
                     "computed_amount = computed_amount + ?3, "
                     "charged_override_amount = CASE WHEN charged_override_amount IS NULL THEN NULL "
                     "ELSE charged_override_amount + ?4 END, updated_at = ?5, "
                     "prepaid_free_seconds = MIN(prepaid_free_seconds + ?6, 4294967295) "
                     "WHERE session_id = ?1 AND settlement_stage = 'start'",
                     in.session_id, in.refund_minor, booking.computed_reduction_minor,
                     booking.override_reduction_minor.value_or(0), now_seconds(),
                     static_cast<std::int64_t>(in.free_seconds_taken)));
    VZ_TRY_ASSIGN(total, spq::runtime_session_total(c, in.mac, in.session_id));
    if (total) {
      // Added in 64 bits and then capped, as a 32-bit sum could wrap to a small total: 4294967000
      // plus 600 becomes 4294967295, not 304. Without a stored total for this session there is
      // nothing to restore.
      std::uint64_t const restored = static_cast<std::uint64_t>(*total) + in.reduce_seconds;
      auto const capped = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(restored, std::numeric_limits<std::uint32_t>::max()));
      VZ_TRY(spq::set_runtime_session_total(c, in.mac, in.session_id, capped));
    }
    // With the refund gone the pending write must go too, or unconfirmed_time_reductions would
    // still report it.
    VZ_DB_TRY(c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1", in.pending_write_id));
    return {};
  });
}

// Gives the pending write id and the reduced seconds of each refund that the given boot did not
// store. A key with an unreadable last field is still listed, with 0 seconds.
Result<std::vector<std::pair<std::string, std::uint32_t>>> unconfirmed_time_reductions(Connection& c,
                                                                                   std::string_view session_id,
                                                                                   std::string_view boot_id) {
  std::string prefix(SCOPE_KIND);
  prefix += '|';
  prefix += session_id;
  // The closing bar ends the session id, so a search for session "s1" does not pick up the keys of
  // "s10".
  prefix += '|';
  VZ_TRY_ASSIGN(rows, queries::unconfirmed_time_reductions(c, prefix, boot_id));
  std::vector<std::pair<std::string, std::uint32_t>> out;
  out.reserve(rows.size());
  for (auto& [id, key] : rows) out.emplace_back(std::move(id), read_seconds(key));
  return out;
}

// Turns prepaid time of a walk-in into wallet credit for a member: refund, credit and stamps
// succeed together or not at all. It needs split refund rows, as each must point to the sale it
// reverses.
Result<WalkinConversionBooking> commit_walkin_prepaid_conversion(Connection& c, WalkinConversionInput const& in) {
  using R = Result<WalkinConversionBooking>;
  if (in.refund.refund_rows.empty()) return R{in_error, std::string(WALKIN_SALE_NOT_FOUND)};
  auto const note = std::string(WALKIN_NOTE_PREFIX) + in.conversion_id;
  if (txt::trim(in.conversion_id).empty()) return R{in_error, std::string(INVALID_AMOUNT)};
  for (auto const& row : in.refund.refund_rows) {
    // The note carries the conversion id, so each refund row must bear the same note that the
    // wallet credit gets below.
    if (row.note != note) return R{in_error, std::string(INVALID_AMOUNT)};
  }
  WalkinConversionBooking out;
  VZ_TRY(queries::run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(orders, orders::queries::list_open_orders_for_mac(c, in.refund.mac));
    for (auto const& o : orders) {
      // An open order on a tab has its bill already; one without a tab would be left with the
      // walk-in session, so it stops the conversion.
      if (!o.tab_id) return fail(WALKIN_OPEN_ORDERS);
    }
    VZ_TRY_ASSIGN(booked, book_prepaid_time_refund(c, in.refund));
    for (auto const id : booked.transaction_ids) {
      VZ_TRY_ASSIGN(reverses, queries::ledger_row_reverses_another(c, id));
      // The booking may have unlinked a row that no longer fits its sale. A plain refund accepts
      // that, a conversion does not: it fails here, before the wallet is credited, and the booking
      // is undone.
      if (!reverses || !*reverses) return fail(WALKIN_SALE_NOT_FOUND);
    }
    // The conversion finishes the booking here: nothing awaits a station.
    VZ_DB_TRY(c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1", in.refund.pending_write_id));
    members::membership_service::MoneyActionRequest credit;
    credit.member_id = in.member_id;
    // The credit is the refunded amount, so the money only changes its place.
    credit.amount_minor = in.refund.refund_minor;
    credit.currency = in.currency;
    credit.payment_method = in.payment_method;
    credit.cashier_id = in.cashier_id;
    credit.note = note;
    VZ_TRY_ASSIGN(purchase, members::membership_service::credit_wallet_from_prepaid_conversion(c, credit));
    std::int64_t stamped = 0;
    for (auto const id : booked.transaction_ids) {
      VZ_DB_TRY(c.exec("UPDATE transactions SET walkin_conversion_id = ?2 WHERE id = ?1", id, in.conversion_id));
      stamped += c.changes();
    }
    VZ_DB_TRY(c.exec("UPDATE transactions SET walkin_conversion_id = ?2 WHERE id = (SELECT sale_transaction_id "
                     "FROM member_campaign_purchases WHERE id = ?1)",
                     purchase, in.conversion_id));
    stamped += c.changes();
    // Besides the refund rows, the sale row behind the wallet purchase must be stamped: two refund
    // rows make three updates. A lower count means that the purchase has no sale row to find, and
    // the whole conversion is undone.
    if (stamped != static_cast<std::int64_t>(booked.transaction_ids.size()) + 1) return fail(WALKIN_SALE_NOT_FOUND);
    VZ_DB_TRY(c.exec("UPDATE members SET last_minimum_charged_at = ?2 WHERE id = ?1", in.member_id, now_seconds()));
    out.refund = std::move(booked);
    out.wallet_purchase_id = std::move(purchase);
    out.credited_minor = in.refund.refund_minor;
    return {};
  }));
  return out;
}

// True only for an archive row that is closed. A session that is still open and one with no
// archive row both give false. The id is trimmed before the comparison.
Result<bool> session_archived_closed(Connection& c, std::string_view runtime_session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM sessions WHERE runtime_session_id = ?1 "
                                    "AND is_open = 0)",
                                    txt::trim(runtime_session_id)));
  return v.value_or(0) != 0;
}

// Keeps the pending write and only replaces its boot id with the waiting mark. Since
// unconfirmed_time_reductions selects boot ids other than the given one, a later search by a real
// boot id still finds the row. An unknown id changes nothing and is no error.
Result<void> release_unconfirmed_time_reduction(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("UPDATE pending_monetary_writes SET boot_id = ?2, updated_at = ?3 WHERE id = ?1", id,
                   std::string_view(AWAITING_STATION), now_seconds()));
  return {};
}

}  // namespace veradazud_db::settlement::prepaid_refunds
