/*
 * Opens, closes and lists the till shifts kept in cash_register_sessions, and works out how much
 * cash a shift's drawer should hold. A shift begins with status 'open' and an opening balance;
 * closing it computes the expected cash, stores it with the counted balance and their difference,
 * and sets 'closed'. Full shift rows pass through map_row, while the summaries share one query
 * that joins a shift to its cashier's transactions by time. Database errors are returned to the
 * caller, and a lookup by an id that does not exist gives NO_ROWS.
 */
#include "veradazud_db/cash_register/queries.hpp"

#include "veradazud_db/expenses/queries.hpp"

#include <limits>

#include "row_reader.hpp"
#include "veradazud_db/cash_register/money_rules.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::cash_register::queries {

namespace {

using detail::err;
using detail::RowReader;

// Expects a statement with the id as ?1 that selects the full shift row, because map_row looks up
// its columns by name. A missing row is an error here, unlike in get_current_cash_session.
Result<CashRegisterSession> read_one(Connection& c, char const* sql, std::int64_t id) {
  auto s = c.prepare(sql);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return {in_error, detail::NO_ROWS};
  return map_row(*s);
}

// The difference of two 64-bit numbers fits in 128 bits, so it is computed there and then cut to
// the range: the lowest value minus 1 stays the lowest value instead of wrapping to a large
// positive balance.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  __int128 const d = static_cast<__int128>(a) - b;
  if (d > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (d < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// Reads by column name, so the order of SELECT * does not matter, but a renamed column has to be
// changed here. The statement must already stand on a row.
Result<CashRegisterSession> map_row(Stmt const& row) {
  RowReader const r(row);
  CashRegisterSession s;
  VZ_TRY_ASSIGN(id, r.opt_i64("id"));
  VZ_TRY_ASSIGN(opened_at, r.opt_i64("opened_at"));
  VZ_TRY_ASSIGN(closed_at, r.opt_i64("closed_at"));
  VZ_TRY_ASSIGN(cashier_id, r.text("cashier_id"));
  VZ_TRY_ASSIGN(opening_balance, r.i64("opening_balance"));
  VZ_TRY_ASSIGN(closing_balance, r.opt_i64("closing_balance"));
  VZ_TRY_ASSIGN(expected_balance, r.opt_i64("expected_balance"));
  VZ_TRY_ASSIGN(difference, r.opt_i64("difference"));
  VZ_TRY_ASSIGN(note, r.opt_text("note"));
  VZ_TRY_ASSIGN(status, r.text("status"));
  s.id = id;
  s.opened_at = opened_at;
  s.closed_at = closed_at;
  s.cashier_id = std::move(cashier_id);
  s.opening_balance = opening_balance;
  s.closing_balance = closing_balance;
  s.expected_balance = expected_balance;
  s.difference = difference;
  s.note = std::move(note);
  s.status = std::move(status);
  return s;
}

// The check for an open shift is per cashier, so two cashiers can have shifts open at the same
// time. No opened_at is passed; the table supplies it, which is why the new row is read back and
// not put together from the arguments.
Result<CashRegisterSession> open_cash_register(Connection& c, std::string const& cashier_id, std::int64_t opening_balance,
                                               std::optional<std::string> const& note) {
  auto open = c.query_int64("SELECT COUNT(*) FROM cash_register_sessions WHERE cashier_id = ?1 AND status = 'open'",
                            cashier_id);
  if (!open) return {in_error, err(open.error())};
  if (open->value_or(0) > 0) return {in_error, CASH_REGISTER_ALREADY_OPEN};
  auto r = c.exec(
      "INSERT INTO cash_register_sessions (cashier_id, opening_balance, note, status) VALUES (?1, ?2, ?3, 'open')",
      cashier_id, opening_balance, note);
  if (!r) return {in_error, err(r.error())};
  // last_insert_rowid belongs to the latest insert on this connection, so no other insert may come
  // between the two calls.
  return read_one(c, "SELECT * FROM cash_register_sessions WHERE id = ?1", c.last_insert_rowid());
}

// Works in two steps: the query gives opening balance plus cash transactions minus cash inventory
// payments, then cash expenses are taken off. Opening 100, 400 in cash, 50 for inventory and 30 in
// expenses give 420. Movements at the very second of moment are included.
Result<std::int64_t> expected_cash_balance_at(Connection& c, std::int64_t shift_id, std::int64_t moment,
                                              CashMethods const& cash_methods) {
  using namespace money_rules;
  // SUM over no rows is NULL, and NULL in an addition makes the whole result NULL, so each part
  // falls back to 0. The payment method is lowered before the comparison, so the list in ?3 must
  // hold lower-case names.
  std::string const sql =
      std::string("SELECT s.opened_at, s.cashier_id, COALESCE(s.opening_balance, 0)"
                  " + COALESCE((SELECT SUM(") + SIGNED_CASH_AMOUNT +
      ") FROM transactions WHERE cashier_id = s.cashier_id"
      " AND LOWER(payment_method) IN (SELECT value FROM json_each(?3))"
      " AND timestamp >= s.opened_at AND timestamp <= ?2 AND deleted = 0), 0)"
      " - COALESCE((SELECT SUM(amount_minor) FROM inventory_payments WHERE cashier_id = s.cashier_id"
      " AND method = 'cash' AND paid_at >= s.opened_at AND paid_at <= ?2), 0)"
      " FROM cash_register_sessions s WHERE s.id = ?1";
  auto s = c.prepare(sql);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, shift_id).bind(2, moment).bind(3, cash_methods.json());
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return {in_error, detail::NO_ROWS};
  auto const opened_at = s->int64(0);
  auto const cashier_id = s->opt_text(1);
  auto const before_expenses = s->int64(2);
  // A shift without a cashier pays no expense from its drawer.
  if (!cashier_id) return before_expenses;
  VZ_TRY_ASSIGN(paid_out, veradazud_db::expenses::queries::cash_paid_between(c, opened_at, moment, cashier_id,
                                                                            cash_methods.json()));
  return saturating_sub(before_expenses, paid_out);
}

// Runs the calculation, the update and the read-back in one transaction. An error on the way
// returns before the commit, so a shift is not reported as failed and yet stored as closed.
Result<CashRegisterSession> close_cash_register(Connection& c, std::int64_t shift_id, std::int64_t closing_balance,
                                                std::optional<std::string> const& note, CashMethods const& cash_methods) {
  // One time serves both the expected balance and closed_at, so the stored figures cover the shift
  // exactly up to its recorded end.
  std::int64_t const now = veradazud_types::time::now_secs();
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, err(tx.error())};
  VZ_TRY_ASSIGN(expected, expected_cash_balance_at(c, shift_id, now, cash_methods));
  // Negative when cash is missing: 400 counted against 420 expected gives -20.
  std::int64_t const difference = saturating_sub(closing_balance, expected);
  // The status test in WHERE lets a shift close once; a second call changes no row and keeps the
  // first count. COALESCE leaves the note from the opening in place when none is given.
  auto r = c.exec(
      "UPDATE cash_register_sessions SET closed_at = ?2, closing_balance = ?3, expected_balance = ?4, difference = ?5, "
      "note = COALESCE(?6, note), status = 'closed' WHERE id = ?1 AND status = 'open'",
      shift_id, now, closing_balance, expected, difference, note);
  if (!r) return {in_error, err(r.error())};
  // The expected balance was found, so the shift exists; no changed row therefore means it was not
  // open.
  if (c.changes() == 0) return {in_error, CASH_REGISTER_NOT_OPEN};
  VZ_TRY_ASSIGN(closed, read_one(c, "SELECT * FROM cash_register_sessions WHERE id = ?1", shift_id));
  if (auto done = tx->commit(); !done) return {in_error, err(done.error())};
  return closed;
}

// Having no open shift is a normal state and gives an empty optional, not NO_ROWS. Should several
// be open, the newest is returned.
Result<std::optional<CashRegisterSession>> get_current_cash_session(Connection& c, std::string const& cashier_id) {
  auto s = c.prepare(
      "SELECT * FROM cash_register_sessions WHERE cashier_id = ?1 AND status = 'open' ORDER BY opened_at DESC LIMIT 1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, cashier_id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return std::optional<CashRegisterSession>{};
  VZ_TRY_ASSIGN(row, map_row(*s));
  return std::optional<CashRegisterSession>{std::move(row)};
}

Result<std::vector<CashRegisterSession>> get_cash_sessions(Connection& c, std::optional<std::string> const& cashier_id,
                                                           std::optional<std::string> const& status,
                                                           std::optional<std::uint32_t> limit,
                                                           std::optional<std::uint32_t> offset) {
  std::string sql = "SELECT * FROM cash_register_sessions WHERE 1=1";
  // Both forms name the parameter and the unfiltered one is true for every row, so the binds below
  // are the same whether or not a filter is set. The values are bound and not written into the
  // text.
  sql += cashier_id ? " AND cashier_id = ?1" : " AND (?1 IS NULL OR 1=1)";
  sql += status ? " AND status = ?2" : " AND (?2 IS NULL OR 1=1)";
  sql += " ORDER BY opened_at DESC LIMIT ?3 OFFSET ?4";
  auto s = c.prepare(sql);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, cashier_id).bind(2, status);
  // Only an unset limit takes the default; a limit of 0 is passed on and gives an empty list.
  s->bind(3, static_cast<std::int64_t>(limit.value_or(DEFAULT_SESSION_LIST_LIMIT)));
  s->bind(4, static_cast<std::int64_t>(offset.value_or(0)));
  std::vector<CashRegisterSession> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    VZ_TRY_ASSIGN(row, map_row(*s));
    out.push_back(std::move(row));
  }
  return out;
}

