#pragma once
// What stations log at the server: their connections (to the access log)
// and their web filter's state and blocks. Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/web_filter/records.hpp"

namespace veradazud_server::models::server {

// One lifecycle line per connected station: "DEVICE_UP" then "SESSION_START"
// when logging begins (`start`), "SESSION_END" then "DEVICE_DOWN" when it
// ends. Stations without a live connection or an address are skipped.
boost::asio::awaitable<void> record_access_log_snapshot(ServerHandle server, bool start);

inline constexpr std::string_view EVENT_WEB_FILTER_BLOCKS = "web-filter://blocks";
inline constexpr std::string_view EVENT_WEB_FILTER_UNBLOCK = "web-filter://unblock-request";

// The latest web filter status a station reported, with the server time it
// arrived; none when it never reported.
std::optional<std::pair<veradazud_types::types::web_filter::WebFilterClientStatus, std::int64_t>>
web_filter_status_of(std::string const& mac);

// The domain as stored and shown: trimmed, ASCII lower case, at most 253
// characters.
std::string normalize_web_filter_domain(std::string_view domain);

}  // namespace veradazud_server::models::server
