#pragma once
// The pushes a station receives once per station record after its first
// answered status report. Include from .cpp files (Asio).

#include <chrono>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

inline constexpr std::chrono::milliseconds FIRST_CONTACT_DELAY{500};

// After `delay`: the client menu (with the station's age gate), the security
// configuration, the access-log configuration, the client restrictions and
// the web-filter policy, in this order, each to this station only. Failures
// are written to standard error; the next push runs regardless.
boost::asio::awaitable<void> first_contact_pushes(ServerHandle server, std::string mac,
                                                  std::chrono::milliseconds delay);
// Starts them after the current delay (FIRST_CONTACT_DELAY unless changed).
void spawn_first_contact_pushes(boost::asio::any_io_executor ex, ServerHandle server, std::string mac);
// Tests of other pushes put the first-contact pushes off past their end, so
// that each sees only the pushes it makes.
void set_first_contact_delay(std::chrono::milliseconds delay);

}  // namespace veradazud_server::models::server
