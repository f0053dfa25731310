#include "veradazud_db/expenses/queries.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::expenses::queries {

namespace {

constexpr std::string_view COLUMNS =
    "SELECT id, title, amount, currency, due_date, paid_at, vendor, note, created_at, payment_method FROM expenses ";

Result<std::vector<Expense>> read_expenses(Stmt& st) {
  std::vector<Expense> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(e, row_to_expense(st));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<std::string>> read_texts(Stmt& st) {
  std::vector<std::string> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(t, rows::text(st, 0));
    out.push_back(std::move(t));
  }
  return out;
}

Result<Expense> read_back(Connection& c, std::int64_t id) {
  VZ_TRY_ASSIGN(found, get_expense(c, id));
  if (!found) return {in_error, detail::NO_ROWS};
  return std::move(*found);
}

}  // namespace

Result<Expense> row_to_expense(Stmt const& row) {
  Expense e;
  VZ_TRY_ASSIGN(id, rows::int64(row, 0));
  e.id = id;
  VZ_READ_INTO(e.title, rows::text(row, 1));
  VZ_READ_INTO(e.amount, rows::int64(row, 2));
  VZ_READ_INTO(e.currency, rows::text(row, 3));
  VZ_READ_INTO(e.due_date, rows::opt_int64(row, 4));
  VZ_READ_INTO(e.paid_at, rows::opt_int64(row, 5));
  VZ_READ_INTO(e.vendor, rows::opt_text(row, 6));
  VZ_READ_INTO(e.note, rows::opt_text(row, 7));
  VZ_TRY_ASSIGN(created, rows::int64(row, 8));
  e.created_at = created;
  VZ_READ_INTO(e.payment_method, rows::opt_text(row, 9));
  return e;
}

Result<Expense> add_expense(Connection& c, ExpenseInput const& in) {
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO expenses (title, amount, currency, paid_at, due_date, vendor, note, cashier_id, payment_method) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      in.title, in.amount, in.currency.value_or("TRY"), in.paid_at, in.due_date, in.vendor, in.note, in.cashier_id,
      in.payment_method));
  return read_back(c, c.last_insert_rowid());
}

Result<std::optional<Expense>> get_expense(Connection& c, std::int64_t id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string(COLUMNS) + "WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Expense>{};
  VZ_TRY_ASSIGN(e, row_to_expense(st));
  return std::optional<Expense>{std::move(e)};
}

Result<Expense> pay_expense(Connection& c, std::int64_t id, std::optional<std::int64_t> paid_at,
                            std::optional<std::string> const& cashier_id) {
  VZ_DB_TRY(c.exec_cached("UPDATE expenses SET paid_at = ?1, cashier_id = COALESCE(?2, cashier_id) WHERE id = ?3",
                          paid_at.value_or(veradazud_types::time::now_secs()), cashier_id, id));
  return read_back(c, id);
}

Result<void> delete_expense(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM expenses WHERE id = ?1", id));
  return {};
}

Result<std::vector<Expense>> list_expenses(Connection& c, std::optional<std::string> const& status,
                                           std::optional<std::int64_t> limit, std::optional<std::int64_t> from,
                                           std::optional<std::int64_t> to) {
  std::string where;
  std::string order = " ORDER BY created_at DESC";
  if (status == "paid") {
    where = "paid_at IS NOT NULL";
    order = " ORDER BY COALESCE(paid_at, created_at) DESC";
  } else if (status == "unpaid") {
    where = "paid_at IS NULL";
    order = " ORDER BY COALESCE(due_date, created_at) ASC";
  }
  bool const ranged = from && to;
  if (ranged) where += std::string(where.empty() ? "" : " AND ") + "created_at >= ?2 AND created_at <= ?3";
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(COLUMNS) + (where.empty() ? "" : "WHERE " + where) + order + " LIMIT ?1"));
  st.bind(1, limit.value_or(500));
  if (ranged) st.bind(2, *from).bind(3, *to);
  return read_expenses(st);
}

Result<std::vector<Expense>> list_unpaid_expenses(Connection& c, std::optional<std::int64_t> days_ahead,
                                                  std::optional<std::int64_t> limit) {
  auto const now = veradazud_types::time::now_secs();
  if (now < 0) return {in_error, "system clock before 1970"};
  namespace m = veradazud_types::money;
  std::int64_t const horizon = m::saturating_add(now, days_ahead ? m::saturating_mul(*days_ahead, 86400) : 2592000);
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string(COLUMNS) +
                                        "WHERE paid_at IS NULL AND (due_date IS NULL OR due_date <= ?1) "
                                        "ORDER BY COALESCE(due_date, created_at) ASC LIMIT ?2"));
  st.bind(1, horizon).bind(2, limit.value_or(100));
  return read_expenses(st);
}

Result<std::vector<std::string>> get_expense_titles(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT DISTINCT title FROM expenses ORDER BY title COLLATE BINARY LIMIT 200"));
  return read_texts(st);
}

Result<std::vector<std::string>> get_expense_vendors(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT v FROM (SELECT TRIM(vendor) AS v, MIN(vendor) AS stored FROM expenses "
                           "WHERE vendor IS NOT NULL AND TRIM(vendor) <> '' GROUP BY TRIM(vendor) COLLATE BINARY) "
                           "ORDER BY stored COLLATE NOCASE LIMIT 200"));
  return read_texts(st);
}

}  // namespace veradazud_db::expenses::queries
