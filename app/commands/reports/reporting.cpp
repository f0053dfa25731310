// The reporting page of the money ledger: its header figures and charts
// ("get_reporting_summary") and its table of billed station sessions, time
// sales and time refunds ("get_reporting_sessions"), each narrowed to the
// cashier's report scope.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/reporting_sessions.hpp"
#include "veradazud_db/transactions/categories.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/reporting_summary.hpp"
#include "veradazud_db/usage/detail.hpp"
#include "veradazud_db/usage/summary.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;

// Checks access first and narrows the filter second, so a refused cashier gets the access error
// whatever the filter holds. The state is taken by reference, which holds because the handlers
// await this while they own the shared pointer.
asio::awaitable<Result<gen::TransactionFilter>> scoped_request(AppState const& state, gen::TransactionFilter filter) {
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<gen::TransactionFilter>{veradazud_types::in_error, access.error()};
  // Narrowing can fail on its own; that error travels in the same Result, so callers test only
  // once.
  co_return scoped_report_filter(*access, std::move(filter));
}

// The query reads the narrowed filter, never the one sent, which has been moved away by then.
asio::awaitable<Result<Json>> get_reporting_summary(Ctx&, std::shared_ptr<AppState> state,
                                                    gen::TransactionFilter filter, std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::transactions::queries::get_reporting_summary(c, *f, week_day, hour);
  });
  co_return answer(r);
}

// The ledger's row types: all ever recorded with the whole history, those of
// today's business day for a today-only role.
asio::awaitable<Result<Json>> get_reporting_categories(Ctx&, std::shared_ptr<AppState> state) {
  namespace txq = veradazud_db::transactions::queries;
  // There is no filter to narrow here, so the command makes the access check itself and turns the
  // scope into a choice between two queries.
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const scope = report_scope(*access);
  // Reading the scope can fail even after access was granted, so it must be tested before it is
  // dereferenced.
  if (!scope) co_return fail(scope.error());
  auto const hour = reporting_day_start_hour();
  // Full scope ends here with the unbounded query; everything below serves the today-only role.
  if (*scope == ReportScope::Full) co_return answer(with_conn(*state, [](auto& c) { return txq::get_categories(c); }));
  // The bounds come from the business-day calendar, not from midnight. With a day start of 6, a
  // row booked at 02:00 belongs to the day before.
  auto const today = txq::get_date_range("today", 0, hour);
  // Without bounds the command fails rather than falling back to the unbounded list, which would
  // show a today-only role the whole history.
  if (!today) co_return fail(INVALID_DATE_RANGE);
  auto const r = with_conn(*state, [&](auto& c) { return txq::get_categories_in_range(c, today->first, today->second); });
  co_return answer(r);
}

// The counterpart of scoped_request for the application statistics: same right, same order of
// check and narrowing, another filter type.
asio::awaitable<Result<gen::AppStatsFilter>> scoped_app_filter(AppState const& state, gen::AppStatsFilter filter) {
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<gen::AppStatsFilter>{veradazud_types::in_error, access.error()};
  co_return scoped_report_filter(*access, std::move(filter));
}

// Follows the same path as the ledger summary, with scoped_app_filter in front of the usage query.
asio::awaitable<Result<Json>> get_app_stats_summary(Ctx&, std::shared_ptr<AppState> state, gen::AppStatsFilter filter,
                                                    std::uint8_t week_day) {
  auto scope = scoped_app_filter(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  // The usage queries are handed the hour as an eight-bit value, while the ledger queries get it
  // at its own width.
  auto const hour = static_cast<std::uint8_t>(reporting_day_start_hour());
  auto const r = with_conn(
      *state, [&](auto& c) { return veradazud_db::usage::summary::get_app_stats_summary(c, *f, week_day, hour); });
  co_return answer(r);
}

// One application's figures; the scope narrows the request's filter and
// keeps the application it names.
asio::awaitable<Result<Json>> get_app_stats_app_detail(Ctx&, std::shared_ptr<AppState> state,
                                                       gen::AppStatsAppDetailRequest request, std::uint8_t week_day) {
  // Only the filter is moved out, so the rest of the request stays usable. Until the scoped filter
  // is put back, request.filter is in a moved-from state and must not be read.
  auto scope = scoped_app_filter(*state, std::move(request.filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  // Without this step the query would run on the moved-from filter instead of the narrowed one.
  request.filter = std::move(*f);
  auto const hour = static_cast<std::uint8_t>(reporting_day_start_hour());
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::usage::detail_stats::get_app_stats_app_detail(c, request, week_day, hour);
  });
  co_return answer(r);
}

// The window's ledger filter as the session list reads it: its "hostname"
// is the station, matched by host name or address.
gen::AppStatsFilter session_list_filter(gen::TransactionFilter const& f) {
  // Fields not assigned below keep their defaults. A new ledger criterion reaches the session list
  // only when it is copied here as well.
  gen::AppStatsFilter out;
  out.date_key = f.date_key;
  out.from = f.from;
  out.to = f.to;
  out.cashier_id = f.cashier_id;
  // The station text goes over unchanged: a hostname of "PC-07" arrives as a mac of "PC-07", and
  // an absent one stays absent.
  out.mac = f.hostname;
  // Paging is carried over too, so the limit and offset of the request apply to the session list.
  out.limit = f.limit;
  out.offset = f.offset;
  return out;
}

// The ledger filter is scoped before it is converted. That order lets the session list inherit the
// narrowed dates without a scope check of its own.
asio::awaitable<Result<Json>> get_reporting_sessions(Ctx&, std::shared_ptr<AppState> state,
                                                     gen::TransactionFilter filter, std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const list = session_list_filter(*f);
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::sessions::queries::get_reporting_sessions(c, list, week_day, hour);
  });
  co_return answer(r);
}

}  // namespace

// Static storage keeps the rows alive behind the returned span. The order of the rows is free, but
// the arguments inside a row follow the handler's parameters.
std::span<CommandRow const> report_reporting_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_reporting_categories>("get_reporting_categories", STATE),
      async_row<get_app_stats_summary>("get_app_stats_summary", STATE, arg<gen::AppStatsFilter>("filter"),
                                       arg<std::uint8_t>("weekDay")),
      async_row<get_app_stats_app_detail>("get_app_stats_app_detail", STATE,
                                          arg<gen::AppStatsAppDetailRequest>("request"), arg<std::uint8_t>("weekDay")),
      async_row<get_reporting_summary>("get_reporting_summary", STATE, arg<gen::TransactionFilter>("filter"),
                                       arg<std::uint8_t>("weekDay")),
      async_row<get_reporting_sessions>("get_reporting_sessions", STATE, arg<gen::TransactionFilter>("filter"),
                                        arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
