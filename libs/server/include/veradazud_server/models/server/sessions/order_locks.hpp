#pragma once
// The locks that keep the settlement and the line edits of one order apart,
// the one gate around a balance check and the write it allows, and the one
// balance rule of orders. Include from .cpp files (Asio).
//
// Lock order: the money-scale read side, then the order settle lock, then
// ORDER_BALANCE_GATE, then the database connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view INSUFFICIENT_WALLET_BALANCE = "insufficientWalletBalance";
inline constexpr std::string_view INSUFFICIENT_PREPAID_BALANCE = "insufficientPrepaidBalance";

namespace detail {
struct OrderLockEntry;
}

// Holds the settle lock of one order; dropping it releases the lock and
// forgets the order's entry once nobody else holds or waits for it.
class OrderLockGuard {
 public:
  OrderLockGuard(OrderLockGuard&&) noexcept;
  OrderLockGuard& operator=(OrderLockGuard&&) = delete;
  ~OrderLockGuard();
  std::int64_t order_id() const { return order_id_; }

 private:
  friend boost::asio::awaitable<OrderLockGuard> acquire_order_settle_lock(std::int64_t order_id);
  OrderLockGuard(std::int64_t order_id, std::shared_ptr<detail::OrderLockEntry> entry,
                 sync::AsyncMutex<std::monostate>::Guard guard);
  std::int64_t order_id_;
  std::shared_ptr<detail::OrderLockEntry> entry_;
  std::optional<sync::AsyncMutex<std::monostate>::Guard> guard_;
};

// Waits for the settle lock of the order (ORDER_SETTLE_LOCKS, one entry per
// order id, created on first use).
boost::asio::awaitable<OrderLockGuard> acquire_order_settle_lock(std::int64_t order_id);
// How many orders have a settle-lock entry now (held or waited for).
std::size_t order_settle_lock_entries();

// ORDER_BALANCE_GATE: created on first use, never destroyed.
sync::AsyncMutex<std::monostate>& order_balance_gate();

// The one balance rule of orders. An amount below 1 passes. A member's
// order, when members pay orders from their wallet (or `debt_may_cover`,
// the on-account case), must fit in the wallet less the station's open
// orders, else "insufficientWalletBalance" (a member allowed debt passes
// when debt may cover it). An order without member at a prepaid station,
// when prepaid time pays orders, must fit in the value of the remaining time
// less the open orders, else "insufficientPrepaidBalance". Otherwise nothing
// is checked.
boost::asio::awaitable<Result<void>> check_order_balance(ServerHandle server, std::optional<std::string> member_id,
                                                         std::string mac, std::int64_t amount, bool debt_may_cover);

}  // namespace veradazud_server::models::server
