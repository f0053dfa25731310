#pragma once
// The session list of the report screen: post-paid station sessions,
// prepaid time sales and time-reduction refunds of a period, newest first,
// one page at a time, each with the money it brought in and the payment
// methods used. Only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/session_records.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::sessions::queries {

inline constexpr std::uint32_t REPORTING_PAGE_DEFAULT = 100;
inline constexpr std::uint32_t REPORTING_PAGE_MAX = 500;

// The page size of a filter: 100 when absent, 1 for 0, at most 500.
std::uint32_t reporting_page_size(std::optional<std::uint32_t> limit);

// The partial-payment methods (a ","-list) then the row's own method,
// trimmed, blanks dropped, each once; none when nothing is left.
std::optional<std::string> merge_session_payment_methods(std::optional<std::string> const& partial,
                                                         std::optional<std::string> const& own);

// The filter's cashier and station (host name or MAC) narrow the rows; its
// member is not used.
[[nodiscard]] veradazud_types::Result<std::vector<veradazud_types::types::general::ReportingSessionRow>>
get_reporting_sessions(Connection& c, veradazud_types::types::general::AppStatsFilter const& filter,
                       std::uint32_t week_start, std::uint32_t day_start_hour);

}  // namespace veradazud_db::sessions::queries
