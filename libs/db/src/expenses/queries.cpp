// The expenses table.

#include "veradazud_db/expenses/queries.hpp"

#include <algorithm>

#include "store_rows.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::expenses::queries {

namespace {

using veradazud_types::types::insight::DailyDataPoint;

// The order here is a contract with row_to_expense, which reads columns 0 to 9 by position; change
// both together. Callers append their own WHERE, ORDER BY and LIMIT.
constexpr char COLUMNS[] =
    "SELECT id, title, amount, currency, due_date, paid_at, vendor, note, created_at, payment_method FROM expenses";
constexpr char NO_ROWS[] = "Query returned no rows";
constexpr int BREAKDOWN_GROUPS = 20;

// Arguments bind in order to ?1, ?2 and so on. A row that cannot be read fails the whole call, so
// no caller gets a partial list.
template <class... A>
Result<std::vector<Expense>> read_list(Connection& c, std::string const& sql, A const&... a) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(a...);
  std::vector<Expense> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(e, row_to_expense(st));
    out.push_back(std::move(e));
  }
}

Result<std::vector<std::string>> read_texts(Connection& c, char const* sql) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  std::vector<std::string> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    out.push_back(st.text(0));
  }
}

// Builds the modifier for SQLite's date(). A start hour of 4 gives "-4 hours", which puts an
// expense made at 02:30 on the 5th under the 4th. Anything above 23 is clamped, so 30 gives "-23
// hours".
std::string hours_back(std::uint32_t day_start_hour) {
  return "-" + std::to_string(std::min<std::uint32_t>(day_start_hour, 23)) + " hours";
}

}  // namespace

Result<Expense> row_to_expense(Stmt const& s) {
  Expense e;
  VZ_TRY_ASSIGN(id, rows::int64(s, 0));
  e.id = id;
  VZ_TRY_ASSIGN(title, rows::text(s, 1));
  e.title = std::move(title);
  VZ_TRY_ASSIGN(amount, rows::int64(s, 2));
  e.amount = amount;
  VZ_TRY_ASSIGN(currency, rows::text(s, 3));
  e.currency = std::move(currency);
  VZ_TRY_ASSIGN(due, rows::opt_int64(s, 4));
  e.due_date = due;
  VZ_TRY_ASSIGN(paid, rows::opt_int64(s, 5));
  e.paid_at = paid;
  VZ_TRY_ASSIGN(vendor, rows::opt_text(s, 6));
  e.vendor = std::move(vendor);
  VZ_TRY_ASSIGN(note, rows::opt_text(s, 7));
  e.note = std::move(note);
  VZ_TRY_ASSIGN(created, rows::int64(s, 8));
  e.created_at = created;
  VZ_TRY_ASSIGN(method, rows::opt_text(s, 9));
  e.payment_method = std::move(method);
  return e;
}

// A missing currency becomes TRY. The row is read back so that the result carries what the
// database filled in, such as the id.
Result<Expense> add_expense(Connection& c, ExpenseInput const& in) {
  VZ_DB_TRY(c.exec("INSERT INTO expenses (title, amount, currency, paid_at, due_date, vendor, note, cashier_id, "
                   "payment_method) VALUES (?1, ?2, COALESCE(?3,'TRY'), ?4, ?5, ?6, ?7, ?8, ?9)",
                   in.title, in.amount, in.currency, in.paid_at, in.due_date, in.vendor, in.note, in.cashier_id,
                   in.payment_method));
  // last_insert_rowid belongs to the connection, so no other insert may run on it between the
  // INSERT and this read.
  VZ_TRY_ASSIGN(row, get_expense(c, c.last_insert_rowid()));
  if (!row) return {veradazud_types::in_error, NO_ROWS};
  return std::move(*row);
}

Result<std::optional<Expense>> get_expense(Connection& c, std::int64_t id) {
  VZ_TRY_ASSIGN(rows, read_list(c, std::string(COLUMNS) + " WHERE id = ?1", id));
  if (rows.empty()) return std::optional<Expense>{};
  return std::optional<Expense>{std::move(rows.front())};
}

