#pragma once
// Products a cashier puts on a running session from the window: a new open
// order for the station's (or console's, or guest tab's) session, one line per
// product priced from the catalogue, within the member's or station's balance,
// then settled at once as a hand-over. A settlement error leaves the new order
// open with its lines for the till. Include from .cpp files (Asio).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/order_road/gate.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/general/order.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::order_road {

inline constexpr char ORDER_ID_MISSING[] = "add_products.order_id_missing";

// The money-write lock, the gate's permission check, the new order (its
// activity line through the gate) and its settlement; the order as stored,
// or as settled when it has a station or member to settle with.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_types::types::general::Order>> add_products_to_client_session(
    std::shared_ptr<state::AppState> state, std::string key,
    std::vector<veradazud_types::types::client_server::PlaceOrderItem> items, std::optional<std::string> note,
    HandOverGate const& gate);

}  // namespace veradazud_server::models::order_road
