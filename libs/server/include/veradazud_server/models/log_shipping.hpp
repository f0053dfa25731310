#pragma once
// Shipping the diagnostic log days of stations to the vendor cloud. A day is
// shipped only when the server asked that station for it on behalf of the
// support flow, and only once: a bundle claims the asked days it lists. Every
// shipped, failed or missing closed day gets a row in the shipping ledger;
// the still-open current day never does, so it can be asked for again.
//
// The stored cloud access token is the bearer of every upload and is never
// logged. Include from .cpp files (Asio).

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_logs/records.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::log_shipping {

inline constexpr char UPLOAD_PATH[] = "/v1/cloud/logs";
inline constexpr auto UPLOAD_TIMEOUT = std::chrono::seconds(30);
// Files shipped of one bundle, and the largest size announced for a file.
inline constexpr std::size_t MAX_FILES_PER_BUNDLE = 7;
inline constexpr std::uint64_t MAX_ANNOUNCED_SIZE = 1048576;
// The source name of the server's own logs; no station ships under it.
inline constexpr std::string_view RESERVED_SOURCE = "server";

// Records that the server asked the station for `days`; the current UTC day
// among them is marked as asked while still open.
void note_asked(std::string_view mac, std::vector<std::string> const& days);
// Removes from the days asked of the station every one listed, and returns
// those that had been asked.
std::set<std::string> claim_asked(std::string_view mac, std::vector<std::string> const& days);
// Removes the open-day mark of the station and day; whether it was there.
bool take_open_ask(std::string_view mac, std::string_view day);
// The day texts of `date` and the seven days before it.
std::vector<std::string> on_demand_dates(std::chrono::year_month_day date);
std::chrono::year_month_day today_utc();
// The diagnostics consent of the settings.
bool diagnostics_enabled();
// The client version as announced: 1 to 32 letters, digits, '+', '-' and
// '.', else empty.
std::string announced_version(std::string_view version);

// Uploads one gzip log file. Errors: "httpError:" and the status of a reply
// outside 2xx, the transport error's text, "cloudTokenMissing".
boost::asio::awaitable<veradazud_types::Result<void>> upload_file(veradazud_db::DbConn& db,
                                                                  boost::asio::any_io_executor blocking,
                                                                  std::string source, std::string version,
                                                                  std::string day, std::vector<std::uint8_t> gzip,
                                                                  std::uint64_t size, bool truncated);

// Ships the asked days of a bundle a station sent and records them in the
// ledger (see the top of this file). Refused, with a warning and nothing
// written: consent off, or a blank or reserved MAC; without a stored cloud
// access token nothing happens.
boost::asio::awaitable<void> ship_client_bundle(std::shared_ptr<veradazud_db::DbConn> db, std::string mac,
                                                std::string version,
                                                veradazud_types::types::client_logs::ClientLogBundle bundle);

// The worker thread the uploads' blocking calls run on.
boost::asio::any_io_executor blocking_pool();

}  // namespace veradazud_server::models::log_shipping
