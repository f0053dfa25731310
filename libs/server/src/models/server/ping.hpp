#pragma once
// The Ping arm of the dispatcher.

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

struct PingOutcome {
  Bytes payload;  // the encoded runtime sync record
  bool station_added = false;
  std::string display_name;
};

boost::asio::awaitable<Result<PingOutcome>> handle_ping(ServerHandle h, ClientServerData const& msg,
                                                        std::string peer_ip);

// The status the record takes from a report (the station's own status, a
// login that waits, a resumable session of a station that comes back).
client_server::ClientStatus ping_status_decision(client::Client const& rec, client_server::SessionInfo const& report,
                                                 bool auto_relogin, std::int64_t now);

}  // namespace veradazud_server::models::server
