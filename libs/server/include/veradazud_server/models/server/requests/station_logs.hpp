#pragma once
// What stations log at the server: their connections (to the access log)
// and their web filter's state and blocks. Include from .cpp files (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/web_filter/records.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_server::models::server {

// One lifecycle line per connected station: "DEVICE_UP" then "SESSION_START"
// when logging begins (`start`), "SESSION_END" then "DEVICE_DOWN" when it
// ends. Stations without a live connection or an address are skipped.
boost::asio::awaitable<void> record_access_log_snapshot(ServerHandle server, bool start);

// Adds a batch's observations to the day's site statistics; an empty list is
// dropped.
void feed_site_stats(std::string const& mac, std::string const& member_id,
                     std::vector<site_stats::SiteObservation> const& observations);

inline constexpr std::string_view EVENT_WEB_FILTER_BLOCKS = "web-filter://blocks";
inline constexpr std::string_view EVENT_WEB_FILTER_UNBLOCK = web_filter::EVENT_UNBLOCK_REQUEST;

// The latest web filter status a station reported, with the server time it
// arrived; none when it never reported.
std::optional<std::pair<veradazud_types::types::web_filter::WebFilterClientStatus, std::int64_t>>
web_filter_status_of(std::string const& mac);

// The domain as stored and shown: trimmed, ASCII lower case, at most 253
// characters.
std::string normalize_web_filter_domain(std::string_view domain);

// The reads of the window's web-filter overview.
// The newest `limit` stored blocks of all stations, newest first, and the
// number of blocks stored since the start of the local day.
veradazud_types::Result<std::pair<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>, std::int64_t>>
web_filter_recent_blocks(veradazud_db::Connection& c, std::uint32_t limit);
// Today's blocks counted by reason, largest count first.
veradazud_types::Result<std::vector<std::pair<std::string, std::int64_t>>> web_filter_blocks_today_by_category(
    veradazud_db::Connection& c);
// The categories of the filter lists the stations were last handed, with
// their number of domains, largest first; empty when no list document is
// known or it cannot be read.
std::vector<std::pair<std::string, std::uint64_t>> web_filter_category_sizes();
// When those lists were generated, as the document says.
std::optional<std::string> web_filter_lists_generated_at();

}  // namespace veradazud_server::models::server
