#pragma once
// What a cashier without the right to the whole history may not read of an
// overview: the figures that compare with or look beyond the period (the
// trend, the months, the forecast and what is drawn from them).

#include "commands/cashier_access.hpp"
#include "veradazud_types/types/telemetry/local_stats.hpp"

namespace veradazud_types::types::insight {
struct AnalyticsOverview;
}

namespace VeradAzud::commands {

// An administrator, or a role whose row is present with report bit 0x2.
bool has_history_right(CashierAccessContext const& ctx);

// Unchanged with the history right; otherwise without the trend, the
// monthly series, the forecast, the trend insight and the expense advice.
veradazud_types::types::insight::AnalyticsOverview redact_historical_analytics_overview(
    CashierAccessContext const& ctx, veradazud_types::types::insight::AnalyticsOverview overview);
// Unchanged with the history right; otherwise without the 30-day member
// count, the weekday-by-hour matrix and the busiest and quietest hour and
// weekday.
veradazud_types::types::telemetry::LocalStatsOverview redact_historical_overview(
    CashierAccessContext const& ctx, veradazud_types::types::telemetry::LocalStatsOverview overview);

}  // namespace VeradAzud::commands