// Without paid_at the current time is used, and without a cashier the stored one stays. Paying
// again replaces the earlier time. An unknown id makes the UPDATE touch no rows, which is not an
// error in itself; the read afterwards finds nothing and reports it.
Result<Expense> pay_expense(Connection& c, std::int64_t id, std::optional<std::int64_t> paid_at,
                            std::optional<std::string> const& cashier_id) {
  auto const at = paid_at.value_or(veradazud_types::time::now_secs());
  VZ_DB_TRY(c.exec("UPDATE expenses SET paid_at = ?1, cashier_id = COALESCE(?3, cashier_id) WHERE id = ?2", at, id,
                   cashier_id));
  VZ_TRY_ASSIGN(row, get_expense(c, id));
  if (!row) return {veradazud_types::in_error, NO_ROWS};
  return std::move(*row);
}

Result<std::vector<Expense>> list_expenses(Connection& c, std::optional<std::string> const& status,
                                           std::optional<std::int64_t> limit, std::optional<std::int64_t> from,
                                           std::optional<std::int64_t> to) {
  // The range counts only when both ends are given; a single end is ignored. It tests created_at
  // for every status, so a paid list is bounded by when expenses were entered, not when they were
  // paid.
  bool const bounded = from && to;
  std::string const range = bounded ? "created_at >= ?2 AND created_at <= ?3" : "";
  std::string tail;
  // Only fixed text goes into the SQL. The limit is ?1 in every variant, which lets the range take
  // ?2 and ?3 or be left out without renumbering. A status other than paid or unpaid lists both
  // kinds.
  if (status && *status == "paid") {
    tail = " WHERE paid_at IS NOT NULL" + (bounded ? " AND " + range : std::string()) +
           " ORDER BY COALESCE(paid_at, created_at) DESC LIMIT ?1";
  } else if (status && *status == "unpaid") {
    tail = " WHERE paid_at IS NULL" + (bounded ? " AND " + range : std::string()) +
           " ORDER BY COALESCE(due_date, created_at) ASC LIMIT ?1";
  } else {
    tail = (bounded ? " WHERE " + range : std::string()) + " ORDER BY created_at DESC LIMIT ?1";
  }
  auto const n = limit.value_or(DEFAULT_LIST_LIMIT);
  if (bounded) return read_list(c, std::string(COLUMNS) + tail, n, *from, *to);
  return read_list(c, std::string(COLUMNS) + tail, n);
}

// Deleting an id that does not exist also succeeds.
Result<void> delete_expense(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("DELETE FROM expenses WHERE id = ?1", id));
  return {};
}

Result<std::vector<std::string>> get_expense_titles(Connection& c) {
  return read_texts(c, "SELECT DISTINCT title FROM expenses ORDER BY title ASC LIMIT 200");
}

Result<std::vector<std::string>> get_expense_vendors(Connection& c) {
  // One entry per trimmed name, in the case-blind order of its first spelling.
  return read_texts(c,
                    "SELECT v FROM (SELECT TRIM(vendor) AS v, MIN(vendor) AS stored FROM expenses "
                    "WHERE vendor IS NOT NULL AND TRIM(vendor) <> '' GROUP BY TRIM(vendor) COLLATE BINARY) "
                    "ORDER BY stored COLLATE NOCASE LIMIT 200");
}

// Expenses without a due date are always included, and overdue ones too, as there is no lower
// bound. With upcoming_days = 7 the horizon is now + 604800 seconds; a negative count moves it
// into the past, so -1 leaves only dated expenses at least a day overdue.
Result<std::vector<Expense>> list_unpaid_expenses(Connection& c, std::optional<std::int64_t> upcoming_days,
                                                  std::optional<std::int64_t> limit) {
  auto const now = veradazud_types::time::now_secs();
  namespace m = veradazud_types::money;
  // A huge day count reaches the end of time instead of wrapping around.
  auto const horizon = m::saturating_add(
      now, upcoming_days ? m::saturating_mul(*upcoming_days, 86400) : DEFAULT_UNPAID_HORIZON_SECONDS);
  return read_list(c,
                   std::string(COLUMNS) + " WHERE paid_at IS NULL AND (due_date IS NULL OR due_date <= ?1) "
                                          "ORDER BY COALESCE(due_date, created_at) ASC LIMIT ?2",
                   horizon, limit.value_or(DEFAULT_UNPAID_LIMIT));
}

