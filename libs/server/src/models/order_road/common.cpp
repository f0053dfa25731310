// The order roads' shared steps.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/order_road/common.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::order_road {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace text = veradazud_types::text;

// Tells the station its new open-orders total, then refreshes its tile.
asio::awaitable<void> push_and_refresh_tile(srv::ServerHandle server, std::string mac) {
  // The two steps are awaited in turn, so the tile is refreshed only after the push has finished.
  auto push = srv::push_open_orders_total(server, mac);
  co_await std::move(push);
  auto tile = srv::client_callback(server, mac);
  co_await std::move(tile);
}

}  // namespace

// Returns without waiting for the station, so callers learn nothing about the outcome. A missing
// or blank MAC means there is no station to tell; trimming serves that test only, and the MAC is
// passed on as it is.
void push_open_orders_after_change(asio::any_io_executor ex, state::AppState const& state,
                                   std::optional<std::string> const& mac) {
  if (!mac || text::trim(*mac).empty()) return;
  // The detached coroutine takes its arguments by value, because the caller may be finished before
  // it runs.
  asio::co_spawn(ex, push_and_refresh_tile(state.server, *mac), asio::detached);
}

}  // namespace veradazud_server::models::order_road
