// UI commands of the till: a cashier opens a shift with a counted float, the
// shifts and their rows are read, the expected cash is shown, and a shift is
// closed with the counted cash.
//
// Fiscal side of the till: with the Checkbox cash register a counted float
// owes a service receipt (recorded with the shift; filing it waits for the
// Checkbox driver), the last close of the day closes the fiscal shift, and
// the invoicing and fiscal-printer providers run their day-end jobs. With no
// fiscal provider configured none of these is due; the fiscal core adds the
// close and day-end steps where they are marked.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/till/tables.hpp"
#include "commands/till/till_receipts.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cash_register/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/time.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace till = veradazud_db::cash_register::queries;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr std::uint64_t PAYMENT_TILL = 0x1;  // read products and the like; open and close the till
constexpr char INVALID_AMOUNT[] = "invalidAmount";

// The database steps of the commands, each under one hold of the connection.

Result<till::CashRegisterSession> open_shift(veradazud_db::DbConn& db, std::string const& cashier_id,
                                             std::int64_t opening_balance, std::optional<std::string> const& note,
                                             bool owes_receipt) {
  auto conn = db.get_conn();
  auto opened = till::open_cash_register(*conn, cashier_id, opening_balance, note);
  if (opened && owes_receipt && opened->id)
    record_service_receipt(*conn, SERVICE_RECEIPT_REGISTER_OPEN, std::to_string(*opened->id), opening_balance);
  return opened;
}

Result<Json> current_shift(veradazud_db::DbConn& db, std::string const& cashier_id) {
  auto conn = db.get_conn();
  return answer(till::get_current_cash_session(*conn, cashier_id));
}

Result<Json> list_shifts(veradazud_db::DbConn& db, std::optional<std::string> const& cashier_id,
                         std::optional<std::string> const& status, std::optional<std::uint32_t> limit,
                         std::optional<std::uint32_t> offset) {
  auto conn = db.get_conn();
  return answer(till::get_cash_sessions(*conn, cashier_id, status, limit, offset));
}

Result<Json> expected_balance(veradazud_db::DbConn& db, CashierAccessContext const& ctx, std::int64_t shift_id,
                              veradazud_db::cash_register::CashMethods const& methods) {
  std::int64_t const now = std::max<std::int64_t>(veradazud_types::time::now_secs(), 0);
  auto conn = db.get_conn();
  if (auto r = check_shift_owner_or_manager(*conn, ctx, shift_id); !r) return {in_error, r.error()};
  return answer(till::expected_cash_balance_at(*conn, shift_id, now, methods));
}

// The rows of a shift within the caller's scope: the whole shift with full
// report rights; with report bit 0x4 only, the caller's own open shift and
// only today's business day of it.
Result<Json> shift_rows(veradazud_db::DbConn& db, CashierAccessContext const& ctx, std::int64_t shift_id,
                        std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  veradazud_types::Result<till::ShiftSummary> summary{in_error, ""};
  {
    auto conn = db.get_conn();
    summary = till::get_cash_session_summary(*conn, shift_id);
  }
  if (!summary) return {in_error, summary.error()};
  auto const view = shift_report_view(ctx, summary->status, summary->cashier_id, summary->opened_at, summary->closed_at);
  if (!view) return {in_error, view.error()};
  std::int64_t const now = std::max<std::int64_t>(veradazud_types::time::now_secs(), 0);
  std::int64_t const from = view->clip ? view->clip->first : summary->opened_at;
  std::int64_t const to = view->clip ? view->clip->second : summary->closed_at.value_or(now);
  veradazud_types::types::general::TransactionFilter filter;
  filter.date_key = "custom";
  filter.from = from;
  filter.to = to;
  filter.cashier_id = summary->cashier_id;
  filter.limit = limit;
  filter.offset = offset;
  auto conn = db.get_conn();
  return answer(veradazud_db::transactions::queries::get_transactions(*conn, filter, 0, reporting_day_start_hour()));
}

Result<till::CashRegisterSession> close_shift(veradazud_db::DbConn& db, CashierAccessContext const& ctx,
                                              std::int64_t shift_id, std::int64_t closing_balance,
                                              std::optional<std::string> const& note,
                                              veradazud_db::cash_register::CashMethods const& methods) {
  auto conn = db.get_conn();
  if (auto r = check_shift_owner_or_manager(*conn, ctx, shift_id); !r) return {in_error, r.error()};
  return till::close_cash_register(*conn, shift_id, closing_balance, note, methods);
}

