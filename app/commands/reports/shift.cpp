// The till's reports: one shift's balances and takings ("get_shift_summary")
// and the day-end report of a period ("get_day_end_summary"). A cashier who
// may see only today's business day sees only their own open shift, clipped
// to today, and only their own part of the day-end report.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"
#include "veradazud_types/types/general/cash_register.hpp"
#include "veradazud_types/types/insight/day_end.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace till = veradazud_db::cash_register::queries;
namespace insight = veradazud_types::types::insight;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t REPORT_VIEW = 0x1;

asio::awaitable<Result<Json>> get_shift_summary(Ctx&, std::shared_ptr<AppState> state, std::int64_t session_id) {
  auto ctx = co_await require_shift_report_access(*state);
  if (!ctx) co_return fail(ctx.error());
  auto const whole = with_conn(*state, [&](auto& c) { return till::get_cash_session_summary(c, session_id); });
  if (!whole) co_return fail(whole.error());
  auto const view = shift_report_view(*ctx, whole->status, whole->cashier_id, whole->opened_at, whole->closed_at);
  if (!view) co_return fail(view.error());
  if (!view->clip) co_return answer(whole);
  auto const clipped = with_conn(*state, [&](auto& c) {
    return till::get_cash_session_summary_in_range(c, session_id, view->clip->first, view->clip->second);
  });
  co_return answer(clipped);
}

// What a today-only cashier keeps of the day-end report: their own open
// shift and cashier row; the drawer figures of that shift; no counting
// differences and no outstanding debt of the whole cafe.
void cut_to_own_day(insight::DayEndSummary& s, std::string const& cashier_id) {
  std::erase_if(s.shifts, [&](auto const& row) {
    return row.status != veradazud_types::types::general::TILL_OPEN || row.cashier_id != cashier_id;
  });
  s.drawer_counted_difference.reset();
  s.unattributed_cash.reset();
  s.cash_outside_shifts.reset();
  std::erase_if(s.cashiers, [&](auto const& row) { return row.cashier_id != cashier_id; });
  s.debt_outstanding = 0;
  if (!s.shifts.empty()) {
    auto const& own = s.shifts.front();
    s.drawer_opening = own.opening_balance;
    s.drawer_cash_in = own.cash_sales;
    s.drawer_cash_out = own.cash_out;
    s.drawer_expected = own.expected_balance;
  } else {
    s.drawer_opening = s.drawer_cash_in = s.drawer_cash_out = s.drawer_expected = 0;
  }
}

asio::awaitable<Result<Json>> get_day_end_summary(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                                  std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto f = scoped_stats_filter(*ctx, std::move(filter));
  if (!f) co_return fail(f.error());
  bool const full = has_full_report_rights(*ctx);
  if (!full) f->cashier_id = ctx->cashier.id;
  auto const hour = reporting_day_start_hour();
  auto const methods = configured_cash_methods();
  auto summary = with_conn(*state, [&](auto& c) {
    return veradazud_db::cash_register::day_end::get_day_end_summary(c, *f, week_day, hour, methods.json());
  });
  if (!summary) co_return fail(summary.error());
  if (!full) cut_to_own_day(*summary, ctx->cashier.id);
  co_return answer(summary);
}

}  // namespace

std::span<CommandRow const> report_shift_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_shift_summary>("get_shift_summary", STATE, arg<std::int64_t>("sessionId")),
      async_row<get_day_end_summary>("get_day_end_summary", STATE, arg<insight::StatsFilter>("filter"),
                                     arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
