// Orders settled at their hand-over, without the till, through the order
// road: "mark_order_delivered" pays a member's order from the wallet (the
// shortfall booked as the member's debt) or a walk-in station's order from
// the prepaid session's time, or only stamps the order as handed over;
// "add_products_to_client_session" puts products on a running session from
// the window and settles them the same way.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/orders/tables.hpp"
#include "commands/orders/orders_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/order_road/hand_over.hpp"
#include "veradazud_server/models/order_road/session_products.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/orders.hpp"

namespace VeradAzud::commands {

namespace orders_detail {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;
using namespace dispatch;

// "add_products_to_client_session": products on the target's running session,
// settled at once as a hand-over; a settlement error leaves the new order
// open with its lines for the till.
asio::awaitable<Result<Json>> add_products_to_client_session(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                             std::vector<cs::PlaceOrderItem> items,
                                                             std::optional<std::string> note) {
  road::HandOverGate gate;
  gate.require_cashier = [state] { return order_cashier(state, ORDER_ADD); };
  gate.log_activity = cashier_activity_line(state);
  auto add = road::add_products_to_client_session(state, std::move(mac), std::move(items), std::move(note), gate);
  auto added = co_await std::move(add);
  if (!added) co_return Result<Json>{in_error, added.error()};
  co_return ok(dispatch::to_json(*added));
}

// "mark_order_delivered": the cashier hands an order over and the order road
// settles it.
asio::awaitable<Result<Json>> mark_order_delivered(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  road::HandOverGate gate;
  gate.require_cashier = [state] { return order_cashier(state, ORDER_CLOSE); };
  gate.log_activity = cashier_activity_line(state);
  auto settle = road::mark_order_delivered(state, id, gate);
  auto settled = co_await std::move(settle);
  if (!settled) co_return Result<Json>{in_error, settled.error()};
  co_return ok(dispatch::to_json(*settled));
}

}  // namespace

}  // namespace orders_detail

std::span<dispatch::CommandRow const> order_delivery_commands() {
  using namespace dispatch;
  static CommandRow const ROWS[] = {
      async_row<orders_detail::mark_order_delivered>("mark_order_delivered", STATE, arg<std::int64_t>("id")),
      async_row<orders_detail::add_products_to_client_session>(
          "add_products_to_client_session", STATE, arg<std::string>("mac"),
          arg<std::vector<veradazud_types::types::client_server::PlaceOrderItem>>("items"), opt<std::string>("note")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
