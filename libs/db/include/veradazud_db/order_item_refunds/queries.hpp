#pragma once
// What each refund of a station sale took back, line by line: the only
// record of which lines a partial refund covered. A later refund of a line
// may take at most the line's quantity less what the refunds not deleted
// took already. The rows belong to their refund ledger row (purged with it)
// and keep the order line from being deleted. Every operation runs on the
// connection, or the transaction open on it, that the caller passes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::order_item_refunds::queries {

inline constexpr char REFUND_NOTHING_SELECTED[] = "refundNothingSelected";
inline constexpr char REFUND_FAILED[] = "refundFailed";
// Quantities at or below this are nothing; a refund may exceed a line's
// remainder by at most this much.
inline constexpr double QTY_TOLERANCE = 1e-9;

struct RefundedLine {
  std::int64_t order_item_id = 0;
  std::string product_name;
  double qty = 0;
  std::int64_t amount_minor = 0;

  bool operator==(RefundedLine const&) const = default;
};

struct OrderLineRefundState {
  std::optional<std::int64_t> id;
  std::int64_t order_id = 0;
  std::optional<std::int64_t> product_id;
  std::string product_name;
  std::int64_t unit_price = 0;
  double qty = 0;
  double vat_rate = 0;
  std::int64_t discount_amount = 0;
  std::int64_t line_total = 0;
  bool track_stock = false;
  double refunded_qty = 0;
  std::int64_t refunded_minor = 0;

  bool operator==(OrderLineRefundState const&) const = default;
};

// One line of one refund. A quantity that is not a number above the
// tolerance: "refundNothingSelected"; a negative amount: "refundFailed";
// nothing written either way.
[[nodiscard]] Result<void> insert_refund_line(Connection& c, std::int64_t refund_transaction_id,
                                              std::int64_t order_item_id, double qty, std::int64_t amount_minor);
// What the refunds not deleted took of the line (0 for none).
[[nodiscard]] Result<double> refunded_qty_for_item(Connection& c, std::int64_t order_item_id);
// The lines one refund covered, by ascending line id (deleted or not).
[[nodiscard]] Result<std::vector<RefundedLine>> lines_for_refund(Connection& c, std::int64_t refund_transaction_id);
// Every line of the order with what the refunds not deleted took of it.
[[nodiscard]] Result<std::vector<OrderLineRefundState>> order_lines_with_refunds(Connection& c,
                                                                                 std::int64_t order_id);

}  // namespace veradazud_db::order_item_refunds::queries
