#pragma once
// The key-figure tiles of the analytics pages: net revenue, revenue per
// session, how full the stations were, the peak hour and the seven-day
// forecast from tomorrow.

#include <cstdint>
#include <optional>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/insight/analytics.hpp"

namespace veradazud_server::models::analytics {

// Busy minutes over the capacity of the stations in [from, min(to, now)],
// in percent (not capped at 100); none before `from`, without stations or
// for a span under a minute. `busy_minutes` are of the same span.
std::optional<double> occupancy_pct(std::int64_t from, std::int64_t to, std::int64_t now, std::int64_t busy_minutes,
                                    std::uint32_t stations);

[[nodiscard]] veradazud_types::Result<veradazud_types::types::insight::AnalyticsKpis> compute_analytics_kpis(
    veradazud_db::Connection& conn, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour);
// The same at a given present moment.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::insight::AnalyticsKpis> compute_analytics_kpis_at(
    veradazud_db::Connection& conn, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour, std::int64_t now);

}  // namespace veradazud_server::models::analytics
