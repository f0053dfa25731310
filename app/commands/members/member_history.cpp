// Read-only UI commands of the history around members: one member's money
// history and billed sessions (member view right), and the cafe-wide member
// debt ledger page (a report, shown on a tab of the logs, narrowed to today
// for a cashier who may only see today). None writes anything.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/debt_ledger.hpp"
#include "veradazud_db/members/member_history.hpp"
#include "veradazud_db/members/usage_stats.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ms = veradazud_db::members::membership_service;
namespace dl = veradazud_db::members::debt_ledger;
namespace gen = veradazud_types::types::general;
using namespace dispatch;
using veradazud_types::in_error;

// The right that both report commands ask for within PermissionArea::Report; the two per-member
// histories use the member read right instead.
constexpr std::uint64_t REPORT_VIEW = 0x1;
// The debt ledger is the transactions tab of the logs.
constexpr std::uint64_t LOG_TAB_DEBT_LEDGER = 0x20;
// Used by the two per-member histories when the UI sends no limit: with limit and offset both
// absent they ask for 30 entries from offset 0. The debt ledger page has no default, since its
// limit and offset are required.
constexpr std::uint64_t DEFAULT_LIMIT = 30;
// Ends in a colon because the task's own error text is appended, as in "debtLedgerTaskJoinFailed:"
// followed by the reason. A caller comparing codes has to match the prefix.
constexpr char DEBT_LEDGER_JOIN_FAILED[] = "debtLedgerTaskJoinFailed:";
constexpr char USAGE_STATS_JOIN_FAILED[] = "memberUsageStatsTaskJoinFailed:";

