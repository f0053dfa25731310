// The business figures beside the sales statistics: the cashiers' shifts
// and takings, the subscriptions of a period and their
// register report, the suppliers' deliveries and debts, and the sold
// quantities of chosen products.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <limits>
#include <vector>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cash_register/cashier_stats.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/sessions/averages.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_db/subscriptions/insights.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace insight = veradazud_types::types::insight;
using namespace dispatch;

// Both masks are the same bit, but each is read against its own permission area: a role with the
// report view has no payment view from it, and the other way round.
constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t PAYMENT_VIEW = 0x1;

// Shared by the cashier and expense figures: access is checked, then the filter is cut to the
// cashier's scope. Either failure comes back as the error of the one Result.
asio::awaitable<Result<insight::StatsFilter>> scoped_request(AppState const& state, insight::StatsFilter filter) {
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<insight::StatsFilter>{veradazud_types::in_error, access.error()};
  // For a today-only role this drops the asked dates in favour of today, so the callers must use
  // the returned filter.
  co_return scoped_stats_filter(*access, std::move(filter));
}

// Takes the period from the scoped filter and passes the business-day hour along with the week
// day, so the shifts are grouped by the cafe's day and not by midnight.
asio::awaitable<Result<Json>> get_cashier_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                std::uint8_t week_day) {
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(
      *state, [&](auto& c) { return veradazud_db::cash_register::queries::get_cashier_stats(c, *f, week_day, hour); });
  co_return answer(r);
}

// Every cashier's expenses of the period: the filter's cashier is not applied.
asio::awaitable<Result<Json>> get_expense_stats(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                std::uint8_t week_day) {
  // The right and the period are handled as for the cashier figures; a today-only role therefore
  // gets the expenses of today alone.
  auto scope = scoped_request(*state, std::move(filter));
  auto f = co_await std::move(scope);
  if (!f) co_return fail(f.error());
  auto const hour = reporting_day_start_hour();
  auto const r = with_conn(
      *state, [&](auto& c) { return veradazud_db::expenses::queries::get_expense_stats(c, *f, week_day, hour); });
  co_return answer(r);
}

// The average session of the last seven days in seconds, 0 without one; a
// figure of the front page that needs no report right.
asio::awaitable<Result<Json>> get_average_session_seconds(Ctx&, std::shared_ptr<AppState> state) {
  // The return type is spelled out because the branches return different things, a braced error
  // and plain numbers, from which no common type could be deduced.
  auto const r = with_conn(*state, [](auto& c) -> Result<std::int64_t> {
    auto minutes = veradazud_db::sessions::queries::get_average_session_minutes(c);
    if (!minutes) return {veradazud_types::in_error, minutes.error()};
    // The query succeeded but found no session to average. The reply is then the number 0, not
    // null, and this must be settled before the value is read below.
    if (!*minutes) return std::int64_t{0};
    // The largest whole number of minutes whose seconds still fit: 153722867280912930 times 60 is
    // 9223372036854775800, just under the 64-bit maximum. The lower bound mirrors it, as integer
    // division cuts towards zero.
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max() / 60;
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min() / 60;
    // The first star opens the Result and the second the optional inside it; both were tested
    // above.
    auto const m = **minutes;
    // The comparison comes before the multiplication because signed overflow is undefined
    // behaviour and could not be detected afterwards. Out-of-range values stick to the nearest
    // limit.
    if (m > MAX) return std::numeric_limits<std::int64_t>::max();
    if (m < MIN) return std::numeric_limits<std::int64_t>::min();
    // An average of 95 minutes becomes 5700 seconds.
    return m * 60;
  });
  co_return answer(r);
}

