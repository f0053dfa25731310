#pragma once
// An order closed at the till: the payment of an open order that is on no
// guest tab, of exactly what the order costs (after the payment method's
// discount), and the order's close with its one money row in one database
// transaction, so that a kill leaves the order open without a row or closed
// with exactly one. Include from .cpp files (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/order_road/gate.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/order.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::order_road {

inline constexpr char BILL_DISCOUNT_UNSUPPORTED[] = "billDiscountUnsupported";
inline constexpr char ORDER_BELONGS_TO_BILL[] = "orderBelongsToBill";
inline constexpr char ORDER_TOTAL_CHANGED[] = "orderTotalChanged:";
inline constexpr char PAYMENT_REQUIRED[] = "paymentRequired";
inline constexpr char PAYMENT_AMOUNT_MISMATCH[] = "paymentAmountMismatch:";
inline constexpr char ORDER_ALREADY_CLOSED[] = "orderAlreadyClosed";
inline constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";

// What the cashier sent and saw at the till, against which the order's
// current lines are checked before it may close.
struct CloseRequest {
  std::optional<std::int64_t> expected_total;
  std::optional<std::int64_t> charged;  // the draft's amount; none without a payment
  std::optional<std::string> method;
  std::optional<std::int64_t> override_bps;
  std::int64_t first_sum = 0;
};

struct ClosedOrder {
  veradazud_types::types::general::Order order;
  bool closed_meanwhile = false;
};

// One transaction: the order is re-read and re-checked, closed (stock out,
// total fixed) and its money row written unless one exists already. A kill
// leaves the order open without a row or closed with exactly one.
[[nodiscard]] Result<ClosedOrder> close_and_book(veradazud_db::Connection& c, std::int64_t order_id,
                                                 session_pricing::PricingSettingsView const& settings,
                                                 CloseRequest const& request,
                                                 std::optional<veradazud_types::types::general::Transaction>& row,
                                                 bool payment_taken_outside);

// What the till sends to close an order.
struct TillClose {
  std::int64_t order_id = 0;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;  // none: nothing to pay
  std::optional<std::int64_t> expected_total;
  std::optional<std::int64_t> method_discount_bps_override;
};

// Takes the payment and closes the order; the closed order (also when it was
// closed already). Holds the money-write lock throughout.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_types::types::general::Order>> close_order(
    std::shared_ptr<state::AppState> state, TillClose request, TillGate const& gate);

}  // namespace veradazud_server::models::order_road
