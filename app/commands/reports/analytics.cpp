// The analytics pages' commands: the key figures, the distribution of the daily revenue,
// revenue candles, and the two forecasts. Each checks the report right, cuts
// the period to the cashier's scope where it takes one, and runs one
// computation of the analytics library under the database lock.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/redaction.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/analytics/kpis.hpp"
#include "veradazud_server/models/analytics/overview.hpp"
#include "veradazud_server/models/analytics/revenue.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace an = veradazud_server::models::analytics;
namespace insight = veradazud_types::types::insight;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t REPORT_VIEW = 0x1;

// The access check and the scoped period of a command that takes one.
asio::awaitable<Result<std::pair<std::int64_t, std::int64_t>>> scoped_period(AppState const& state, std::int64_t from,
                                                                             std::int64_t to) {
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<std::pair<std::int64_t, std::int64_t>>{in_error, access.error()};
  co_return scoped_report_epoch_range(*access, from, to, reporting_day_start_hour());
}

std::uint8_t day_start() { return static_cast<std::uint8_t>(reporting_day_start_hour()); }

// The overview of the scoped period, without its history-derived figures
// for a cashier who may not read the whole history.
asio::awaitable<Result<Json>> get_analytics_overview(Ctx&, std::shared_ptr<AppState> state, std::int64_t from,
                                                     std::int64_t to) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const period = scoped_report_epoch_range(*access, from, to, reporting_day_start_hour());
  if (!period) co_return fail(period.error());
  auto const r = with_conn(*state, [&](auto& c) -> Result<insight::AnalyticsOverview> {
    auto o = an::compute_analytics_overview(c, period->first, period->second, day_start());
    if (!o) return o;
    return redact_historical_analytics_overview(*access, std::move(*o));
  });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_revenue_metrics(Ctx&, std::shared_ptr<AppState> state, std::int64_t from,
                                                  std::int64_t to) {
  auto scope = scoped_period(*state, from, to);
  auto period = co_await std::move(scope);
  if (!period) co_return fail(period.error());
  auto const r = with_conn(*state, [&](auto& c) { return an::compute_revenue_metrics(c, period->first, period->second, day_start()); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_analytics_kpis(Ctx&, std::shared_ptr<AppState> state, std::int64_t from,
                                                 std::int64_t to) {
  auto scope = scoped_period(*state, from, to);
  auto period = co_await std::move(scope);
  if (!period) co_return fail(period.error());
  auto const r =
      with_conn(*state, [&](auto& c) { return an::compute_analytics_kpis(c, period->first, period->second, day_start()); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_revenue_candles(Ctx&, std::shared_ptr<AppState> state,
                                                  insight::CandleTimeframe timeframe, std::int64_t from,
                                                  std::int64_t to) {
  auto scope = scoped_period(*state, from, to);
  auto period = co_await std::move(scope);
  if (!period) co_return fail(period.error());
  auto const r = with_conn(*state, [&](auto& c) { return an::compute_revenue_candles(c, timeframe, period->first, period->second, day_start()); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_revenue_forecast(Ctx&, std::shared_ptr<AppState> state, std::uint32_t days_ahead) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const r = with_conn(*state, [&](auto& c) { return an::compute_revenue_forecast(c, days_ahead, day_start()); });
  co_return answer(r);
}

// The forecast of the seven business days after the filter's period; the
// filter is not narrowed by the scope (only its end is used).
asio::awaitable<Result<Json>> get_stats_forecast(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                 std::uint8_t week_day, std::uint16_t horizon_days) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const hour = reporting_day_start_hour();
  auto period = veradazud_db::transactions::queries::resolve_stats_range(filter, week_day, hour);
  if (!period) co_return fail(period.error());
  auto const r = with_conn(*state, [&](auto& c) { return an::build_forecast_response(c, period->second, static_cast<std::uint8_t>(hour), horizon_days); });
  co_return answer(r);
}

}  // namespace

std::span<CommandRow const> report_analytics_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_analytics_overview>("get_analytics_overview", STATE, arg<std::int64_t>("from"),
                                        arg<std::int64_t>("to")),
      async_row<get_analytics_kpis>("get_analytics_kpis", STATE, arg<std::int64_t>("from"), arg<std::int64_t>("to")),
      async_row<get_revenue_metrics>("get_revenue_metrics", STATE, arg<std::int64_t>("from"), arg<std::int64_t>("to")),
      async_row<get_revenue_candles>("get_revenue_candles", STATE, arg<insight::CandleTimeframe>("timeframe"),
                                     arg<std::int64_t>("from"), arg<std::int64_t>("to")),
      async_row<get_revenue_forecast>("get_revenue_forecast", STATE, arg<std::uint32_t>("daysAhead")),
      async_row<get_stats_forecast>("get_stats_forecast", STATE, arg<insight::StatsFilter>("filter"),
                                    arg<std::uint8_t>("weekDay"), arg<std::uint16_t>("horizonDays")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
