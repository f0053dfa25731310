#pragma once
// The ledger side of refunds against sales already booked: how much of a sale
// is refunded, and keeping refund rows from refunding a sale beyond its gross.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::sale_refund {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr char REFUND_FAILED[] = "refundFailed";
inline constexpr char REFUND_NOTHING_SELECTED[] = "refundNothingSelected";
inline constexpr char REFUND_EXCEEDS_PAID[] = "refundExceedsPaid";
inline constexpr char REFUND_REFERENCE_PREFIX[] = "mc-ref-";
inline constexpr std::size_t REFUND_REQUEST_ID_MAX_BYTES = 64;

// A card refund made by hand at the terminal, still waiting for the cashier.
struct PendingManualRefund {
  std::int64_t id = 0;
  std::int64_t amount_minor = 0;  // gross + tip of the refund row
  bool operator==(PendingManualRefund const&) const = default;
};

// "mc-ref-" and the trimmed request id when it is 1 to 64 bytes of ASCII
// letters, digits, '-' and '_'; "refundFailed" otherwise.
[[nodiscard]] Result<std::string> refund_reference(std::string_view request_id);
// Inserts the refund row under the trimmed request id. The unique index on
// the request id refuses a second row under the same id; the caller looks the
// id up first with find_refund_by_request_id, inside its own transaction.
[[nodiscard]] Result<std::int64_t> insert_refund_row(Connection& c, Transaction const& row,
                                                     std::string_view request_id);
// The row stored under the trimmed request id, deleted or not.
[[nodiscard]] Result<std::optional<Transaction>> find_refund_by_request_id(Connection& c, std::string_view request_id);
// True when no live sale row of the order has gross left to refund (an order
// without sale rows counts as fully refunded).
[[nodiscard]] Result<bool> order_fully_refunded(Connection& c, std::int64_t order_id);
// Live non-refund "orders" rows of the order.
[[nodiscard]] Result<std::int64_t> count_order_sale_rows(Connection& c, std::int64_t order_id);
// The storno row of a slice `amount` of the sale, `refunded_before` being
// refunded already: every amount prorated so that the slices covering the
// whole gross add up exactly to the sale; the tip goes with the last slice.
[[nodiscard]] Result<Transaction> partial_reversal_row(Transaction const& sale, std::int64_t amount,
                                                       std::int64_t refunded_before);
// The live partial payments ("partial_payment:" + id) of a session with
// money in them, newest first.
[[nodiscard]] Result<std::vector<Transaction>> partial_payment_sales(Connection& c, std::string_view runtime_session_id);
// The station's prepaid session and added-time sales taken for a session
// starting at `start` (written since start - look_back, with no session id,
// not a partial payment, real money), newest first. A sale written before the
// start belongs to an earlier session when one on the station ended within
// 10 seconds before it and the start, and is left out.
[[nodiscard]] Result<std::vector<Transaction>> prepaid_session_sales(Connection& c, std::string_view mac,
                                                                     std::int64_t start, std::int64_t look_back);
// The rows of the ids that exist, in the given order.
[[nodiscard]] Result<std::vector<Transaction>> load_rows(Connection& c, std::span<std::int64_t const> ids);
// The live sale rows of a provider's basket and their gross + tip total.
[[nodiscard]] Result<std::pair<std::vector<std::int64_t>, std::int64_t>> provider_basket_sales(
    Connection& c, std::string_view provider, std::string_view reference);
// Live refund rows of the sales, leaving out `except` when given.
[[nodiscard]] Result<std::int64_t> count_refunds_of_sales(Connection& c, std::span<std::int64_t const> sale_ids,
                                                          std::optional<std::int64_t> except);
// The oldest live refund of the sale left "failed" with the marker.
[[nodiscard]] Result<std::optional<PendingManualRefund>> pending_manual_refund(Connection& c, std::int64_t sale_id,
                                                                               std::string_view marker);
// Confirms a manual refund written at or after `earliest`; true when it did.
[[nodiscard]] Result<bool> acknowledge_failed_refund(Connection& c, std::int64_t refund_id, std::string_view marker,
                                                     std::int64_t earliest);

// Sum of `gross_amount` of the live refund rows of the sale; 0 without any.
[[nodiscard]] Result<std::int64_t> live_refunded_gross(Connection& c, std::int64_t sale_id);
// Walks the refund rows about to be written, in order, and takes the sale
// link off each one that would refund its sale beyond the sale's gross
// (counting what is refunded already and the earlier rows of the list); an
// unlinked row stays a refund that belongs to no sale and needs no
// settlement. Returns the number unlinked.
[[nodiscard]] Result<std::int64_t> unlink_over_refunds(Connection& c, std::vector<Transaction>& rows);

}  // namespace veradazud_db::transactions::sale_refund
