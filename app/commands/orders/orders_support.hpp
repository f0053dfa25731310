#pragma once
// What the order command files share: the order area's bits and the order
// road's permission step and activity line. The steps of an order's business
// (the till close, the hand-over settlement, products put on a session, the
// prepaid-time give-back, a line's catalogue price) are the server library's
// order road; its shared names are used here as they are.
// Include from .cpp files (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/order_road/common.hpp"
#include "veradazud_server/models/order_road/gate.hpp"
#include "veradazud_server/models/order_road/lines.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/order.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands::orders_detail {

using veradazud_types::Result;
namespace gen = veradazud_types::types::general;
namespace road = veradazud_server::models::order_road;

// Order area bits.
inline constexpr std::uint64_t ORDER_READ = 0x1;
inline constexpr std::uint64_t ORDER_ADD = 0x2;
inline constexpr std::uint64_t ORDER_TAKE_AWAY = 0x4;
inline constexpr std::uint64_t ORDER_CLOSE = 0x8;
inline constexpr std::uint64_t ORDER_CANCEL = 0x10;

using road::ON_ACCOUNT;
using road::ORDERS_TRANSACTION_TYPE;
using road::PREPAID_TIME;
using road::push_open_orders_after_change;

using road::catalog_priced_order_item;
using road::tab_of_key;

// The signed-in cashier's id once the order area's write check for `bit`
// passes: the order road's permission step.
boost::asio::awaitable<Result<std::string>> order_cashier(std::shared_ptr<veradazud_server::state::AppState> state,
                                                          std::uint64_t bit);

// The order road's activity line: the window's action log in the cashier's
// name.
road::ActivityLine cashier_activity_line(std::shared_ptr<veradazud_server::state::AppState> state);

}  // namespace VeradAzud::commands::orders_detail
