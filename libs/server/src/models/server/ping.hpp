#pragma once
// The Ping arm of the dispatcher.

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::server {

struct PingOutcome {
  Bytes payload;  // the encoded runtime sync record
  bool station_added = false;
  std::string display_name;
};

boost::asio::awaitable<Result<PingOutcome>> handle_ping(ServerHandle h, ClientServerData const& msg,
                                                        std::string peer_ip);

// Writes the station's directory row from its report (a new station is named
// as the settings say) and answers the row's display name. While bookkeeping
// writes are paused the stored row answers instead. A storage failure comes
// back as "serverStorageError: ..." (the dispatcher answers 503).
Result<std::string> directory_row_for_ping(veradazud_db::DbConn& db, std::string const& mac,
                                           std::string const& hostname, std::string const& peer_ip,
                                           std::string const& version, client_server::OsInfo const& os,
                                           veradazud_types::types::settings::ClientSettings const& cs,
                                           std::int64_t now);

// The status the record takes from a report (the station's own status, a
// login that waits, a resumable session of a station that comes back).
client_server::ClientStatus ping_status_decision(client::Client const& rec, client_server::SessionInfo const& report,
                                                 bool auto_relogin, std::int64_t now);

}  // namespace veradazud_server::models::server
