// The day-end report: its figures, the drawer, and the lists by cashier,
// payment method, hour, till shift, sold item and expense vendor.

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <type_traits>

#include "local_clock.hpp"
#include "store_rows.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/money_rules.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::cash_register::day_end {

namespace {

using namespace money_rules;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;
namespace insight = veradazud_types::types::insight;
using Cashier = std::optional<std::string>;

// The cash-method filter on a column, with the methods bound as ?4 unless
// another parameter is named.
std::string cash_method(std::string const& column, char const* param = "?4") {
  // Lowers the column and leaves the list as it comes, so the JSON array must hold lower-case
  // names: a stored 'Cash' matches "cash" in the list, while a listed "Cash" would match nothing.
  // The function only builds text; the caller has to bind the array at the named parameter.
  return "LOWER(" + column + ") IN (SELECT value FROM json_each(" + param + "))";
}
std::string collected(std::string const& column = "payment_method") {
  return transactions::collection::collection_row(column);
}

// Clamps instead of casting straight away, because the counts are signed sums that can fall below
// zero: -2 gives 0 here, where a bare cast would give 4294967294.
std::uint32_t count_of(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The integer columns of the first row of a statement; zeros when it has none.
template <class... A>
Result<std::vector<std::int64_t>> first_row(Connection& c, std::string const& sql, std::size_t columns,
                                            A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // Sized before the row is looked at, so callers can index up to columns - 1 without a check,
  // whether the statement gave no row, a NULL or a number.
  std::vector<std::int64_t> out(columns, 0);
  if (!has) return out;
  for (std::size_t i = 0; i < columns; ++i) out[i] = st.is_null(static_cast<int>(i)) ? 0 : st.int64(static_cast<int>(i));
  return out;
}

// The count stays signed because it may be a sum of SALE_COUNT_SIGN and not a number of rows;
// count_of brings it into range when the report is filled.
struct SumCount {
  std::int64_t sum = 0;
  std::int64_t count = 0;
};

// The statement has to select the sum first and the count second, since the two are told apart by
// position alone.
template <class... A>
Result<SumCount> sum_count(Connection& c, std::string const& sql, A const&... a) {
  VZ_TRY_ASSIGN(r, first_row(c, sql, 2, a...));
  return SumCount{r[0], r[1]};
}

// Gives the sales of the previous period; those of the reported period come from ledger_pass. The
// two must keep the same row filter, or the comparison between the periods would shift. COALESCE
// on transaction_type keeps rows without a type, because NULL <> 'cash_in' is NULL and would drop
// them.
Result<SumCount> sales_totals(Connection& c, std::int64_t from, std::int64_t to, Cashier const& cashier) {
  return sum_count(c,
                   std::string("SELECT COALESCE(SUM(") + SIGNED_AMOUNT + "), 0), COALESCE(SUM(" + SALE_COUNT_SIGN +
                       "), 0) FROM transactions WHERE deleted = 0 AND " + collected() +
                       " AND COALESCE(transaction_type, '') <> 'cash_in'"
                       " AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                   from, to, cashier);
}

// An expense belongs to the period in which it was paid, with both bounds included. Expenses
// without a paid_at are summed apart in get_day_end_summary_at.
Result<SumCount> expense_totals(Connection& c, std::int64_t from, std::int64_t to, Cashier const& cashier) {
  return sum_count(c,
                   "SELECT COALESCE(SUM(amount), 0), COUNT(*) FROM expenses WHERE paid_at IS NOT NULL "
                   "AND paid_at >= ?1 AND paid_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                   from, to, cashier);
}

// A shift as stored, before it is cut to the period. shift_rows collects these first, in a block
// that ends the reading statement before the sums for each shift run on the same connection.
struct ShiftRecord {
  std::int64_t id = 0;
  std::string cashier_id;
  std::optional<std::string> username;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> closed_at;
  std::string status;
  std::int64_t opening_balance = 0;
  std::optional<std::int64_t> closing_balance;
  std::optional<std::int64_t> expected_balance;
  std::optional<std::int64_t> difference;
};

// Lists the shifts that overlap the period, oldest first, with their money cut to the part inside
// it. The order matters twice: the handover check below compares neighbours, and
// drawer_opening_balance takes the first shift that opened in the period.
Result<std::vector<insight::DayEndShiftRow>> shift_rows(Connection& c, std::int64_t from, std::int64_t to,
                                                        Cashier const& cashier, std::int64_t now,
                                                        std::string const& methods) {
  std::vector<ShiftRecord> shifts;
  {
    // A shift still open has no closed_at and counts as lasting until now (?4). It overlaps when
    // it opened no later than the end of the period and ended no earlier than its start.
    VZ_DB_TRY_ASSIGN(st, c.prepare(
                             "SELECT s.id, s.cashier_id, c.username, s.opened_at, s.closed_at, s.status, "
                             "s.opening_balance, s.closing_balance, s.expected_balance, s.difference "
                             "FROM cash_register_sessions s LEFT JOIN cashiers c ON c.id = s.cashier_id "
                             "WHERE s.opened_at <= ?2 AND COALESCE(s.closed_at, ?4) >= ?1 "
                             "AND (?3 IS NULL OR s.cashier_id = ?3) ORDER BY s.opened_at ASC"));
    st.bind_all(from, to, cashier, now);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      shifts.push_back({st.int64(0), st.text(1), st.opt_text(2), st.int64(3), st.opt_int64(4), st.text(5),
                        st.int64(6), st.opt_int64(7), st.opt_int64(8), st.opt_int64(9)});
    }
  }
  std::vector<insight::DayEndShiftRow> rows;
  for (auto const& s : shifts) {
    auto const end = s.closed_at.value_or(now);
    // The window is the overlap of shift and period: a shift from 900 to 2100 in a period from
    // 1000 to 2000 is summed from 1000 to 2000 and is not inside.
    auto const w1 = std::max(s.opened_at, from);
    auto const w2 = std::min(end, to);
    bool const inside = s.opened_at >= from && end <= to;
    insight::DayEndShiftRow r;
    Cashier const own = s.cashier_id;
    // The window can be empty, for instance when an open shift has an opened_at later than now;
    // the sales query is then skipped.
    if (w2 >= w1) {
      // Binds the methods as ?4 to suit the default of cash_method. Cash rows add
      // SIGNED_CASH_AMOUNT and the others SIGNED_AMOUNT. Rows of type 'cash_in' are not filtered
      // out as they are in sales_totals, because cash_sales feeds the expected drawer balance
      // below.
      VZ_TRY_ASSIGN(m, first_row(c,
                                 "SELECT COALESCE(SUM(CASE WHEN " + cash_method("payment_method") + " THEN " +
                                     SIGNED_CASH_AMOUNT + " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN NOT (" +
                                     cash_method("payment_method") + ") THEN " + SIGNED_AMOUNT +
                                     " ELSE 0 END), 0), COALESCE(SUM(" + SALE_COUNT_SIGN +
                                     "), 0) FROM transactions WHERE deleted = 0 AND " + collected() +
                                     " AND cashier_id = ?1 AND timestamp >= ?2 AND timestamp <= ?3",
                                 3, s.cashier_id, w1, w2, methods));
      r.cash_sales = m[0];
      r.non_cash_sales = m[1];
      r.transaction_count = count_of(m[2]);
    }
    VZ_TRY_ASSIGN(out, cash_out_between(c, w1, w2, own, methods));
    r.cash_out = out;
    r.opening_balance = s.opening_balance;
    // A shift opened before the period starts it with what the drawer held by then: opened with
    // 100, then 50 in and 20 out gives 130. The earlier part ends at from - 1 because the window
    // sums start at from, and a shared second would count twice.
    if (s.opened_at < from) {
      VZ_TRY_ASSIGN(in_before, cash_in_between(c, s.opened_at, from - 1, own, methods));
      VZ_TRY_ASSIGN(out_before, cash_out_between(c, s.opened_at, from - 1, own, methods));
      r.opening_balance = saturating_sub(saturating_add(s.opening_balance, in_before), out_before);
    }
    // The stored expected balance covers the whole shift, so it is used only when the shift lies
    // wholly in the period. Otherwise it is worked out for the window: opening 130, cash sales 80
    // and cash out 30 give 180.
    r.expected_balance = inside && s.expected_balance
                             ? *s.expected_balance
                             : saturating_sub(saturating_add(r.opening_balance, r.cash_sales), r.cash_out);
    // Closing count and difference belong to the whole shift and would not fit sums cut to a
    // window, so a shift that crosses a bound leaves them unset.
    if (inside) {
      r.closing_balance = s.closing_balance;
      r.difference = s.difference;
    }
    r.session_id = s.id;
    r.cashier_id = s.cashier_id;
    r.cashier_username = s.username;
    r.opened_at = s.opened_at;
    r.closed_at = s.closed_at;
    r.status = s.status;
    rows.push_back(std::move(r));
  }
  // Compares a shift's opening balance with the count that closed the row before it: closed with
  // 500, opened with 480 gives -20. Shifts opened before the period are passed over, as their
  // opening balance here may be a carried figure and not the one entered. The first row has no
  // neighbour and gets no difference.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].opened_at >= from && rows[i - 1].closing_balance) {
      rows[i].handover_difference = saturating_sub(rows[i].opening_balance, *rows[i - 1].closing_balance);
    }
  }
  return rows;
}

// Finds the drawer's cash at the start of the period from the first source that applies: a shift
// running across the start, then the first shift opened in the period, then a balance carried from
// earlier, and 0 when there is none. The shifts must be the result of shift_rows for the same
// period and cashier.
Result<std::int64_t> drawer_opening_balance(Connection& c, std::int64_t from, Cashier const& cashier,
                                            std::string const& methods,
                                            std::vector<insight::DayEndShiftRow> const& shifts) {
  // A known balance, the second from which cash movements are not yet part of it, and the time
  // that shift closed.
  struct Closed {
    std::int64_t balance = 0;
    std::int64_t count_from = 0;
    std::int64_t closed_at = 0;
  };
  std::optional<Closed> last;
  {
    // The latest shift closed before the period. The counted balance is preferred to the expected
    // one; when both are missing, the first column is NULL and the branch below falls back to the
    // opening balance.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(closing_balance, expected_balance), closed_at, opening_balance, "
                                   "opened_at FROM cash_register_sessions WHERE closed_at IS NOT NULL "
                                   "AND closed_at < ?1 AND opened_at < ?1 AND (?2 IS NULL OR cashier_id = ?2) "
                                   "ORDER BY closed_at DESC, id DESC LIMIT 1"));
    st.bind_all(from, cashier);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      // A closing balance already holds the cash up to closed_at, so counting resumes one second
      // later: closed at 500, count from 501. An opening balance holds none of its shift's
      // movements, so that case counts from opened_at.
      if (!st.is_null(0)) last = Closed{st.int64(0), st.int64(1) + 1, st.int64(1)};
      else last = Closed{st.int64(2), st.int64(3), st.int64(1)};
    }
  }
  {
    // Looks for a shift running at the start of the period. It must have opened after the last
    // closing found above, so one that was already open at that closing does not displace the
    // later count. Of several, the newest is taken.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT opening_balance, opened_at FROM cash_register_sessions WHERE "
                                   "opened_at < ?1 AND opened_at > ?3 AND (closed_at IS NULL OR closed_at >= ?1) "
                                   "AND (?2 IS NULL OR cashier_id = ?2) ORDER BY opened_at DESC, id DESC LIMIT 1"));
    // Without an earlier closing, the lowest integer lets the opened_at > ?3 test pass for real
    // times.
    st.bind_all(from, cashier, last ? last->closed_at : std::numeric_limits<std::int64_t>::min());
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) {
      auto const opening = st.int64(0);
      auto const opened = st.int64(1);
      // Carries the opening balance up to the second before the period. The report's cashier
      // filter is passed on, so without one the movements of other cashiers are included too.
      VZ_TRY_ASSIGN(in, cash_in_between(c, opened, from - 1, cashier, methods));
      VZ_TRY_ASSIGN(out, cash_out_between(c, opened, from - 1, cashier, methods));
      return saturating_sub(saturating_add(opening, in), out);
    }
  }
  // The shifts come in order of opening, so the first hit is the earliest one opened in the
  // period. Its entered opening balance takes precedence over a balance carried from the last
  // closing.
  for (auto const& s : shifts) {
    if (s.opened_at >= from) return s.opening_balance;
  }
  // The shifts left at this point opened before the period, and shift_rows has already carried
  // their opening balance to its start, so no further sums are needed.
  if (cashier) return shifts.empty() ? 0 : shifts.front().opening_balance;
  // For the whole drawer, a shift overlaps the period but began before the last closing. That
  // closing is the better base: a balance of 500 with 40 in and 10 out since then gives 530.
  if (last && !shifts.empty()) {
    VZ_TRY_ASSIGN(in, cash_in_between(c, last->count_from, from - 1, std::nullopt, methods));
    VZ_TRY_ASSIGN(out, cash_out_between(c, last->count_from, from - 1, std::nullopt, methods));
    return saturating_sub(saturating_add(last->balance, in), out);
  }
  return 0;
}

