/*
 * Empties the parts of a finished overview that reach past the period, for a cashier without the
 * history right. Both redactors take the overview by value, ask has_history_right first and hand
 * it back untouched when it grants the right.
 */
#include "commands/reports/redaction.hpp"

#include <algorithm>
#include <variant>

#include "commands/till/till_support.hpp"
#include "veradazud_types/types/insight/overview.hpp"

namespace VeradAzud::commands {

namespace insight = veradazud_types::types::insight;
namespace telemetry = veradazud_types::types::telemetry;

bool has_history_right(CashierAccessContext const& ctx) {
  namespace gen = veradazud_types::types::general;
  if (gen::is_admin(ctx.cashier.role)) return true;
  // The role id and the loaded role row must both be present before the mask is read, so a missing
  // row means no right. A mask of 0x1 gives false, 0x3 gives true.
  return gen::role_id_of(ctx.cashier.role) && ctx.role && (ctx.role->report_mask & REPORT_ALL_PERIODS) != 0;
}

insight::AnalyticsOverview redact_historical_analytics_overview(CashierAccessContext const& ctx,
                                                                 insight::AnalyticsOverview o) {
  if (has_history_right(ctx)) return o;
  o.trend_pct.reset();
  o.monthly_series.clear();
  o.forecast_next7.clear();
  std::erase_if(o.insights, [](insight::OverviewInsight const& i) {
    return std::holds_alternative<insight::OverviewInsight::RevenueTrend>(i.value);
  });
  std::erase_if(o.suggestions, [](insight::OverviewSuggestion const& s) {
    return std::holds_alternative<insight::OverviewSuggestion::CutExpense>(s.value);
  });
  return o;
}

telemetry::LocalStatsOverview redact_historical_overview(CashierAccessContext const& ctx,
                                                         telemetry::LocalStatsOverview o) {
  if (has_history_right(ctx)) return o;
  o.active_member_count_30d = 0;
  // Keeps the full shape, seven rows of 24 zeros, so indexing by weekday and hour stays in bounds.
  o.weekday_hour_matrix.assign(7, std::vector<std::int64_t>(24, 0));
  o.matrix_days = 0;
  o.busiest_hour.reset();
  o.quietest_hour.reset();
  o.busiest_weekday.reset();
  o.quietest_weekday.reset();
  return o;
}

}  // namespace VeradAzud::commands
