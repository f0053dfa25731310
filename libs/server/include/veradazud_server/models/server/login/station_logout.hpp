#pragma once
// A station ending its session (`Logout`) and its program closing
// (`ClientClosing`). The full logout settles the session once, in one
// commit; a repeated one finds nothing left to settle.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::server {

// `label`: the station's display name, else its host name (the message's
// host name for an unknown station). Errors: "transaction_write_failed",
// "reduceTimeInProgress" while another stop holds the station.
boost::asio::awaitable<Result<void>> handle_station_logout(ServerHandle server, ClientServerData const& data,
                                                           std::string peer_ip, std::optional<ClientHandle> record,
                                                           std::string label);
// Lets the station's connection go 200 ms after the answer.
boost::asio::awaitable<void> handle_client_closing(ServerHandle server, std::string mac,
                                                   std::optional<ClientHandle> record);

}  // namespace veradazud_server::models::server