// The cashier may be missing: such a row still counts in the report's totals, but
// apply_uncollected has no cashier row to put it on.
struct Uncollected {
  std::optional<std::string> cashier_id;
  std::optional<std::string> username;
  std::int64_t amount = 0;
  std::int64_t count = 0;
};

Result<std::vector<Uncollected>> uncollected_rows(Connection& c, std::int64_t from, std::int64_t to,
                                                  Cashier const& cashier) {
  // UNION ALL matters here: a plain UNION would merge two sessions of one cashier with the same
  // uncollected amount into one. A session is placed by its end_time, and cancelled ones are left
  // out.
  VZ_DB_TRY_ASSIGN(st, c.prepare(
                           "SELECT u.cashier_id, c.username, COALESCE(SUM(u.uncollected_amount), 0), COUNT(*) FROM ("
                           "SELECT cashier_id, uncollected_amount FROM sessions WHERE uncollected_amount > 0 "
                           "AND cancelled_at IS NULL AND end_time >= ?1 AND end_time <= ?2 UNION ALL "
                           "SELECT cashier_id, uncollected_amount FROM console_sessions WHERE uncollected_amount > 0 "
                           "AND cancelled_at IS NULL AND end_time >= ?1 AND end_time <= ?2) u "
                           "LEFT JOIN cashiers c ON c.id = u.cashier_id WHERE (?3 IS NULL OR u.cashier_id = ?3) "
                           "GROUP BY u.cashier_id, c.username"));
  st.bind_all(from, to, cashier);
  std::vector<Uncollected> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    out.push_back({st.opt_text(0), st.opt_text(1), st.int64(2), std::max<std::int64_t>(st.int64(3), 0)});
  }
}


