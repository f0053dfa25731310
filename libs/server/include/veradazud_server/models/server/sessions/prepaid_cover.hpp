#pragma once
// Small charges at a station (an AI chat message, a USB copy, a printed
// page) paid out of the time its prepaid session still has: the amount is
// turned into seconds at the session's hourly rate, the station is told to
// take them off its clock first, then the server's record follows and the
// consumption is recorded. The caller charges what is not covered its own
// way. Include from .cpp files (Asio).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

// The part of `amount_minor` covered, 0 up to the amount; 0 for every
// refusal (another session, not prepaid, no rate, a time change in flight,
// a station that did not take the seconds off). One second of the session
// is always left over.
boost::asio::awaitable<std::int64_t> cover_from_prepaid_time(ServerHandle server, std::string mac,
                                                             std::int64_t amount_minor,
                                                             std::optional<std::string> session_id);

// Called with the amount about to be covered once every check has passed and
// before the station is told; false stops the take (nothing is taken). A
// caller that must survive a restart between the take and its own record
// writes the amount down here first.
using PrepaidJournal = std::function<bool(std::int64_t covered_minor)>;
// The same, the amount handed to `journal` before the time is taken.
boost::asio::awaitable<std::int64_t> cover_from_prepaid_time_journalled(ServerHandle server, std::string mac,
                                                                        std::int64_t amount_minor,
                                                                        std::optional<std::string> session_id,
                                                                        PrepaidJournal journal);

}  // namespace veradazud_server::models::server
