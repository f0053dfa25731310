#pragma once
// The book of expenses on the connection the caller holds. The till's
// expected cash subtracts the cash expenses a cashier paid while the till
// was open, so every writer here stores the cashier it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/expense.hpp"

namespace veradazud_db::expenses::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Expense;

struct ExpenseInput {
  std::optional<std::int64_t> due_date;
  std::optional<std::int64_t> paid_at;
  std::string title;
  std::optional<std::string> currency;
  std::optional<std::string> vendor;
  std::optional<std::string> note;
  std::optional<std::string> cashier_id;
  std::optional<std::string> payment_method;
  std::int64_t amount = 0;
};

// A row of id, title, amount, currency, due_date, paid_at, vendor, note,
// created_at, payment_method (in that order).
[[nodiscard]] Result<Expense> row_to_expense(Stmt const& row);
// Inserts the row (an absent currency is "TRY") and reads it back.
[[nodiscard]] Result<Expense> add_expense(Connection& c, ExpenseInput const& in);
[[nodiscard]] Result<std::optional<Expense>> get_expense(Connection& c, std::int64_t id);
// Stamps the payment time (now when absent) and the cashier (kept when
// absent), then reads the row back; an unknown id fails on the read-back.
[[nodiscard]] Result<Expense> pay_expense(Connection& c, std::int64_t id, std::optional<std::int64_t> paid_at,
                                          std::optional<std::string> const& cashier_id);
[[nodiscard]] Result<void> delete_expense(Connection& c, std::int64_t id);
// "paid" / "unpaid" / anything else (all); limit 500 when absent, negative
// for no bound; the creation range only when both ends are given.
[[nodiscard]] Result<std::vector<Expense>> list_expenses(Connection& c, std::optional<std::string> const& status,
                                                         std::optional<std::int64_t> limit,
                                                         std::optional<std::int64_t> from,
                                                         std::optional<std::int64_t> to);
// Unpaid and undated, overdue or due within the days ahead (30 when absent).
[[nodiscard]] Result<std::vector<Expense>> list_unpaid_expenses(Connection& c, std::optional<std::int64_t> days_ahead,
                                                                std::optional<std::int64_t> limit);
[[nodiscard]] Result<std::vector<std::string>> get_expense_titles(Connection& c);
[[nodiscard]] Result<std::vector<std::string>> get_expense_vendors(Connection& c);

}  // namespace veradazud_db::expenses::queries