// Checks the member view right, then answers the store call made under one
// hold of the connection, on the command's own task.
template <class F>
asio::awaitable<Result<Json>> member_read(AppState const& state, F f) {
  auto check = require_cashier_access(state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Taken only after the right has been granted, and nothing is awaited from here to the end, so
  // the connection is not held while the coroutine is suspended. The state arrives by reference;
  // the calling command keeps it alive through its own shared_ptr until this finishes.
  auto conn = state.db->get_conn();
  // answer passes on the store's error or turns its value into JSON, so f only has to return the
  // store's result.
  co_return answer(f(*conn));
}

// The lambda may capture by reference because the command awaits member_read right here: its
// parameters stay in this coroutine's frame until the store call is over. Starting the read
// without awaiting it would leave those references dangling. The time bounds are handed on as
// optionals, so an absent bound stays absent and does not turn into 0.
asio::awaitable<Result<Json>> member_get_transaction_ledger(Ctx&, std::shared_ptr<AppState> state,
                                                            std::string member_id, std::optional<std::uint64_t> limit,
                                                            std::optional<std::uint64_t> offset,
                                                            std::optional<std::int64_t> from_epoch,
                                                            std::optional<std::int64_t> to_epoch) {
  co_return co_await member_read(*state, [&](auto& c) {
    return ms::get_member_transaction_ledger(c, member_id, limit.value_or(DEFAULT_LIMIT), offset.value_or(0),
                                             from_epoch, to_epoch);
  });
}

// Works like the transaction ledger above, with the same right, default page and optional bounds;
// only the store query differs.
asio::awaitable<Result<Json>> member_get_session_usage_history(Ctx&, std::shared_ptr<AppState> state,
                                                               std::string member_id,
                                                               std::optional<std::uint64_t> limit,
                                                               std::optional<std::uint64_t> offset,
                                                               std::optional<std::int64_t> from_epoch,
                                                               std::optional<std::int64_t> to_epoch) {
  co_return co_await member_read(*state, [&](auto& c) {
    return ms::get_member_session_usage_history(c, member_id, limit.value_or(DEFAULT_LIMIT), offset.value_or(0),
                                                from_epoch, to_epoch);
  });
}

// Passes three gates before the query: the report right, the logs tab, and the period and cashier
// the caller may see. The query itself runs on the blocking pool, unlike the per-member histories,
// which run on the command's own task.
asio::awaitable<Result<Json>> get_member_debt_ledger_page(Ctx&, std::shared_ptr<AppState> state,
                                                          gen::TransactionFilter filter, std::optional<std::string> query,
                                                          std::optional<std::string> kind, std::int64_t offset,
                                                          std::int64_t limit, std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  // The report right alone is not enough; a cashier who may see reports but not this tab of the
  // logs is denied.
  if (!log_tab_allowed(*ctx, LOG_TAB_DEBT_LEDGER)) co_return Result<Json>{in_error, CASHIER_PERMISSION_DENIED};
  // The filter is moved away here, so the code below must read f. Going back to the requested
  // filter would bypass the narrowing to today.
  auto f = scoped(*ctx, std::move(filter));
  if (!f) co_return Result<Json>{in_error, f.error()};
  // Read before the job is built and captured as a plain number, so one query works with one start
  // hour from beginning to end.
  auto const hour = static_cast<std::uint8_t>(reporting_day_start_hour());
  // Filled by position, so the order of these four values must match the fields of
  // DebtLedgerFilter. The other search inputs travel to the store as separate arguments.
  dl::DebtLedgerFilter period{f->date_key, f->from, f->to, f->cashier_id};
  // The job owns what it uses: a share of the database and the moved or copied inputs. It fetches
  // its connection on the pool thread, so any wait for one does not hold up the command's task.
  auto job = [db = state->db, period = std::move(period), query = std::move(query), kind = std::move(kind), offset,
              limit, week_day, hour] {
    auto conn = db->get_conn();
    return dl::get_member_debt_ledger_page(*conn, period, query, kind, offset, limit, week_day, hour);
  };
  auto done = co_await spawn_blocking(runtime_a(), std::move(job));
  // A failure here means the task did not finish; an error of the query itself lies inside done
  // and is passed on by answer.
  if (!done) co_return Result<Json>{in_error, DEBT_LEDGER_JOIN_FAILED + done.error()};
  co_return answer(*done);
}

// The member report of a period; a cashier limited to today's reports gets
// today's business day whatever period was asked for.
asio::awaitable<Result<Json>> get_member_usage_stats(Ctx&, std::shared_ptr<AppState> state,
                                                     veradazud_types::types::insight::StatsFilter filter,
                                                     std::uint8_t week_day) {
  // Only the report right is asked for; this report is not tied to a tab of the logs.
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  auto f = scoped(*ctx, std::move(filter));
  if (!f) co_return Result<Json>{in_error, f.error()};
  auto const hour = static_cast<std::uint8_t>(reporting_day_start_hour());
  // Unlike the debt ledger, the whole narrowed filter is moved into the job and given to the
  // query.
  auto job = [db = state->db, f = std::move(*f), week_day, hour] {
    auto conn = db->get_conn();
    return veradazud_db::members::queries::get_member_usage_stats(*conn, f, week_day, hour);
  };
  auto done = co_await spawn_blocking(runtime_a(), std::move(job));
  if (!done) co_return Result<Json>{in_error, USAGE_STATS_JOIN_FAILED + done.error()};
  co_return answer(*done);
}

}  // namespace

// arg entries must be sent by the UI, while opt entries may be left out and reach the command as
// an empty optional. The order follows the function's parameters; limit comes before offset in the
// two histories but after it in the debt ledger page, which matters when a row is copied. The
// static array keeps the returned span valid.
std::span<CommandRow const> member_history_commands() {
  static CommandRow const ROWS[] = {
      async_row<member_get_transaction_ledger>("member_get_transaction_ledger", STATE, arg<std::string>("memberId"),
                                               opt<std::uint64_t>("limit"), opt<std::uint64_t>("offset"),
                                               opt<std::int64_t>("fromEpoch"), opt<std::int64_t>("toEpoch")),
      async_row<member_get_session_usage_history>("member_get_session_usage_history", STATE,
                                                  arg<std::string>("memberId"), opt<std::uint64_t>("limit"),
                                                  opt<std::uint64_t>("offset"), opt<std::int64_t>("fromEpoch"),
                                                  opt<std::int64_t>("toEpoch")),
      async_row<get_member_debt_ledger_page>("get_member_debt_ledger_page", STATE,
                                             arg<gen::TransactionFilter>("filter"), opt<std::string>("query"),
                                             opt<std::string>("kind"), arg<std::int64_t>("offset"),
                                             arg<std::int64_t>("limit"), arg<std::uint8_t>("weekDay")),
      async_row<get_member_usage_stats>("get_member_usage_stats", STATE,
                                        arg<veradazud_types::types::insight::StatsFilter>("filter"),
                                        arg<std::uint8_t>("weekDay")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
