// The report builder: an ad-hoc report run with its dates cut to the
// cashier's scope, and the saved reports (add or overwrite, list, rename,
// delete), which need the right to the whole history.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/reports/scope.hpp"
#include "commands/reports/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/report_builder/queries.hpp"
#include "veradazud_db/report_builder/saved_reports.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace sr = veradazud_db::saved_reports::queries;
namespace rb = veradazud_types::types::report_builder;
using namespace dispatch;

constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t REPORT_HISTORY = 0x2;

// The write check with report bit 0x1, then bit 0x2 on the same context.
asio::awaitable<Result<void>> require_saved_reports(AppState const& state, bool write) {
  // The two checks differ only in read or write access; both ask for the view bit, so the caller's
  // flag never changes which report right is needed.
  auto check = write ? require_cashier_write_access(state, PermissionArea::Report, REPORT_VIEW)
                     : require_cashier_access(state, PermissionArea::Report, REPORT_VIEW);
  // An awaitable is move-only, so the named value has to be moved into co_await.
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<void>{veradazud_types::in_error, ctx.error()};
  // Bit 0x2 is tested on the context just loaded, without a second access check. A role holding
  // only 0x1 gets past the first check and is refused here.
  if (!access_context_has_permission(*ctx, PermissionArea::Report, REPORT_HISTORY))
    co_return Result<void>{veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
  co_return Result<void>{};
}

// Needs the view bit alone, since the scope limits the period instead of refusing the request. The
// query is taken by value because its dates are overwritten below.
asio::awaitable<Result<Json>> run_report(Ctx&, std::shared_ptr<AppState> state, rb::ReportQuery query) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  // Read once and used for both the range and the query, so the two agree on where a business day
  // begins.
  auto const hour = reporting_day_start_hour();
  auto range = scoped_report_epoch_range(*ctx, query.date_range.from, query.date_range.to, hour);
  if (!range) co_return fail(range.error());
  // The scoped bounds must replace the asked ones before the query runs; otherwise a today-only
  // role would read whatever period it sent. With full scope the same values are written back.
  query.date_range.from = range->first;
  query.date_range.to = range->second;
  auto const r = with_conn(*state, [&](auto& c) {
    return veradazud_db::report_builder::queries::run_report(c, query, static_cast<std::uint8_t>(hour));
  });
  co_return answer(r);
}

// The query is stored with its dates as asked. They are narrowed when a report is run, in
// run_report, not when it is saved.
asio::awaitable<Result<Json>> save_report(Ctx&, std::shared_ptr<AppState> state, std::optional<std::int64_t> id,
                                          std::string name, rb::ReportQuery query,
                                          std::optional<std::string> chart_kind) {
  auto check = require_saved_reports(*state, true);
  auto allowed = co_await std::move(check);
  if (!allowed) co_return fail(allowed.error());
  auto const text = sr::query_json_text(query);
  auto const r = with_conn(*state, [&](auto& c) {
    // A present id overwrites that report and an absent one inserts a new report. Presence
    // decides, not the value, so an id of 0 still goes to the update.
    return id ? sr::update_saved_report(c, *id, name, text, chart_kind) : sr::insert_saved_report(c, name, text, chart_kind);
  });
  co_return answer(r);
}

// Only reads, so it passes false for the write check, yet it still needs the history bit like the
// commands that change reports.
asio::awaitable<Result<Json>> list_saved_reports(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_saved_reports(*state, false);
  auto allowed = co_await std::move(check);
  if (!allowed) co_return fail(allowed.error());
  auto const r = with_conn(*state, [&](auto& c) { return sr::list_saved_reports(c); });
  co_return answer(r);
}

// Changes the name alone; the stored query and chart kind are not passed. The reply goes through
// answer_null, whereas save_report answers with the result of its query.
asio::awaitable<Result<Json>> rename_saved_report(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                  std::string name) {
  auto check = require_saved_reports(*state, true);
  auto allowed = co_await std::move(check);
  if (!allowed) co_return fail(allowed.error());
  auto const r = with_conn(*state, [&](auto& c) { return sr::rename_saved_report(c, id, name); });
  co_return answer_null(r);
}

// Takes the same write check as saving and renaming, and reaches the database only once that has
// passed.
asio::awaitable<Result<Json>> delete_saved_report(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_saved_reports(*state, true);
  auto allowed = co_await std::move(check);
  if (!allowed) co_return fail(allowed.error());
  auto const r = with_conn(*state, [&](auto& c) { return sr::delete_saved_report(c, id); });
  co_return answer_null(r);
}

}  // namespace

// The array is static because the returned span only points at it; a plain local would be gone on
// return. Each row lists its arguments in the order of the handler's parameters, and a name such
// as "chartKind" is what the request must use.
std::span<CommandRow const> report_builder_commands() {
  static CommandRow const ROWS[] = {
      async_row<run_report>("run_report", STATE, arg<rb::ReportQuery>("query")),
      async_row<save_report>("save_report", STATE, opt<std::int64_t>("id"), arg<std::string>("name"),
                             arg<rb::ReportQuery>("query"), opt<std::string>("chartKind")),
      async_row<list_saved_reports>("list_saved_reports", STATE),
      async_row<rename_saved_report>("rename_saved_report", STATE, arg<std::int64_t>("id"), arg<std::string>("name")),
      async_row<delete_saved_report>("delete_saved_report", STATE, arg<std::int64_t>("id")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