// Adds the uncollected amounts to the rows built by cashier_rows, so it has to run after it. A
// cashier with no sales and no cash out gets a new row at the end, and the sorted rows keep their
// places.
void apply_uncollected(std::vector<insight::DayEndCashierRow>& rows, std::vector<Uncollected> const& uncollected) {
  for (auto const& u : uncollected) {
    if (!u.cashier_id) continue;
    auto it = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return r.cashier_id == *u.cashier_id; });
    if (it == rows.end()) {
      insight::DayEndCashierRow r;
      r.cashier_id = *u.cashier_id;
      r.cashier_username = u.username;
      rows.push_back(std::move(r));
      // push_back may move the rows and make the old iterator invalid, so it is taken again before
      // the amounts are written.
      it = rows.end() - 1;
    }
    it->uncollected = u.amount;
    it->uncollected_count = count_of(u.count);
  }
}

template <class Row, class... A>
Result<std::vector<Row>> item_rows(Connection& c, std::string const& sql, A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  std::vector<Row> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    // The column order depends on the row type: DayEndItemRow expects text, count, sum, and the
    // other form text, sum, count. A SELECT in the wrong order would still run but swap the
    // figures.
    if constexpr (std::is_same_v<Row, insight::DayEndItemRow>) {
      out.push_back({st.text(0), count_of(st.int64(1)), st.int64(2)});
    } else {
      out.push_back({st.text(0), st.int64(1), count_of(st.int64(2))});
    }
  }
}

