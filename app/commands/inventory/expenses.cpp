// UI commands of the book of expenses. An expense paid in cash is money out
// of a till: the signed-in cashier is stamped on every expense recorded or
// paid, so the till's expected cash counts it, and while the Checkbox cash
// register is the fiscal provider the movement owes a fiscal service
// receipt, recorded under the same connection lock as the expense.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/inventory/tables.hpp"
#include "commands/inventory/inventory_support.hpp"
#include "commands/till/till_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/expenses/service_receipts.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace eq = veradazud_db::expenses::queries;
namespace sr = veradazud_db::expenses::service_receipts;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
using namespace dispatch;
using namespace inventory;
using veradazud_types::in_error;
using veradazud_types::types::general::Expense;

namespace vzlog = veradazud_types::log;

// Together with the expense id this is the key of a service receipt. Recording and dropping a
// receipt must use the same text, or a deleted expense would leave its receipt behind. The audit
// entry names its target with it too.
constexpr char SOURCE_EXPENSE[] = "expense";
constexpr char INVALID_AMOUNT[] = "invalidAmount";
constexpr char LOG[] = "expenses";

// Whether Checkbox is the active fiscal provider; a failed read counts as
// not. Reads the device list itself: never call it holding the connection.
bool checkbox_active(veradazud_db::DbConn& db) {
  // Two layers are unwrapped before the value is compared: p is false when the read failed, and *p
  // is empty when no provider is active. The order of the tests matters, since each one guards the
  // next dereference.
  auto const p = fiscal::active_provider(db);
  return p && *p && **p == fiscal::FiscalProvider::Checkbox;
}

// Records the owed receipt of a paid cash expense on the caller's connection;
// a failure is logged and never changes the command's result.
void owe_receipt_if_cash(veradazud_db::Connection& c, bool cash_with_checkbox, Expense const& e) {
  // Nothing is owed unless money really left the till: an expense without paid_at is still open,
  // and one of amount 0 moves nothing. The id is needed because it forms the receipt's key.
  if (!cash_with_checkbox || !e.id || !e.paid_at || e.amount <= 0) return;
  auto const id = std::to_string(*e.id);
  // The sign is turned because the money leaves the till: a paid expense of 5000 is recorded as
  // -5000.
  auto const owed = sr::owe_service_receipt(c, SOURCE_EXPENSE, id, -e.amount);
  if (!owed) {
    vzlog::error(LOG, "owed service receipt could not be recorded",
                 {{"error", owed.error()}, {"source", SOURCE_EXPENSE}, {"id", id}});
  }
}

// Takes the money lock, checks the right and the amount, works out whether a receipt will be owed,
// and only then takes the connection to store both. The activity line follows after the connection
// has been given back.
asio::awaitable<Result<Json>> add_expense(Ctx&, std::shared_ptr<AppState> state, Expense expense) {
  auto lock = money::acquire_money_write_lock();
  // The lock has to be a named variable: it is then held until the coroutine ends, while an
  // unnamed result would be dropped at the end of this statement.
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // An expense is money going out: a negative one would put cash into the
  // drawer's expected figure that nobody paid in.
  if (expense.amount < 0 || expense.amount > veradazud_db::transactions::queries::MAX_BUILD_AMOUNT)
    co_return Result<Json>{in_error, INVALID_AMOUNT};
  // The input is built field by field, so an id sent along with the expense is not taken over.
  eq::ExpenseInput in;
  in.title = clean(expense.title, NAME_CHARS);
  in.amount = expense.amount;
  in.currency = expense.currency;
  in.paid_at = expense.paid_at;
  in.due_date = expense.due_date;
  in.vendor = expense.vendor;
  clean_in_place(in.vendor, NAME_CHARS);
  in.note = expense.note;
  clean_in_place(in.note, LONG_TEXT_CHARS);
  // A method made only of blanks is stored as no method at all. A paid expense sent with "  "
  // therefore does not count as cash and owes no receipt.
  if (expense.payment_method) {
    auto const m = veradazud_types::text::trim(*expense.payment_method);
    if (!m.empty()) in.payment_method = std::string(m);
  }
  // The cashier is the one the access check found, so the money is booked on whoever is signed in.
  in.cashier_id = access->cashier.id;
  // The cheap tests stand first, so the device list is read only for an expense that is both paid
  // and in cash. This line must stay ahead of get_conn below, because checkbox_active may not run
  // while the connection is held.
  bool const cash = in.paid_at && in.payment_method && is_cash_payment_method(*in.payment_method) &&
                    checkbox_active(*state->db);
  // Starts out as an error because it has to outlive the block below; the query's result replaces
  // it.
  veradazud_types::Result<Expense> stored{in_error, ""};
  {
    auto conn = state->db->get_conn();
    stored = eq::add_expense(*conn, in);
    // Works from the stored row and not from the input, because the receipt's key needs the id
    // that the row received.
    if (stored) owe_receipt_if_cash(*conn, cash, *stored);
  }
  if (!stored) co_return Result<Json>{in_error, stored.error()};
  auto line = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "expenseAdded",
                                   "expenseAddedByCashier");
  co_await std::move(line);
  co_return answer(stored);
}

