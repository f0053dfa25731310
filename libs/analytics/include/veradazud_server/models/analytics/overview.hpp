#pragma once
// The owner's one-screen summary of a period, computed in one pass of
// read-only queries over the ledger, sessions, expenses and usage data on a
// connection the caller has locked. Nothing is kept between calls.

#include <cstdint>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/overview.hpp"

namespace veradazud_server::models::analytics {

// The summary of [from, to] as of the present moment.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::insight::AnalyticsOverview> compute_analytics_overview(
    veradazud_db::Connection& conn, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour);
// The same as of `now`, which only bounds how far occupancy is counted.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::insight::AnalyticsOverview>
compute_analytics_overview_at(veradazud_db::Connection& conn, std::int64_t now, std::int64_t from, std::int64_t to,
                              std::uint8_t day_start_hour);

}  // namespace veradazud_server::models::analytics
