#pragma once
// The owner app's figures: business-day windows,
// the "reports" and "earnings" answers and the list of running sessions.
//
// Include from .cpp files only (Asio, JSON).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/sessions/occupancy.hpp"
#include "veradazud_server/models/cloud_link/earnings.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::cloud_link {

inline constexpr std::string_view INVALID_DATE_RANGE = "invalidDateRange";

[[nodiscard]] veradazud_types::Result<Window> yesterday_range(Date today, std::uint32_t day_start_hour);
[[nodiscard]] veradazud_types::Result<std::array<Window, 7>> last_7_days_range(Date today,
                                                                              std::uint32_t day_start_hour);
[[nodiscard]] veradazud_types::Result<std::int64_t> parse_date_param(std::string_view text, bool end,
                                                                      std::uint32_t day_start_hour);
[[nodiscard]] veradazud_types::Result<Window> mobile_report_epoch_range_at(nlohmann::json const& params,
                                                                          std::uint32_t day_start_hour, Date today);
// The business date of a moment (Unix seconds) in local time; none when the
// moment cannot be placed.
std::optional<Date> business_date_at(std::int64_t now, std::uint32_t day_start_hour);

// The "earnings" answer at the moment `now`.
[[nodiscard]] veradazud_types::Result<nlohmann::json> build_mobile_earnings_at(
    veradazud_db::DbConn& db, nlohmann::json const& params, std::uint32_t day_start_hour, std::int64_t now,
    std::uint8_t fraction_digits, std::string const& currency);
// The "reports" answer at the moment `now`.
[[nodiscard]] veradazud_types::Result<nlohmann::json> build_mobile_reports_at(veradazud_db::DbConn& db,
                                                                              nlohmann::json const& params,
                                                                              std::uint32_t day_start_hour,
                                                                              std::int64_t now,
                                                                              std::uint8_t fraction_digits);
std::array<double, 24> hourly_occupancy_ratios(veradazud_db::sessions::queries::CompletedPcSessionReport const& r,
                                               std::uint32_t clients);

// The running sessions of the Online stations.
boost::asio::awaitable<nlohmann::json> handle_mobile_active(std::optional<server::ServerHandle> server,
                                                            std::shared_ptr<veradazud_db::DbConn> db);
// One station's entry, from the values read under its lock (tests build it
// directly).
struct ActiveStationFacts {
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> started_at;
  bool has_session = false;
  std::uint32_t used_seconds = 0;
  std::uint32_t limit_seconds = 0;
  bool clock_on_server = false;
  bool time_limited = false;
  std::int64_t hour_price = 0;
  std::int64_t current_cost = 0;
  std::optional<std::string> member_name;
  std::string pc_name;
  std::string mac;
};
bool near_limit(bool time_limited, std::uint32_t limit, std::uint32_t used);

}  // namespace veradazud_server::models::cloud_link