// The period's ledger rows read once: every figure, list and the drawer's
// cash in that the report takes from `transactions` over the whole period is
// summed here from one statement, each row's amounts given by the same money
// rules the single statements use. A day of a busy cafe is a few thousand
// rows; reading them once instead of once per figure is what keeps the
// report near the cost of one plain sum.
struct Acc {
  std::int64_t sum = 0;
  std::int64_t count = 0;
};
// Used for a cashier and for an hour of the day. A ledger row adds to either cash or non_cash, so
// the two can be summed without counting it twice; for hours the refund fields stay at zero.
struct CashierAcc {
  std::int64_t cash = 0;
  std::int64_t non_cash = 0;
  std::int64_t refunds = 0;
  std::int64_t refund_count = 0;
  std::int64_t count = 0;
};
struct LedgerPass {
  Acc sales;
  Acc refunds;
  std::int64_t prepaid_taken = 0;
  std::int64_t unattributed_sales = 0;
  std::int64_t unattributed_cash = 0;  // the ledger's part
  std::int64_t cash_in = 0;
  // std::less<> lets slot search with a string_view, so a ledger row whose key is already known
  // costs no string.
  std::map<std::string, CashierAcc, std::less<>> cashiers;
  std::map<std::string, Acc, std::less<>> methods;
  std::map<std::string, Acc, std::less<>> items;
  std::array<CashierAcc, 24> hours{};  // cash, non_cash, count
};

// The refund type stands beside the sales so that its signed amount enters the same prepaid_taken
// sum. A new prepaid type has to be added here to be counted.
constexpr std::string_view PREPAID_TYPES[] = {"member_package_sale", "member_wallet_topup", "member_time_sale",
                                              "member_subscription_sale", "member_subscription_refund"};

// Returns a view into SQLite's own buffer, valid until the next step on the statement, so a caller
// must copy what it keeps. NULL gives an empty view, which puts rows without a method or type
// under the same key as an empty text.
std::string_view text_at(Stmt const& st, int col) {
  auto const* p = sqlite3_column_text(st.raw(), col);
  if (p == nullptr) return {};
  return {reinterpret_cast<char const*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col))};
}

// Finds the entry for a key or adds one with zero sums, copying the key text only then. The
// reference stays good while more keys are added, because a map does not move its entries.
template <class M>
auto& slot(M& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) it = m.emplace(std::string(key), typename M::mapped_type{}).first;
  return it->second;
}