// Without bounds the summary covers the shift from its opening to its closing, or with no upper
// limit while it is open.
Result<ShiftSummary> get_cash_session_summary(Connection& c, std::int64_t shift_id) {
  return get_cash_session_summary_with_transaction_range(c, shift_id, std::nullopt, std::nullopt);
}

// The bounds narrow the shift and cannot widen it, since they are tested together with its own
// opening and closing times.
Result<ShiftSummary> get_cash_session_summary_in_range(Connection& c, std::int64_t shift_id, std::int64_t from,
                                                       std::int64_t to) {
  return get_cash_session_summary_with_transaction_range(c, shift_id, from, to);
}

// Bounds affect the revenue and the counts; the balances and the difference are the stored ones of
// the whole shift.
Result<ShiftSummary> get_cash_session_summary_with_transaction_range(Connection& c, std::int64_t shift_id,
                                                                     std::optional<std::int64_t> from,
                                                                     std::optional<std::int64_t> to) {
  auto const collected = transactions::collection::collection_row("t.payment_method");
  // The time tests stand in the join and not in WHERE, so a shift without matching transactions
  // still gives a row with zeros and not NO_ROWS. Revenue skips deleted and uncollected rows and
  // subtracts refunds, while transaction_count takes in whatever is not deleted: a collected sale
  // of 500, a collected refund of 100 and a deleted 50 give 400 and 2.
  std::string const sql =
      "SELECT s.id AS session_id, s.cashier_id AS cashier_id, c.username AS cashier_username,"
      " s.opening_balance AS opening_balance, s.closing_balance AS closing_balance,"
      " s.expected_balance AS expected_balance, s.difference AS difference,"
      " COALESCE(SUM(CASE WHEN t.deleted = 1 THEN 0 WHEN NOT (" + collected + ") THEN 0"
      " WHEN t.is_refund = 1 THEN -t.amount ELSE t.amount END), 0) AS total_revenue,"
      " COALESCE(SUM(CASE WHEN t.deleted = 0 THEN 1 ELSE 0 END), 0) AS transaction_count,"
      " COALESCE(SUM(CASE WHEN t.deleted = 0 AND t.transaction_type = 'sessions' THEN 1 ELSE 0 END), 0) AS session_count,"
      " s.opened_at AS opened_at, s.closed_at AS closed_at, s.status AS status"
      " FROM cash_register_sessions s"
      " LEFT JOIN cashiers c ON c.id = s.cashier_id"
      " LEFT JOIN transactions t ON t.cashier_id = s.cashier_id AND t.timestamp >= s.opened_at"
      " AND (s.closed_at IS NULL OR t.timestamp <= s.closed_at)"
      " AND (?2 IS NULL OR t.timestamp >= ?2) AND (?3 IS NULL OR t.timestamp <= ?3)"
      " WHERE s.id = ?1"
      " GROUP BY s.id, s.cashier_id, c.username, s.opening_balance, s.closing_balance, s.expected_balance,"
      " s.difference, s.opened_at, s.closed_at, s.status";
  auto s = c.prepare(sql);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, shift_id).bind(2, from).bind(3, to);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return {in_error, detail::NO_ROWS};
  RowReader const r(*s);
  ShiftSummary out;
  VZ_TRY_ASSIGN(session_id, r.opt_i64("session_id"));
  VZ_TRY_ASSIGN(cashier_id, r.opt_text("cashier_id"));
  VZ_TRY_ASSIGN(cashier_username, r.opt_text("cashier_username"));
  VZ_TRY_ASSIGN(opening_balance, r.i64("opening_balance"));
  VZ_TRY_ASSIGN(closing_balance, r.opt_i64("closing_balance"));
  VZ_TRY_ASSIGN(expected_balance, r.opt_i64("expected_balance"));
  VZ_TRY_ASSIGN(difference, r.opt_i64("difference"));
  VZ_TRY_ASSIGN(total_revenue, r.i64("total_revenue"));
  VZ_TRY_ASSIGN(transaction_count, r.i64("transaction_count"));
  VZ_TRY_ASSIGN(session_count, r.i64("session_count"));
  VZ_TRY_ASSIGN(opened_at, r.i64("opened_at"));
  VZ_TRY_ASSIGN(closed_at, r.opt_i64("closed_at"));
  VZ_TRY_ASSIGN(status, r.text("status"));
  // Reports a count outside the 32-bit range as an error naming the column, where a cast would
  // pass on a wrong number.
  auto const u32 = [](std::int64_t v, char const* name) -> Result<std::uint32_t> {
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
      return {in_error, "Integral value out of range at column " + std::string(name) + ": " + std::to_string(v)};
    }
    return static_cast<std::uint32_t>(v);
  };
  VZ_TRY_ASSIGN(tx_count, u32(transaction_count, "transaction_count"));
  VZ_TRY_ASSIGN(sess_count, u32(session_count, "session_count"));
  out.session_id = session_id;
  out.cashier_id = std::move(cashier_id);
  out.cashier_username = std::move(cashier_username);
  out.opening_balance = opening_balance;
  out.closing_balance = closing_balance;
  out.expected_balance = expected_balance;
  out.difference = difference;
  out.total_revenue = total_revenue;
  out.transaction_count = tx_count;
  out.session_count = sess_count;
  out.opened_at = opened_at;
  out.closed_at = closed_at;
  out.status = std::move(status);
  return out;
}

}  // namespace veradazud_db::cash_register::queries
