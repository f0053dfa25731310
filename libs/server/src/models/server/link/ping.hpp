#pragma once
// The Ping arm of the dispatcher.

#include <memory>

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

// The runtime's workers of the listener that serves `server`: what a status
// report starts and nobody awaits (pushes, update offers) may wait for the
// database, and runs there rather than on the station link's thread, which
// reads every station's messages. Set when the listener starts.
void set_follow_up_executor(ServerHandle const& server, boost::asio::any_io_executor ex);

boost::asio::awaitable<Result<PingOutcome>> handle_ping(ServerHandle h, ClientServerData const& msg,
                                                        std::string peer_ip);

// The station's directory row for its report: read on the database's read
// connection, so that the answer never waits for the main connection's
// holder. A known row that the report changes is refreshed a moment later,
// with the refreshes of other stations, in one transaction off the station
// link; a new station is named as the settings say and inserted before the
// answer. Answers the row's display name. While bookkeeping writes are
// paused the stored row answers and nothing is written. A storage failure
// comes back as "serverStorageError: ..." (the dispatcher answers 503).
boost::asio::awaitable<Result<std::string>> directory_row_for_ping(
    std::shared_ptr<veradazud_db::DbConn> db, std::string mac, std::string hostname, std::string peer_ip,
    std::string version, client_server::OsInfo os, veradazud_types::types::settings::ClientSettings const& cs,
    std::int64_t now);

// The status the record takes from a report (the station's own status, a
// login that waits, a resumable session of a station that comes back).
client_server::ClientStatus ping_status_decision(client::Client const& rec, client_server::SessionInfo const& report,
                                                 bool auto_relogin, std::int64_t now);

}  // namespace veradazud_server::models::server
