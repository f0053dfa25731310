#pragma once
// The background booking of member session debt as sales on account, run by
// the station server's minute pass. Passes never overlap: one that finds
// another running returns at once. Outcomes are only logged; what is booked
// lives in the database, so a repeated pass books nothing twice.
// Include from .cpp files (Asio).

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

boost::asio::awaitable<void> book_session_debt_sales(ServerHandle server);

}  // namespace veradazud_server::models::server
