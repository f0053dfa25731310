#pragma once
// A station's open-orders total: what its running session owes for the
// orders not yet paid, shown on the station's tile. After a change of the
// station's orders the server pushes the new total to the station unasked.
// Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_server::models::server {

// The total of the open orders of the station's session (on no guest tab;
// with a member also the member's station-less orders not on account); 0 for
// a prepaid session whose orders are paid from its time, and 0 whenever the
// station, the application state or the read is missing.
boost::asio::awaitable<std::int64_t> customer_open_orders_total(ServerHandle server, std::string mac);

// The same total read on `c`, for a caller that has copied the station's
// member from its record and found that the session's orders are not paid
// from its time; 0 when the read fails.
std::int64_t open_orders_total_on(veradazud_db::Connection& c, std::string const& mac,
                                  std::optional<std::string> const& member_id);

// Sends that total to the station as "OpenOrdersTotal" and waits for its
// reply; a station not in the registry is sent 0 (and answered locally). A
// failed send is written to standard error and dropped.
boost::asio::awaitable<void> push_open_orders_total(ServerHandle server, std::string mac);

// Starts the push as a task of its own; nothing waits for it.
void spawn_open_orders_push(boost::asio::any_io_executor ex, ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::server
