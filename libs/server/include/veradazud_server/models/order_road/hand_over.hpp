#pragma once
// Orders settled at their hand-over, without the till: a member's order paid
// from the wallet (the shortfall booked as the member's debt), a walk-in
// station's order paid from the prepaid session's time, or an order only
// stamped as handed over (guest tabs always); and the give-back of an order
// paid from prepaid time when it is cancelled. Include from .cpp files (Asio).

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

inline constexpr char INSUFFICIENT_WALLET_BALANCE[] = "insufficientWalletBalance";
inline constexpr char INSUFFICIENT_PREPAID_BALANCE[] = "insufficientPrepaidBalance";
inline constexpr char PREPAID_TIME_DEDUCT_FAILED[] = "prepaidTimeDeductFailed";
inline constexpr char PREPAID_TIME_RESTORE_FAILED[] = "prepaidTimeRestoreFailed";

// The cashier's hand-over of an order: the money-write lock, the gate's
// permission check, then the settlement below.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_types::types::general::Order>> mark_order_delivered(
    std::shared_ptr<state::AppState> state, std::int64_t order_id, HandOverGate const& gate);

// Settles an order at its hand-over: from the member's wallet, from the
// station's prepaid time, or only stamped as delivered (guest tabs always).
// The caller holds the money-write lock.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_types::types::general::Order>> confirm_and_settle_order(
    std::shared_ptr<state::AppState> state, std::int64_t order_id, std::optional<std::string> cashier_id,
    ActivityLine const& log_activity);

// Cancels a closed order paid from prepaid time: the seconds go back to the
// paying session, a refund row is written once and the order is voided with
// its stock back. The caller holds the money-write lock.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_types::types::general::Order>> cancel_prepaid_time_order(
    std::shared_ptr<state::AppState> state, veradazud_types::types::general::Order order, std::int64_t order_id,
    std::optional<std::string> cashier_id);

// The refund row of a cancelled settled order: the reversal of its sale, or
// a row built as the settlement built the sale when that row is gone.
[[nodiscard]] Result<veradazud_types::types::general::Transaction> reversal_row_for_cancelled_order(
    veradazud_db::Connection& c, session_pricing::PricingSettingsView const& settings, std::int64_t order_id,
    std::string const& method, veradazud_types::types::general::Order const& order, std::string const& note,
    std::optional<std::string> const& cashier_id);

}  // namespace veradazud_server::models::order_road