// The period is resolved once and shared by the three queries below, so they cover the same span.
// Each filters on created_at: an expense entered in the period but paid after it still counts as
// paid.
Result<ExpenseStats> get_expense_stats(Connection& c, veradazud_types::types::insight::StatsFilter const& filter,
                                       std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, transactions::queries::resolve_stats_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  ExpenseStats out;
  {
    // SUM over no rows is NULL, so COALESCE turns an empty period into zeros. An aggregate without
    // GROUP BY yields one row even then, which is why the step's answer is not tested.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(amount), 0), "
                                   "COALESCE(SUM(CASE WHEN paid_at IS NOT NULL THEN 1 ELSE 0 END), 0), "
                                   "COALESCE(SUM(CASE WHEN paid_at IS NULL THEN 1 ELSE 0 END), 0), "
                                   "COALESCE(SUM(CASE WHEN paid_at IS NOT NULL THEN amount ELSE 0 END), 0), "
                                   "COALESCE(SUM(CASE WHEN paid_at IS NULL THEN amount ELSE 0 END), 0) "
                                   "FROM expenses WHERE created_at >= ?1 AND created_at <= ?2"));
    st.bind_all(from, to);
    VZ_DB_TRY(st.step());
    out.total_expenses = st.int64(0);
    out.paid_count = static_cast<std::uint32_t>(st.int64(1));
    out.unpaid_count = static_cast<std::uint32_t>(st.int64(2));
    out.paid_total = st.int64(3);
    out.unpaid_total = st.int64(4);
  }
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(NULLIF(TRIM(vendor),''),''), COALESCE(SUM(amount), 0), COUNT(*) "
                                   "FROM expenses WHERE created_at >= ?1 AND created_at <= ?2 GROUP BY vendor "
                                   "ORDER BY SUM(amount) DESC LIMIT ?3"));
    st.bind_all(from, to, BREAKDOWN_GROUPS);
    std::int64_t shown = 0;
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      out.by_category.push_back({st.text(0), st.int64(1), static_cast<std::uint32_t>(st.int64(2)), 0.0});
      shown += st.int64(1);
    }
    // Shares are taken of the groups listed, not of total_expenses, so they add up to about 100
    // even when the limit cuts vendors off. Sums of 600, 300 and 100 give 60, 30 and 10. A total
    // of zero gives 0.0 instead of a division by zero.
    for (auto& b : out.by_category) {
      b.percentage = shown > 0 ? static_cast<double>(b.value) / static_cast<double>(shown) * 100.0 : 0.0;
    }
  }
  {
    // Days without expenses have no row here, so the series can have gaps.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT date(created_at,'unixepoch','localtime',?3) AS d, COALESCE(SUM(amount), 0), "
                                   "COUNT(*) FROM expenses WHERE created_at >= ?1 AND created_at <= ?2 "
                                   "GROUP BY d ORDER BY d ASC"));
    st.bind_all(from, to, hours_back(day_start_hour));
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      out.daily_series.push_back(DailyDataPoint{st.text(0), st.int64(1), static_cast<std::uint32_t>(st.int64(2))});
    }
  }
  return out;
}

// Both ends are inclusive, and a missing cashier_id counts every cashier. The methods come as a
// JSON array and must be in lower case, since only the column is lowered: ["cash"] matches a
// stored "Cash", but ["Cash"] matches nothing. Expenses without a payment method are left out, and
// malformed JSON fails the query.
Result<std::int64_t> cash_paid_between(Connection& c, std::int64_t from, std::int64_t to,
                                       std::optional<std::string> const& cashier_id,
                                       std::string const& cash_methods_json) {
  if (to < from) return 0;
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE paid_at IS NOT NULL "
                                    "AND LOWER(payment_method) IN (SELECT value FROM json_each(?4)) "
                                    "AND paid_at >= ?1 AND paid_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                                    from, to, cashier_id, cash_methods_json));
  return v.value_or(0);
}

}  // namespace veradazud_db::expenses::queries