asio::awaitable<Result<Json>> open_cash_register(Ctx&, std::shared_ptr<AppState> state, std::int64_t opening_balance,
                                                 std::optional<std::string> note, std::optional<bool> counted) {
  auto lock = veradazud_server::money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  // A drawer never holds less than nothing.
  if (opening_balance < 0 || opening_balance > veradazud_db::transactions::queries::MAX_BUILD_AMOUNT)
    co_return Result<Json>{in_error, INVALID_AMOUNT};
  // A counted float above zero owes a service receipt only where the Checkbox
  // cash register is the active fiscal provider.
  bool const owes_receipt = counted.value_or(true) && opening_balance > 0 && checkbox_active(*state->db);
  auto const opened = open_shift(*state->db, ctx->cashier.id, opening_balance, note, owes_receipt);
  if (!opened) co_return Result<Json>{in_error, opened.error()};
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "cashRegisterOpened",
                                   "cashRegisterOpenedByCashier");
  co_await std::move(line);
  co_return ok(to_json(*opened));
}

asio::awaitable<Result<Json>> get_current_cash_session(Ctx&, std::shared_ptr<AppState> state) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  co_return current_shift(*state->db, ctx->cashier.id);
}

asio::awaitable<Result<Json>> get_cash_sessions(Ctx&, std::shared_ptr<AppState> state,
                                                std::optional<std::string> cashier_id,
                                                std::optional<std::string> status, std::optional<std::uint32_t> limit,
                                                std::optional<std::uint32_t> offset) {
  auto ctx = co_await resolve_cashier_access_context(*state);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  if (!has_full_report_rights(*ctx)) co_return Result<Json>{in_error, CASHIER_PERMISSION_DENIED};
  co_return list_shifts(*state->db, cashier_id, status, limit, offset);
}

asio::awaitable<Result<Json>> get_open_till_cashiers(Ctx&, std::shared_ptr<AppState> state) {
  auto ctx = co_await resolve_cashier_access_context(*state);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  co_return ok(Json(open_till_cashiers(*state->db)));
}

asio::awaitable<Result<Json>> get_expected_cash_balance(Ctx&, std::shared_ptr<AppState> state, std::int64_t session_id) {
  auto ctx = co_await require_cashier_access(*state, PermissionArea::Payment, PAYMENT_TILL);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  co_return expected_balance(*state->db, *ctx, session_id, configured_cash_methods());
}

asio::awaitable<Result<Json>> get_shift_transactions(Ctx&, std::shared_ptr<AppState> state, std::int64_t session_id,
                                                     std::optional<std::uint32_t> limit,
                                                     std::optional<std::uint32_t> offset) {
  auto ctx = co_await require_shift_report_access(*state);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  co_return shift_rows(*state->db, *ctx, session_id, limit, offset);
}

asio::awaitable<Result<Json>> close_cash_register(Ctx&, std::shared_ptr<AppState> state, std::int64_t session_id,
                                                  std::int64_t closing_balance, std::optional<std::string> note) {
  std::optional<till::CashRegisterSession> closed;
  {
    auto lock = veradazud_server::money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
    auto ctx = co_await require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_TILL);
    if (!ctx) co_return Result<Json>{in_error, ctx.error()};
    auto r = close_shift(*state->db, *ctx, session_id, closing_balance, note, configured_cash_methods());
    if (!r) co_return Result<Json>{in_error, r.error()};
    closed = std::move(*r);
    // The day-end jobs of the invoicing and fiscal-printer providers start
    // here once no till is open any more.
    auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "cashRegisterClosed",
                                     "cashRegisterClosedByCashier");
    co_await std::move(line);
  }
  // The Checkbox step: without the Checkbox service the outcome is absent.
  closed->checkbox_z_report.reset();
  co_return ok(to_json(*closed));
}

}  // namespace

std::span<CommandRow const> till_commands() {
  static CommandRow const ROWS[] = {
      async_row<open_cash_register>("open_cash_register", STATE, arg<std::int64_t>("openingBalance"),
                                    opt<std::string>("note"), opt<bool>("counted")),
      async_row<get_current_cash_session>("get_current_cash_session", STATE),
      async_row<get_cash_sessions>("get_cash_sessions", STATE, opt<std::string>("cashierId"), opt<std::string>("status"),
                                   opt<std::uint32_t>("limit"), opt<std::uint32_t>("offset")),
      async_row<get_open_till_cashiers>("get_open_till_cashiers", STATE),
      async_row<get_expected_cash_balance>("get_expected_cash_balance", STATE, arg<std::int64_t>("sessionId")),
      async_row<get_shift_transactions>("get_shift_transactions", STATE, arg<std::int64_t>("sessionId"),
                                        opt<std::uint32_t>("limit"), opt<std::uint32_t>("offset")),
      async_row<close_cash_register>("close_cash_register", STATE, arg<std::int64_t>("sessionId"),
                                     arg<std::int64_t>("closingBalance"), opt<std::string>("note")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
