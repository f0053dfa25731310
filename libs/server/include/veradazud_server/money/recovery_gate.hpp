#pragma once
// The gate that keeps money writes out until the start-up pass over the
// money-write journal has finished. Start-up closes it before any command can
// run and the console start-up task opens it once the pass is over, whatever
// its outcome. A process that never closes it (a test, recovery mode) never
// waits.
//
// Money-writing commands take `acquire_money_write_lock` instead of the bare
// money-scale lock: it waits at the gate, then takes the money-scale lock
// shared, so a write can neither overtake recovery nor overlap a change of
// the money scale.
//
// Include from .cpp files only (Asio).

#include <variant>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::money {

// Closes the gate; waits while it is closed already (it is closed once).
void close_money_recovery_gate();
// Opens the gate; a no-op when it is open.
void open_money_recovery_gate();
// Whether the gate is closed now.
bool money_recovery_pending();
// Returns once the gate is open.
boost::asio::awaitable<void> money_recovery_finished();
// Waits at the gate, then takes the money-scale lock shared.
boost::asio::awaitable<sync::AsyncRwLock<std::monostate>::ReadGuard> acquire_money_write_lock();

}  // namespace veradazud_server::money
