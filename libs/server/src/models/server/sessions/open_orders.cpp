// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/open_orders.hpp"

#include <cstdio>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "models/server/link/station_view.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;

asio::awaitable<std::int64_t> customer_open_orders_total(ServerHandle server, std::string mac) {
  // Every station's tile asks for it each second: read beside the server lock.
  auto const handle = co_await detail::find_station(server, mac);
  if (!handle) co_return 0;
  std::optional<std::string> member_id;
  std::optional<cs::PaymentType> payment_type;
  {
    auto rec = co_await (*handle)->lock();
    if (rec->member) member_id = rec->member->id;
    if (rec->session) payment_type = rec->session->payment_type;
  }
  if (payment_type == cs::PaymentType::PrePaid) {
    auto pricing = pricing_settings_now(server);
    auto const view = co_await std::move(pricing);
    if (view && view->sessions.enable_prepaid_order_time_pay) co_return 0;
  }
  std::shared_ptr<veradazud_db::DbConn> db;
  {
    auto const wiring = co_await detail::server_view(server);
    if (wiring.app) db = wiring.app->db;
  }
  if (!db) co_return 0;
  auto conn = db->get_conn();
  co_return open_orders_total_on(*conn, mac, member_id);
}

std::int64_t open_orders_total_on(veradazud_db::Connection& c, std::string const& mac,
                                  std::optional<std::string> const& member_id) {
  auto sum = veradazud_db::orders::queries::sum_open_orders_total_for_session(
      c, mac, member_id ? std::optional<std::string_view>(*member_id) : std::nullopt);
  return sum ? *sum : 0;
}

asio::awaitable<void> push_open_orders_total(ServerHandle server, std::string mac) {
  auto total_task = customer_open_orders_total(server, mac);
  auto const total = co_await std::move(total_task);
  auto send = send_command(server, mac, Command{cs::command::OpenOrdersTotal{total}});
  auto const sent = co_await std::move(send);
  if (!sent) {
    std::fprintf(stderr, "[orders] open-orders push to %s failed: %s\n", mac.c_str(), sent.error().c_str());
  } else if (!response_ok(*sent)) {
    std::fprintf(stderr, "[orders] open-orders push to %s failed: %u %s\n", mac.c_str(), response_code(*sent),
                 std::string(response_message(*sent)).c_str());
  }
}

void spawn_open_orders_push(asio::any_io_executor ex, ServerHandle server, std::string mac) {
  asio::co_spawn(ex, push_open_orders_total(std::move(server), std::move(mac)), asio::detached);
}

}  // namespace veradazud_server::models::server