Result<LedgerPass> ledger_pass(Connection& c, std::int64_t from, std::int64_t to, Cashier const& cashier,
                               std::string const& methods) {
  // The reads below go by position, so a column added or moved here must be changed there too. The
  // collected test is a column and not part of WHERE, because the drawer's cash and the prepaid
  // sum also take rows that fail it.
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string("SELECT timestamp, cashier_id, LOWER(payment_method), "
                                             "transaction_type, ") +
                                 collected() + ", " + cash_method("payment_method") + ", " + SIGNED_AMOUNT + ", " +
                                 SIGNED_CASH_AMOUNT + ", " + SALE_COUNT_SIGN +
                                 ", CASE WHEN is_refund = 1 AND COALESCE(note, '') NOT IN ('overpay_orders', "
                                 "'overpay_tip') AND " + WALKIN_EXCLUSION + " THEN amount END, " + WALKIN_EXCLUSION +
                                 " FROM transactions WHERE deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2 "
                                 "AND (?3 IS NULL OR cashier_id = ?3)"));
  st.bind_all(from, to, cashier, methods);
  LedgerPass p;
  detail::LocalSeconds clock;
  auto add = [](std::int64_t& a, std::int64_t v) { a = saturating_add(a, v); };
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return p;
    auto const ts = st.int64(0);
    bool const has_cashier = !st.is_null(1);
    auto const method = text_at(st, 2);
    auto const type = text_at(st, 3);
    bool const is_collected = st.int64(4) != 0;
    bool const is_cash = st.int64(5) != 0;
    auto const signed_amount = st.int64(6);
    auto const signed_cash = st.int64(7);
    auto const sale_sign = st.int64(8);
    // NULL in column 9 means the row is not a counted refund: it is no refund, its note is one of
    // the two overpay notes, or WALKIN_EXCLUSION did not hold. Testing for NULL and not for zero
    // lets a refund of 0 still raise the count.
    bool const refund_counted = !st.is_null(9);
    bool const not_walkin = st.int64(10) != 0;

    // Stands before the collected test so that 'cash_in' rows reach the drawer sum; moved below
    // the continue, they would be lost from it.
    if (is_cash) {
      add(p.cash_in, signed_cash);
      if (!has_cashier) add(p.unattributed_cash, signed_cash);
    }
    if (not_walkin && std::find(std::begin(PREPAID_TYPES), std::end(PREPAID_TYPES), type) != std::end(PREPAID_TYPES))
      add(p.prepaid_taken, signed_amount);
    // Cash put into the drawer counts for the drawer above, never as a sale.
    if (!is_collected || type == "cash_in") continue;
    add(p.sales.sum, signed_amount);
    add(p.sales.count, sale_sign);
    // The row has already entered the sales through its signed amount; its amount is kept here a
    // second time, as a figure of its own.
    if (refund_counted) {
      add(p.refunds.sum, st.int64(9));
      add(p.refunds.count, 1);
    }
    if (!has_cashier) add(p.unattributed_sales, signed_amount);
    auto& m = slot(p.methods, method);
    add(m.sum, signed_amount);
    add(m.count, sale_sign);
    auto& i = slot(p.items, type);
    add(i.sum, signed_amount);
    add(i.count, sale_sign);
    // Files the row under the local hour of its timestamp, which must lie in 0 to 23 to index the
    // array.
    auto& h = p.hours[detail::local_hour(clock.of(ts))];
    add(is_cash ? h.cash : h.non_cash, is_cash ? signed_cash : signed_amount);
    add(h.count, sale_sign);
    // Rows without a cashier get no entry here and show up in the unattributed sums instead, so
    // the cashier list can add up to less than the sales total.
    if (has_cashier) {
      auto& k = slot(p.cashiers, text_at(st, 1));
      add(is_cash ? k.cash : k.non_cash, is_cash ? signed_cash : signed_amount);
      add(k.count, sale_sign);
      if (refund_counted) {
        add(k.refunds, st.int64(9));
        add(k.refund_count, 1);
      }
    }
  }
}

// Returns 24 rows whatever the sales were, so a quiet hour appears with zeros and is not missing.
std::vector<insight::DayEndHourRow> hourly_rows(LedgerPass const& p, std::uint32_t day_start_hour) {
  std::vector<insight::DayEndHourRow> rows(24);
  for (std::uint8_t h = 0; h < 24; ++h) {
    rows[h].hour = h;
    rows[h].cash = p.hours[h].cash;
    rows[h].non_cash = p.hours[h].non_cash;
    rows[h].count = count_of(p.hours[h].count);
  }
  // Turns the list so that it begins with the hour the business day starts: 6 gives 6, 7 up to 23,
  // then 0 to 5. The cap at 23 keeps the middle iterator on a real row when a larger number is
  // passed.
  std::rotate(rows.begin(), rows.begin() + std::min<std::uint32_t>(day_start_hour, 23), rows.end());
  return rows;
}

// Largest amount first; equal amounts in key order, as the database groups.
template <class Row, class Make>
std::vector<Row> ranked(std::map<std::string, Acc, std::less<>> const& m, Make make) {
  std::vector<Row> out;
  for (auto const& [key, a] : m) out.push_back(make(key, a));
  std::stable_sort(out.begin(), out.end(), [](auto const& x, auto const& y) { return x.amount > y.amount; });
  return out;
}

