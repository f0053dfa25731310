#pragma once
// The cheat-detection workers that run beside the station listeners: the
// Steam ban sweep (at once, then every 24 hours) and the tamper persister
// (every minute). Started once per server object, on its first listener start.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::cheat_detection {

// Starts both on `ex`, sleeping on `clock` (the steady clock when null); a
// later call for the same server object starts nothing.
void start_cheat_workers(server::ServerHandle const& server, boost::asio::any_io_executor ex,
                         std::shared_ptr<WorkerClock> clock);

}  // namespace veradazud_server::models::cheat_detection
