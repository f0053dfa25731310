#pragma once
// The claim a move, swap or payment transfer puts on a station record while
// it works (`move_in_flight`), so that a late report of the session being
// moved is ignored; released on every way out.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server/link/station_server.hpp"

namespace veradazud_server::models::server {

boost::asio::awaitable<void> clear_in_flight(std::optional<ClientHandle> const& rec);
boost::asio::awaitable<void> clear_both(std::optional<ClientHandle> a, std::optional<ClientHandle> b);

}  // namespace veradazud_server::models::server
