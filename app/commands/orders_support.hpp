#pragma once
// What the order command files share: the order area's bits, the guest-tab
// key, catalogue pricing of a line, the open-orders push after a change, the
// refund row of a cancelled settled order, and the settle-on-delivery and
// prepaid-time steps that "cancel_order" and "add_products_to_client_session"
// reuse. Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/order.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace VeradAzud::commands::orders_detail {

using veradazud_types::Result;
namespace gen = veradazud_types::types::general;

// Order area bits.
inline constexpr std::uint64_t ORDER_READ = 0x1;
inline constexpr std::uint64_t ORDER_ADD = 0x2;
inline constexpr std::uint64_t ORDER_TAKE_AWAY = 0x4;
inline constexpr std::uint64_t ORDER_CLOSE = 0x8;
inline constexpr std::uint64_t ORDER_CANCEL = 0x10;

inline constexpr char ORDERS_TRANSACTION_TYPE[] = "orders";
inline constexpr char PREPAID_TIME[] = "prepaid_time";
inline constexpr char ON_ACCOUNT[] = "on_account";

// The guest tab a "tab:" key names: a signed 64-bit decimal after the exact
// prefix (optional sign, digits, nothing else); anything else is no tab.
std::optional<std::int64_t> tab_of_key(std::string_view key);

// The line that is stored: the sent order, product and quantity (clamped to
// 0.01 to 9999), the rest from the catalogue.
[[nodiscard]] Result<gen::OrderItem> catalog_priced_order_item(veradazud_db::Connection& c,
                                                               gen::OrderItem const& sent);

// The new open-orders total goes to the station from a task of its own; the
// command does not wait for it. A blank or absent key does nothing.
void push_open_orders_after_change(boost::asio::any_io_executor ex, veradazud_server::state::AppState const& state,
                                   std::optional<std::string> const& mac);

// The refund row of a cancelled settled order: the reversal of its sale, or
// a row built as the settlement built the sale when that row is gone.
[[nodiscard]] Result<gen::Transaction> reversal_row_for_cancelled_order(
    veradazud_db::Connection& c, veradazud_server::models::session_pricing::PricingSettingsView const& settings,
    std::int64_t order_id, std::string const& method, gen::Order const& order, std::string const& note,
    std::optional<std::string> const& cashier_id);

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
  gen::Order order;
  bool closed_meanwhile = false;
};

// One transaction: the order is re-read and re-checked, closed (stock out,
// total fixed) and its money row written unless one exists already. A kill
// leaves the order open without a row or closed with exactly one.
[[nodiscard]] Result<ClosedOrder> close_and_book(veradazud_db::Connection& c, std::int64_t order_id,
                                                 veradazud_server::models::session_pricing::PricingSettingsView const& settings,
                                                 CloseRequest const& request, std::optional<gen::Transaction>& row,
                                                 bool payment_taken_outside);

// Settles an order at its hand-over: from the member's wallet, from the
// station's prepaid time, or only stamped as delivered (guest tabs always).
boost::asio::awaitable<Result<gen::Order>> confirm_and_settle_order(std::shared_ptr<veradazud_server::state::AppState> state,
                                                                   std::int64_t order_id,
                                                                   std::optional<std::string> cashier_id);

// Cancels a closed order paid from prepaid time: the seconds go back to the
// paying session, a refund row is written once and the order is voided with
// its stock back.
boost::asio::awaitable<Result<gen::Order>> cancel_prepaid_time_order(
    std::shared_ptr<veradazud_server::state::AppState> state, gen::Order order, std::int64_t order_id,
    std::optional<std::string> cashier_id);

}  // namespace VeradAzud::commands::orders_detail