// An unknown id and a cashier with a NULL username both give an empty optional, not an error, so a
// ledger row whose cashier is gone still appears in the report.
Result<std::optional<std::string>> username_of(Connection& c, std::string const& id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT username FROM cashiers WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::string>{};
  return st.opt_text(0);
}

// Builds the list in two steps: cashiers with sales from the ledger pass, ranked by sales, then
// those who only paid cash out, appended in the order the database gives them.
Result<std::vector<insight::DayEndCashierRow>> cashier_rows(Connection& c, std::int64_t from, std::int64_t to,
                                                            Cashier const& cashier, std::string const& methods,
                                                            LedgerPass const& pass) {
  std::vector<insight::DayEndCashierRow> rows;
  for (auto const& [id, k] : pass.cashiers) {
    insight::DayEndCashierRow r;
    r.cashier_id = id;
    VZ_TRY_ASSIGN(name, username_of(c, id));
    r.cashier_username = std::move(name);
    r.cash_sales = k.cash;
    r.non_cash_sales = k.non_cash;
    r.refunds = k.refunds;
    r.refund_count = count_of(k.refund_count);
    r.transaction_count = count_of(k.count);
    rows.push_back(std::move(r));
  }
  // Sorts before the payers are appended, so they stay below the sellers. Being stable, it leaves
  // equal totals in the id order of the map.
  std::stable_sort(rows.begin(), rows.end(), [](auto const& x, auto const& y) {
    return saturating_add(x.cash_sales, x.non_cash_sales) > saturating_add(y.cash_sales, y.non_cash_sales);
  });
  for (auto& r : rows) {
    VZ_TRY_ASSIGN(out, cash_out_between(c, from, to, r.cashier_id, methods));
    r.cash_out = out;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> payers;
  {
    // Here UNION without ALL is wanted: a cashier who paid both an expense and an inventory bill
    // should come up once. The methods are bound as ?4 for cash_method.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT ids.cashier_id, c.username FROM (SELECT cashier_id FROM expenses WHERE "
                                   "cashier_id IS NOT NULL AND paid_at IS NOT NULL AND " +
                                   cash_method("payment_method") +
                                   " AND paid_at >= ?1 AND paid_at <= ?2 UNION SELECT cashier_id FROM "
                                   "inventory_payments WHERE cashier_id IS NOT NULL AND method = 'cash' "
                                   "AND paid_at >= ?1 AND paid_at <= ?2) ids LEFT JOIN cashiers c "
                                   "ON c.id = ids.cashier_id WHERE (?3 IS NULL OR ids.cashier_id = ?3)"));
    st.bind_all(from, to, cashier, methods);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      payers.emplace_back(st.text(0), st.opt_text(1));
    }
  }
  for (auto const& [id, name] : payers) {
    if (std::any_of(rows.begin(), rows.end(), [&](auto const& r) { return r.cashier_id == id; })) continue;
    insight::DayEndCashierRow r;
    r.cashier_id = id;
    r.cashier_username = name;
    VZ_TRY_ASSIGN(out, cash_out_between(c, from, to, id, methods));
    r.cash_out = out;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

// Takes the time once and hands it on, so open shifts and the comparison with the previous period
// are measured against the same moment. The _at form accepts a fixed time, which makes a result
// repeatable.
Result<insight::DayEndSummary> get_day_end_summary(Connection& c, insight::StatsFilter const& filter,
                                                   std::uint32_t week_start, std::uint32_t day_start_hour,
                                                   std::string const& cash_methods_json) {
  return get_day_end_summary_at(c, filter, week_start, day_start_hour, cash_methods_json,
                                veradazud_types::time::now_secs());
}

// Gathers the figures first and fills the report at the end, so a failing query returns its error
// and no half-filled summary. The ledger pass comes early because the drawer, the cashier list and
// the ranked lists draw on it.
Result<insight::DayEndSummary> get_day_end_summary_at(Connection& c, insight::StatsFilter const& filter,
                                                      std::uint32_t week_start, std::uint32_t day_start_hour,
                                                      std::string const& methods, std::int64_t now) {
  VZ_TRY_ASSIGN(range, resolve_range(filter, week_start, day_start_hour));
  auto const [from, to] = range;
  auto const& cashier = filter.cashier_id;
  insight::DayEndSummary out;
  out.from = from;
  out.to = to;

  VZ_TRY_ASSIGN(pass, ledger_pass(c, from, to, cashier, methods));
  auto const& sales = pass.sales;
  VZ_TRY_ASSIGN(expenses, expense_totals(c, from, to, cashier));
  // An unpaid expense has no paid_at, so it is placed by its creation time. It is reported beside
  // expenses_total and not included in it.
  VZ_TRY_ASSIGN(unpaid, sum_count(c,
                                  "SELECT COALESCE(SUM(amount), 0), COUNT(*) FROM expenses WHERE paid_at IS NULL "
                                  "AND created_at >= ?1 AND created_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                                  from, to, cashier));
  // Paid expenses with no payment method. They are already part of expenses_total, so the two must
  // not be added together.
  VZ_TRY_ASSIGN(unspecified, sum_count(c,
                                       "SELECT COALESCE(SUM(amount), 0), COUNT(*) FROM expenses WHERE paid_at IS NOT "
                                       "NULL AND payment_method IS NULL AND paid_at >= ?1 AND paid_at <= ?2 "
                                       "AND (?3 IS NULL OR cashier_id = ?3)",
                                       from, to, cashier));
  auto const& refunds = pass.refunds;
  // Debits raise the debt and credits lower it; other entry types count with the sign they are
  // stored with.
  constexpr char DEBT_SIGN[] =
      "CASE entry_type WHEN 'debit' THEN amount_minor WHEN 'credit' THEN -amount_minor ELSE amount_minor END";
  // One scan gives net change, debits and membership credits, read later as debt[0] to debt[2].
  // With a debit of 300 and a membership credit of 100 they are 200, 300 and 100.
  VZ_TRY_ASSIGN(debt, first_row(c,
                                std::string("SELECT COALESCE(SUM(") + DEBT_SIGN +
                                    "), 0), COALESCE(SUM(CASE WHEN entry_type = 'debit' THEN amount_minor ELSE 0 END), "
                                    "0), COALESCE(SUM(CASE WHEN entry_type = 'credit' AND source_entity = 'membership' "
                                    "THEN amount_minor ELSE 0 END), 0) FROM member_debt_ledger WHERE created_at >= ?1 "
                                    "AND created_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                                3, from, to, cashier));
  // Takes no period and no cashier: the open debt is the balance of the whole ledger, whichever
  // day is reported.
  VZ_TRY_ASSIGN(outstanding,
                first_row(c, std::string("SELECT COALESCE(SUM(") + DEBT_SIGN + "), 0) FROM member_debt_ledger", 1));
  // The prefix 'membership_withdrawal:' is 22 characters long, hence the substr length; the two
  // must change together. COALESCE keeps rows without a context_ref, which a comparison with NULL
  // would drop.
  VZ_TRY_ASSIGN(prepaid_consumed,
                first_row(c,
                          "SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions WHERE context_type "
                          "IN ('session_time', 'wallet_spend', 'order') AND COALESCE(substr(context_ref, 1, 22), '') "
                          "<> 'membership_withdrawal:' AND consumed_at >= ?1 AND consumed_at <= ?2 "
                          "AND (?3 IS NULL OR cashier_id = ?3)",
                          1, from, to, cashier));
  VZ_TRY_ASSIGN(shifts, shift_rows(c, from, to, cashier, now, methods));
  VZ_TRY_ASSIGN(opening, drawer_opening_balance(c, from, cashier, methods, shifts));
  auto const cash_in = to < from ? 0 : pass.cash_in;
  VZ_TRY_ASSIGN(cash_out, cash_out_between(c, from, to, cashier, methods));
  std::int64_t unattributed_cash = 0;
  // With a cashier filter the figure stays 0, as rows without a cashier do not match it. The
  // filter is therefore not bound, and the methods move up to ?3.
  if (!cashier) {
    VZ_TRY_ASSIGN(u, first_row(c,
                               "SELECT COALESCE((SELECT SUM(amount) FROM expenses WHERE paid_at IS NOT NULL "
                               "AND cashier_id IS NULL AND " + cash_method("payment_method", "?3") +
                                   " AND paid_at >= ?1 AND paid_at <= ?2), 0) + COALESCE((SELECT SUM(amount_minor) "
                                   "FROM inventory_payments WHERE method = 'cash' AND cashier_id IS NULL "
                                   "AND paid_at >= ?1 AND paid_at <= ?2), 0)",
                               1, from, to, methods));
    // Net cash that no cashier answers for: 200 taken, less 50 in expenses and 30 in inventory
    // payments, gives 120.
    unattributed_cash = saturating_sub(pass.unattributed_cash, u[0]);
  }
  std::optional<std::int64_t> counted;
  std::int64_t shift_net = 0;
  for (auto const& s : shifts) {
    // Stays empty until a shift has a difference, so a drawer that was not counted can be told
    // from one that matched with 0.
    if (s.difference) counted = saturating_add(counted.value_or(0), *s.difference);
    shift_net = saturating_add(shift_net, saturating_sub(s.cash_sales, s.cash_out));
  }
  VZ_TRY_ASSIGN(uncollected, uncollected_rows(c, from, to, cashier));
  VZ_TRY_ASSIGN(cashiers, cashier_rows(c, from, to, cashier, methods, pass));
  apply_uncollected(cashiers, uncollected);

  auto const length = std::max<std::int64_t>(to - from, 0);
  // Compares a running period with the same stretch of the one before. For 1000 to 1999 the length
  // is 999 and the previous period starts at 0; when now is 1250, only 0 to 250 is summed. The
  // extra 1 in prev_from is there because both bounds are included.
  auto const elapsed = std::max<std::int64_t>(std::min(to, now) - from, 0);
  auto const prev_from = from - length - 1;
  VZ_TRY_ASSIGN(prev_sales, sales_totals(c, prev_from, prev_from + elapsed, cashier));
  VZ_TRY_ASSIGN(prev_expenses, expense_totals(c, prev_from, prev_from + elapsed, cashier));
  std::int64_t const unattributed_sales = cashier ? 0 : pass.unattributed_sales;
  auto methods_rows = ranked<insight::DayEndPaymentRow>(pass.methods, [](std::string const& k, Acc const& a) {
    return insight::DayEndPaymentRow{k, a.sum, count_of(a.count)};
  });
  auto hourly = hourly_rows(pass, day_start_hour);
  auto items = ranked<insight::DayEndItemRow>(pass.items, [](std::string const& k, Acc const& a) {
    return insight::DayEndItemRow{k, count_of(a.count), a.sum};
  });
  // NULL, empty and blank vendors fall into one group with an empty name. ORDER BY 3 sorts by the
  // amount, the third column.
  VZ_TRY_ASSIGN(vendors, item_rows<insight::DayEndItemRow>(
                             c,
                             "SELECT COALESCE(NULLIF(TRIM(vendor), ''), '') AS v, COUNT(*), COALESCE(SUM(amount), 0) "
                             "FROM expenses WHERE paid_at IS NOT NULL AND paid_at >= ?1 AND paid_at <= ?2 "
                             "AND (?3 IS NULL OR cashier_id = ?3) GROUP BY v ORDER BY 3 DESC",
                             from, to, cashier));

  out.sales_total = sales.sum;
  out.sales_count = count_of(sales.count);
  out.expenses_total = expenses.sum;
  out.expenses_count = count_of(expenses.count);
  out.net_total = saturating_sub(sales.sum, expenses.sum);
  out.unpaid_expenses_total = unpaid.sum;
  out.unpaid_expenses_count = count_of(unpaid.count);
  out.unspecified_expenses_total = unspecified.sum;
  out.unspecified_expenses_count = count_of(unspecified.count);
  out.drawer_opening = opening;
  out.drawer_cash_in = cash_in;
  out.drawer_cash_out = cash_out;
  // Opening 100, cash in 500 and cash out 80 give 520 expected in the drawer.
  out.drawer_expected = saturating_sub(saturating_add(opening, cash_in), cash_out);
  out.drawer_counted_difference = counted;
  out.unattributed_cash = unattributed_cash;
  // Cash that moved while no listed shift covered it: 1000 in and 200 out with a shift net of 700
  // leaves 100. Without shifts there is nothing to compare, and the field keeps its default.
  if (!shifts.empty()) out.cash_outside_shifts = saturating_sub(saturating_sub(cash_in, cash_out), shift_net);
  out.debt_accrued = debt[0];
  out.debt_charged = debt[1];
  out.debt_collected = debt[2];
  // A ledger that is in credit overall is shown as no debt, not as a negative one.
  out.debt_outstanding = std::max<std::int64_t>(outstanding[0], 0);
  out.prepaid_taken = pass.prepaid_taken;
  out.prepaid_consumed = prepaid_consumed[0];
  out.refunds_total = refunds.sum;
  out.refunds_count = count_of(refunds.count);
  // Sums the query's rows and not the cashier list, so amounts without a cashier are included. The
  // count is widened to 64 bits before adding, so it stops at the limit and does not wrap.
  for (auto const& u : uncollected) {
    out.uncollected_total = saturating_add(out.uncollected_total, u.amount);
    out.uncollected_count = count_of(static_cast<std::int64_t>(out.uncollected_count) + u.count);
  }
  out.unattributed_sales = unattributed_sales;
  out.cashiers = std::move(cashiers);
  out.payment_methods = std::move(methods_rows);
  out.hourly = std::move(hourly);
  // Moved this late because cash_outside_shifts above still asks whether there are shifts.
  out.shifts = std::move(shifts);
  out.sales_items = std::move(items);
  out.expense_items = std::move(vendors);
  out.prev_sales_total = prev_sales.sum;
  out.prev_expenses_total = prev_expenses.sum;
  out.prev_net_total = saturating_sub(prev_sales.sum, prev_expenses.sum);
  return out;
}

}  // namespace veradazud_db::cash_register::day_end
