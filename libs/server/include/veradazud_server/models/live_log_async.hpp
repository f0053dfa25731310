#pragma once
// The buffer side of the live log (include from .cpp files only: Asio).

#include <deque>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/live_log.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::live_log {

// Appends a copy to the buffer (dropping the oldest beyond 500), then emits
// "logs://new" with the entry through the process-wide UI handle when it is
// set; the emit's outcome is ignored.
boost::asio::awaitable<void> push_live(LiveLogEntry entry);
// Replaces the whole buffer by `entries`, in order; emits nothing.
boost::asio::awaitable<void> seed(std::vector<LiveLogEntry> entries);
// One Info line in the calling order above: the database's lock is held for
// the row's write only, then the entry is pushed live; never fails its caller.
boost::asio::awaitable<void> record_and_push(veradazud_db::DbConn& db, std::string category, std::string action,
                                             std::optional<std::string> pc, std::optional<std::string> ip,
                                             std::optional<std::string> message, std::optional<std::string> member_id,
                                             std::optional<std::string> cashier_id);
// A copy of the buffer, oldest first.
boost::asio::awaitable<std::vector<LiveLogEntry>> snapshot();

}  // namespace veradazud_server::models::live_log
