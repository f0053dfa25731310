// The statistics pages: money taken by category, cashier, day and hour;
// closed sessions with their lengths and occupancy;
// the stations' revenue, usage and side charges, alone and summed per
// pricing group and floor; and the ledger earnings per station address.
// Each narrows the filter to the cashier's report scope and runs one store
// query under the database lock.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <map>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cash_register/tax_report.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/session_stats.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"
#include "veradazud_db/transactions/usage_stats.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace txq = veradazud_db::transactions::queries;
namespace insight = veradazud_types::types::insight;
namespace gen = veradazud_types::types::general;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;

// The access check and the filter narrowed to the cashier's scope.
template <class Filter>
asio::awaitable<Result<Filter>> scoped_request(AppState const& state, Filter filter) {
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Filter>{veradazud_types::in_error, access.error()};
  co_return scoped_stats_filter(*access, std::move(filter));
}

asio::awaitable<Result<Json>> get_revenue_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(*state, [&](auto& c) { return txq::get_revenue_stats(c, *f, week_day, hour); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_session_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(
      *state, [&](auto& c) { return veradazud_db::sessions::queries::get_session_stats(c, *f, week_day, hour); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_computer_usage_stats(Ctx&, std::shared_ptr<AppState> state,
                                                       insight::StatsFilter filter, std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(*state, [&](auto& c) { return txq::get_computer_usage_stats(c, *f, week_day, hour); });
  co_return answer(r);
}

// Pricing-group id to name from the live settings; a later group of the
// same id wins.
std::map<std::string, std::string> pricing_group_names() {
  std::map<std::string, std::string> names;
  auto live = veradazud_types::types::settings::global_settings()->lock();
  for (auto const& g : live->pricing.groups) names[g.id] = g.name;
  return names;
}

asio::awaitable<Result<Json>> get_group_usage_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                    std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const names = pricing_group_names();
  auto const r =
      with_conn(*state, [&](auto& c) { return txq::get_group_usage_stats(c, *f, week_day, hour, names); });
  co_return answer(r);
}

asio::awaitable<Result<Json>> get_computers_usage(Ctx&, std::shared_ptr<AppState> state, gen::TransactionFilter filter,
                                                  std::string sort_key, std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto f = scoped_report_filter(*access, std::move(filter));
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(*state, [&](auto& c) { return txq::get_computers_usage(c, *f, sort_key, week_day, hour); });
  co_return answer(r);
}

// The VAT report of the scoped period; a cashier without the full report
// rights sees only the rows they took.
asio::awaitable<Result<Json>> get_tax_report(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                             std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto f = scoped_stats_filter(*access, std::move(filter));
  if (!f) co_return fail(f.error());
  if (!has_full_report_rights(*access)) f->cashier_id = access->cashier.id;
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(
      *state, [&](auto& c) { return veradazud_db::cash_register::tax_report::get_tax_report(c, *f, week_day, hour); });
  co_return answer(r);
}

}  // namespace

std::span<CommandRow const> report_statistics_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_revenue_stats>("get_revenue_stats", STATE, arg<insight::StatsFilter>("filter"),
                                   arg<std::uint8_t>("weekDay")),
      async_row<get_session_stats>("get_session_stats", STATE, arg<insight::StatsFilter>("filter"),
                                   arg<std::uint8_t>("weekDay")),
      async_row<get_computer_usage_stats>("get_computer_usage_stats", STATE, arg<insight::StatsFilter>("filter"),
                                          arg<std::uint8_t>("weekDay")),
      async_row<get_group_usage_stats>("get_group_usage_stats", STATE, arg<insight::StatsFilter>("filter"),
                                       arg<std::uint8_t>("weekDay")),
      async_row<get_tax_report>("get_tax_report", STATE, arg<insight::StatsFilter>("filter"),
                                arg<std::uint8_t>("weekDay")),
      async_row<get_computers_usage>("get_computers_usage", STATE, arg<gen::TransactionFilter>("filter"),
                                     arg<std::string>("sortKey"), arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
