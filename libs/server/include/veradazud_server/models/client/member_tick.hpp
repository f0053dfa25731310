#pragma once
// The billing of a member's running session on each tick: the membership
// ledger draws the session's usage from the member's lots (or books a debt
// when the member may run one), and the station record learns what was
// charged, how long the balances still cover it and whether it must stop.
// Include from .cpp files (Asio).

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::client {

// Whether the member session must stop now (its balances are used up).
// Without application handles, or for a station without a member session,
// nothing is billed and the answer is no.
boost::asio::awaitable<bool> member_usage_tick(server::ClientHandle rec, server::ServerHandle server);

}  // namespace veradazud_server::models::client
