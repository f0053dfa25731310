// The visited-sites page: the site statistics of a range of days (totals,
// top domains, addresses and stations, the daily series) and the emptying of
// the kept counters by an administrator.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/site_visits/queries.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/insight/site_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace sv = veradazud_db::site_visits::queries;
namespace insight = veradazud_types::types::site_stats;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t SITE_LIMIT_MAX = 500;

// A today-only cashier sees today's calendar date, whatever was asked.
Result<insight::SiteStatsQuery> scoped_site_stats_query(CashierAccessContext const& ctx, insight::SiteStatsQuery q) {
  auto const scope = report_scope(ctx);
  if (!scope) return {in_error, scope.error()};
  if (*scope == ReportScope::TodayOnly) q.date_from = q.date_to = current_calendar_date_label();
  return q;
}

std::optional<std::chrono::sys_days> day_of(std::string const& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  std::chrono::year_month_day const ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

// Both days "%Y-%m-%d", the range 1 to 366 calendar days.
Result<void> validate_site_stats_date_range(std::string const& from, std::string const& to) {
  auto const a = day_of(from), b = day_of(to);
  if (!a || !b) return {in_error, INVALID_DATE_RANGE};
  auto const days = (*b - *a).count();
  if (days < 0 || days > 365) return {in_error, INVALID_DATE_RANGE};
  return {};
}

asio::awaitable<Result<Json>> get_site_stats_summary(Ctx&, std::shared_ptr<AppState> state,
                                                     insight::SiteStatsQuery query) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto q = scoped_site_stats_query(*ctx, std::move(query));
  if (!q) co_return fail(q.error());
  if (auto v = validate_site_stats_date_range(q->date_from, q->date_to); !v) co_return fail(v.error());
  bool enabled = false, count_addresses = false;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    enabled = live->site_stats.enabled;
    count_addresses = live->site_stats.count_addresses;
  }
  auto const limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(q->limit, 1, SITE_LIMIT_MAX));
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_server::models::site_stats::read_summary(c, *q, limit, enabled, count_addresses);
  });
  co_return answer(r);
}

// Hands the saved site-statistics options to the counting engine at once
// (not only at the next upkeep pass) and sends the collection settings,
// which follow them, to every connected station again.
asio::awaitable<Result<Json>> apply_site_stats_settings(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  veradazud_types::types::settings::SiteStatsSettings options;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    options = live->site_stats;
  }
  veradazud_server::models::site_stats::set_config(options.enabled, options.count_addresses, options.share_with_cloud);
  auto push = veradazud_server::models::server::push_access_log_config_to_connected_clients(state->server);
  co_await std::move(push);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> clear_site_stats(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto const r = with_conn(*state, [&](auto& c) { return sv::clear_all(c); });
  co_return answer(r);
}

}  // namespace

std::span<CommandRow const> report_site_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_site_stats_summary>("get_site_stats_summary", STATE, arg<insight::SiteStatsQuery>("query")),
      async_row<clear_site_stats>("clear_site_stats", STATE),
      async_row<apply_site_stats_settings>("apply_site_stats_settings", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