// Reads the expense, lets go of the connection to ask for the fiscal provider, then takes the
// connection again to pay. Holding one connection across all three steps would break the rule of
// checkbox_active.
asio::awaitable<Result<Json>> pay_expense(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                          std::optional<std::int64_t> paid_at) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::optional<Expense> before;
  {
    auto conn = state->db->get_conn();
    auto found = eq::get_expense(*conn, id);
    if (!found) co_return Result<Json>{in_error, found.error()};
    before = std::move(*found);
  }
  // The lookup has two ways of not delivering: a failed query has returned above, while an id
  // without a row arrives here as an empty optional.
  if (!before) co_return Result<Json>{in_error, "Query returned no rows"};
  // Paying again would move the money to another till and time and file its
  // receipt twice: a paid expense is answered as it stands.
  if (before->paid_at) co_return answer(veradazud_types::Result<Expense>(*before));
  // The method comes from the stored expense, since the command carries none. That the expense is
  // paid need not be tested here: owe_receipt_if_cash looks at the row after the payment.
  bool const cash = before->payment_method && is_cash_payment_method(*before->payment_method) &&
                    checkbox_active(*state->db);
  veradazud_types::Result<Expense> paid{in_error, ""};
  {
    auto conn = state->db->get_conn();
    // The cashier stamped is the one who pays, who may differ from the one who recorded the
    // expense. A missing paid_at is passed on as missing.
    paid = eq::pay_expense(*conn, id, paid_at, access->cashier.id);
    // The row returned by the payment carries paid_at, which the check in owe_receipt_if_cash
    // requires. An open cash expense of 1200 thus owes a receipt of -1200 from this moment, not
    // from when it was entered.
    if (paid) owe_receipt_if_cash(*conn, cash, *paid);
  }
  if (!paid) co_return Result<Json>{in_error, paid.error()};
  auto line = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "expensePaid",
                                   "expensePaidByCashier");
  co_await std::move(line);
  co_return answer(paid);
}

// Reads the expense before deleting it, because the audit entry needs its last state, and drops
// its service receipt under the same connection.
asio::awaitable<Result<Json>> delete_expense(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_DELETE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  std::optional<Expense> existing;
  {
    auto conn = state->db->get_conn();
    auto found = eq::get_expense(*conn, id);
    if (!found) co_return Result<Json>{in_error, found.error()};
    existing = std::move(*found);
    auto const deleted = eq::delete_expense(*conn, id);
    if (!deleted) co_return Result<Json>{in_error, deleted.error()};
    // Called for every deleted expense, without asking whether a receipt was ever owed for it. A
    // failure is only logged, since the expense itself is already gone by then.
    auto const dropped = sr::forget_service_receipt(*conn, SOURCE_EXPENSE, std::to_string(id));
    if (!dropped) vzlog::error(LOG, "expense service receipt could not be dropped", {{"error", dropped.error()}, {"id", id}});
  }
  // With no row found there is no earlier state to put on record, so the audit entry is left out.
  if (existing) {
    // The whole expense is kept as the state before; there is no state after a deletion.
    auto audit = audit::record_audit(*state, "expense.delete", std::string(SOURCE_EXPENSE), std::to_string(id),
                                     veradazud_types::json_codec::to_json(*existing).dump(), std::nullopt);
    co_await std::move(audit);
  }
  auto line = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "expenseDeleted",
                                   "expenseDeletedByCashier");
  co_await std::move(line);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> list_expenses(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> status,
                                            std::optional<std::int64_t> limit, std::optional<std::int64_t> from,
                                            std::optional<std::int64_t> to) {
  // The readers ask for the read right through the permission check, while the writers above go
  // through the write check.
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // The connection is taken only after the access check has been awaited, so it is not held while
  // the coroutine is suspended.
  auto conn = state->db->get_conn();
  co_return answer(eq::list_expenses(*conn, status, limit, from, to));
}

// Both the number of days and the limit may be missing and go to the query that way, so any
// default is set there and not here.
asio::awaitable<Result<Json>> list_unpaid_expenses(Ctx&, std::shared_ptr<AppState> state,
                                                   std::optional<std::int64_t> days, std::optional<std::int64_t> limit) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(eq::list_unpaid_expenses(*conn, days, limit));
}

asio::awaitable<Result<Json>> get_expense_titles(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(eq::get_expense_titles(*conn));
}

asio::awaitable<Result<Json>> get_expense_vendors(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state->db->get_conn();
  co_return answer(eq::get_expense_vendors(*conn));
}

}  // namespace

// Some names the UI sends differ from the parameters they fill: statusFilter becomes status,
// fromTs and toTs become from and to, upcomingDays becomes days. Renaming a parameter is free,
// while changing one of these texts breaks the callers.
std::span<CommandRow const> expense_commands() {
  static CommandRow const ROWS[] = {
      async_row<add_expense>("add_expense", STATE, arg<Expense>("expense")),
      async_row<pay_expense>("pay_expense", STATE, arg<std::int64_t>("id"), opt<std::int64_t>("paidAt")),
      async_row<delete_expense>("delete_expense", STATE, arg<std::int64_t>("id")),
      async_row<list_expenses>("list_expenses", STATE, opt<std::string>("statusFilter"), opt<std::int64_t>("limit"),
                               opt<std::int64_t>("fromTs"), opt<std::int64_t>("toTs")),
      async_row<list_unpaid_expenses>("list_unpaid_expenses", STATE, opt<std::int64_t>("upcomingDays"),
                                      opt<std::int64_t>("limit")),
      async_row<get_expense_titles>("get_expense_titles", STATE),
      async_row<get_expense_vendors>("get_expense_vendors", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
