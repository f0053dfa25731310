#pragma once
// The cloud's benchmark suggestions, which compare the cafe with others:
// one GET with the stored cloud access token as bearer, its answer passed on
// unread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::telemetry {

// The answer when no cloud access token is stored: nothing is sent.
inline constexpr char CLOUD_TOKEN_MISSING[] = "cloudTokenMissing";
inline constexpr char SUGGESTIONS_PATH[] = "/v1/cloud/telemetry/suggestions";

// "YYYY-MM" with a month 01 to 12.
bool is_year_month(std::string_view text);

// The address of the request: `base` and the path, then the parameters that
// pass their check ("days" for 7, 30 or 90; "comment_date" of the shape
// "dddd-dd-dd"; "month" of is_year_month), in that order.
std::string benchmark_url(std::string const& base, std::optional<std::uint32_t> window_days,
                          std::optional<std::string> const& comment_date, std::optional<std::string> const& month);

// The cloud's JSON answer for a 2xx status; otherwise the answer's text
// "detail", or "httpError:" and the status. Blocking: run it on the blocking
// pool, without the database lock.
[[nodiscard]] veradazud_types::Result<nlohmann::ordered_json> fetch_benchmark(veradazud_db::DbConn& db,
                                                                      std::optional<std::uint32_t> window_days,
                                                                      std::optional<std::string> const& comment_date,
                                                                      std::optional<std::string> const& month);

}  // namespace veradazud_server::models::telemetry
