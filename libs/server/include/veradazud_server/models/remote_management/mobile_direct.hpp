#pragma once
// The owner app's screenshot link on the cafe LAN (TCP 47654 of every IPv4
// interface): the process-wide token store, the listener started once at
// start-up, and the minting of a token for one target.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::remote_management {

// Starts the listener once per process (a second call does nothing).
void init_mobile_direct(server::ServerHandle server, boost::asio::any_io_executor ex);
// A single-use token for `scope` (a station's MAC as validate_mac writes
// it, or "__server__:app" / "__server__:desktop") and its expiry in Unix
// seconds.
std::pair<std::string, std::uint64_t> mint_token(std::string scope);

// The server's LAN address as the owner app should dial it: the local
// address of the default route when it is a private IPv4 address (not
// loopback nor link-local), else nothing. Blocking socket calls: run it on
// a blocking pool.
std::vector<std::string> discover_lan_ips();

// Has the station take a full screenshot and waits (about 10 s at most) for
// the saved file; its bytes, or "screenshot_timeout" and the like.
boost::asio::awaitable<veradazud_types::Result<std::vector<std::uint8_t>>> capture_screenshot(server::ServerHandle server,
                                                                                              std::string mac);

}  // namespace veradazud_server::models::remote_management
