#pragma once
// The heartbeat of a station record: one task per record that, every
// second, checks the running session (the one-time "client_time_up" notice,
// the automatic logout when the time is used up), re-prices it and pushes
// the station's tile to the window. Include from .cpp files.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::client {

// Starts the record's tick task unless one runs; a later call that finds the
// task's marker or stop flag missing starts a new one and stops the old one.
boost::asio::awaitable<void> start_timer(server::ClientHandle rec);
// The same, the task running on `ex` (the caller's executor when empty).
boost::asio::awaitable<void> start_timer(server::ClientHandle rec, boost::asio::any_io_executor ex);
// One tick's session checks (without the re-pricing and the tile push).
boost::asio::awaitable<void> calculate_online_usage(server::ClientHandle rec);

}  // namespace veradazud_server::models::client
