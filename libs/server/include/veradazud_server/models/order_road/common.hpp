#pragma once
// What the order roads share: the ledger's names for an order's rows, the
// pricing an order's row is built with, and the open-orders push after a
// change. Include from .cpp files (Asio).

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::order_road {

inline constexpr char ORDERS_TRANSACTION_TYPE[] = "orders";
inline constexpr char PREPAID_TIME[] = "prepaid_time";
inline constexpr char ON_ACCOUNT[] = "on_account";

// The pricing sections of the live settings, copied under their lock.
using session_pricing::live_pricing;

// The new open-orders total goes to the station from a task of its own; the
// caller does not wait for it. A blank or absent key does nothing.
void push_open_orders_after_change(boost::asio::any_io_executor ex, state::AppState const& state,
                                   std::optional<std::string> const& mac);

}  // namespace veradazud_server::models::order_road
