#pragma once
// Money given back for prepaid time taken off a running session.
//
// The booking lowers the session's 'start' settlement and the runtime total,
// arms a journal row that says the station has still to confirm the shorter
// session, and writes the refund rows — all in one transaction. Until the
// station confirms, the booking stays reversible: the reversal removes the
// rows, gives the money back to the settlement, the seconds back to the
// runtime total and deletes the journal row, again in one transaction. A
// booking left unconfirmed by an earlier run keeps its journal row, which
// the station's next contact finds by the session's scope prefix.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::settlement::prepaid_refunds {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr char INVALID_AMOUNT[] = "invalidAmount";
inline constexpr char SESSION_CLOSED[] = "reduceTimeSessionClosed";
inline constexpr char QUOTE_CHANGED[] = "reduceTimeQuoteChanged";
inline constexpr char REFUND_ROW_MISSING[] = "reduceTimeRefundRowMissing";
inline constexpr char SCOPE_KIND[] = "reduce_time_refund";
// The boot id of a journal row whose station did not answer: no run of the
// process has that id, so the next contact of the station finds the row.
inline constexpr char AWAITING_STATION[] = "awaiting-station";
inline constexpr char WALKIN_SALE_NOT_FOUND[] = "walkinConversionSaleNotFound";
inline constexpr char WALKIN_OPEN_ORDERS[] = "walkinConversionOpenOrders";
inline constexpr char WALKIN_NOTE_PREFIX[] = "walkin_conversion:";

struct PrepaidTimeRefundInput {
  Transaction refund_transaction;      // the refund's template; its gross is the whole refund
  std::string session_id;              // runtime session id
  std::string mac;
  std::vector<Transaction> refund_rows;  // the refund spread over sales; empty: the template itself
  std::string pending_write_id;
  std::string boot_id;
  std::int64_t expected_charged_minor = 0;
  std::int64_t refund_minor = 0;
  std::uint32_t expected_consumed_seconds = 0;
  std::uint32_t reduce_seconds = 0;
  std::uint32_t free_seconds_taken = 0;  // of reduce_seconds, the free ones (taken first, not refunded)
  std::uint32_t new_total_seconds = 0;
  std::uint32_t fraction_digits = 0;
};

struct PrepaidRefundBooking {
  std::optional<std::int64_t> override_reduction_minor;
  std::vector<std::int64_t> transaction_ids;
  std::int64_t first_transaction_id = 0;
  std::int64_t computed_reduction_minor = 0;
  bool runtime_total_updated = false;

  bool operator==(PrepaidRefundBooking const&) const = default;
};

// "reduce_time_refund|<session>|<mac trimmed, lowercased>|<seconds>".
std::string reduce_time_refund_scope(std::string_view session_id, std::string_view mac, std::uint32_t seconds);

// Inside the caller's transaction (opens none).
[[nodiscard]] Result<PrepaidRefundBooking> book_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in);
// The booking in a transaction of its own.
[[nodiscard]] Result<PrepaidRefundBooking> commit_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in);
// Undoes the booking exactly, in a transaction of its own.
[[nodiscard]] Result<void> reverse_prepaid_time_refund(Connection& c, PrepaidTimeRefundInput const& in,
                                                       PrepaidRefundBooking const& booking);

// (journal row id, seconds) of the session's refund bookings written by
// another run (or awaiting the station), oldest first; seconds that do not
// read as a number give 0.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::uint32_t>>> unconfirmed_time_reductions(
    Connection& c, std::string_view session_id, std::string_view boot_id);
// A walk-in guest's unused prepaid time turned into the new member's wallet
// money: the refund booked against the guest session's sales and credited to
// the wallet in one transaction; no journal row stays behind.
struct WalkinConversionInput {
  PrepaidTimeRefundInput refund;  // its rows noted "walkin_conversion:" + the conversion id
  std::string member_id;
  std::string payment_method;
  std::string conversion_id;
  std::optional<std::string> currency;
  std::optional<std::string> cashier_id;
};
struct WalkinConversionBooking {
  PrepaidRefundBooking refund;
  std::string wallet_purchase_id;
  std::int64_t credited_minor = 0;
};
// Errors: "walkinConversionSaleNotFound" (no refund rows, a row reversing no
// sale, stamps that did not all land), "invalidAmount" (blank conversion id,
// a row with another note), "walkinConversionOpenOrders", the refund's and
// the wallet credit's own.
[[nodiscard]] Result<WalkinConversionBooking> commit_walkin_prepaid_conversion(Connection& c,
                                                                             WalkinConversionInput const& in);

// Whether the runtime session's archive row exists and is closed.
[[nodiscard]] Result<bool> session_archived_closed(Connection& c, std::string_view runtime_session_id);

// Marks the journal row as awaiting the station; a missing row is no error.
[[nodiscard]] Result<void> release_unconfirmed_time_reduction(Connection& c, std::string_view id);

}  // namespace veradazud_db::settlement::prepaid_refunds