// The access check and the range cut to the cashier's scope.
asio::awaitable<Result<std::pair<std::int64_t, std::int64_t>>> scoped_range(AppState const& state, std::int64_t from,
                                                                            std::int64_t to) {
  // The access check comes first, so a cashier without the report view learns nothing about
  // whether the range was valid.
  auto check = require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return Result<std::pair<std::int64_t, std::int64_t>>{veradazud_types::in_error, access.error()};
  // Full scope gets the same two bounds back or "invalidDateRange"; today-only gets the bounds of
  // today's business day, even if the asked range was reversed or too long.
  co_return scoped_report_epoch_range(*access, from, to, reporting_day_start_hour());
}

// Uses the same scoped_range as the register report, so both cover the same period when asked with
// the same bounds.
asio::awaitable<Result<Json>> get_subscription_stats(Ctx&, std::shared_ptr<AppState> state, std::int64_t from_ts,
                                                     std::int64_t to_ts) {
  auto scope = scoped_range(*state, from_ts, to_ts);
  auto range = co_await std::move(scope);
  if (!range) co_return fail(range.error());
  auto const r = with_conn(*state, [&](auto& c) {
    // The bounds must come from the scoped pair; passing from_ts and to_ts here would bypass the
    // cashier's scope.
    return veradazud_db::subscriptions::insights::subscription_stats(c, range->first, range->second);
  });
  co_return answer(r);
}

// Differs from get_subscription_stats only in the query it runs; a change to the right or the
// range handling belongs in scoped_range, where it reaches both.
asio::awaitable<Result<Json>> get_subscription_report(Ctx&, std::shared_ptr<AppState> state, std::int64_t from_ts,
                                                      std::int64_t to_ts) {
  auto scope = scoped_range(*state, from_ts, to_ts);
  auto range = co_await std::move(scope);
  if (!range) co_return fail(range.error());
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::subscriptions::insights::subscription_report(c, range->first, range->second);
  });
  co_return answer(r);
}

// Guarded by the payment view instead of the report view. It takes no period, so there is nothing
// to narrow and the access context serves only as the check.
asio::awaitable<Result<Json>> get_supplier_stats(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Payment, PAYMENT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const r = with_conn(*state, [&](auto& c) { return veradazud_db::inventory::queries::get_supplier_stats(c); });
  co_return answer(r);
}

// Also under the payment view, so the report scope plays no part and the bounds reach the query as
// sent. An absent end is passed on as absent, not replaced by the current time.
asio::awaitable<Result<Json>> get_sales_totals_for_products(Ctx&, std::shared_ptr<AppState> state,
                                                            std::vector<std::uint32_t> product_ids, std::int64_t from,
                                                            std::optional<std::int64_t> to) {
  auto check = require_cashier_access(*state, PermissionArea::Payment, PAYMENT_VIEW);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::inventory::queries::get_sales_totals_for_products(c, product_ids, from, to);
  });
  co_return answer(r);
}

}  // namespace

// The rows are static because the span does not own them. "to" is the one optional argument in
// this table; the others are declared as required.
std::span<CommandRow const> report_sales_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_expense_stats>("get_expense_stats", STATE, arg<insight::StatsFilter>("filter"),
                                   arg<std::uint8_t>("weekDay")),
      async_row<get_average_session_seconds>("get_average_session_seconds", STATE),
      async_row<get_cashier_stats>("get_cashier_stats", STATE, arg<insight::StatsFilter>("filter"),
                                   arg<std::uint8_t>("weekDay")),
      async_row<get_subscription_stats>("get_subscription_stats", STATE, arg<std::int64_t>("fromTs"),
                                        arg<std::int64_t>("toTs")),
      async_row<get_subscription_report>("get_subscription_report", STATE, arg<std::int64_t>("fromTs"),
                                         arg<std::int64_t>("toTs")),
      async_row<get_supplier_stats>("get_supplier_stats", STATE),
      async_row<get_sales_totals_for_products>("get_sales_totals_for_products", STATE,
                                               arg<std::vector<std::uint32_t>>("productIds"), arg<std::int64_t>("from"),
                                               opt<std::int64_t>("to")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
