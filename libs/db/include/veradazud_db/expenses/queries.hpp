#pragma once
// The cafe's expenses: what was spent or is due, to whom, when it was paid,
// from which cashier's till and with which payment method. The till and the
// reports read the paid cash out of the drawer through this store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/types/general/expense.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_db::expenses::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Expense;

inline constexpr char DEFAULT_CURRENCY[] = "TRY";
inline constexpr std::int64_t DEFAULT_LIST_LIMIT = 500;
inline constexpr std::int64_t DEFAULT_UNPAID_LIMIT = 100;
inline constexpr std::int64_t DEFAULT_UNPAID_HORIZON_SECONDS = 30 * 86400;

// The values of a new expense.
struct ExpenseInput {
  std::string title;
  std::int64_t amount = 0;
  std::optional<std::string> currency;  // "TRY" when absent
  std::optional<std::int64_t> paid_at;
  std::optional<std::int64_t> due_date;
  std::optional<std::string> vendor;
  std::optional<std::string> note;
  std::optional<std::string> cashier_id;
  std::optional<std::string> payment_method;
};

struct CategoryBreakdown {
  std::string name;
  std::int64_t value = 0;
  std::uint32_t count = 0;
  double percentage = 0.0;
  bool operator==(CategoryBreakdown const&) const = default;
  friend constexpr std::string_view record_name(CategoryBreakdown const*) { return "CategoryBreakdown"; }
  friend constexpr auto fields(CategoryBreakdown const*) {
    using namespace veradazud_types::record;
    using R = CategoryBreakdown;
    return field_list(field("name", &R::name), field("value", &R::value), field("count", &R::count),
                      field("percentage", &R::percentage));
  }
};

struct ExpenseStats {
  std::int64_t total_expenses = 0;
  std::uint32_t paid_count = 0;
  std::uint32_t unpaid_count = 0;
  std::int64_t paid_total = 0;
  std::int64_t unpaid_total = 0;
  std::vector<CategoryBreakdown> by_category;
  std::vector<veradazud_types::types::insight::DailyDataPoint> daily_series;
  friend constexpr std::string_view record_name(ExpenseStats const*) { return "ExpenseStats"; }
  friend constexpr auto fields(ExpenseStats const*) {
    using namespace veradazud_types::record;
    using R = ExpenseStats;
    return field_list(field("total_expenses", &R::total_expenses), field("paid_count", &R::paid_count),
                      field("unpaid_count", &R::unpaid_count), field("paid_total", &R::paid_total),
                      field("unpaid_total", &R::unpaid_total), field("by_category", &R::by_category),
                      field("daily_series", &R::daily_series));
  }
};

[[nodiscard]] Result<Expense> add_expense(Connection& c, ExpenseInput const& in);
[[nodiscard]] Result<std::optional<Expense>> get_expense(Connection& c, std::int64_t id);
// Marks it paid at `paid_at` (now when absent), from the given cashier's till
// when one is given; "Query returned no rows" for an unknown id.
[[nodiscard]] Result<Expense> pay_expense(Connection& c, std::int64_t id, std::optional<std::int64_t> paid_at,
                                          std::optional<std::string> const& cashier_id);
// "paid" or "unpaid" (exactly) narrows the list, anything else lists all;
// both bounds (on `created_at`, inclusive) or none; at most `limit` (500).
[[nodiscard]] Result<std::vector<Expense>> list_expenses(Connection& c, std::optional<std::string> const& status,
                                                         std::optional<std::int64_t> limit,
                                                         std::optional<std::int64_t> from,
                                                         std::optional<std::int64_t> to);
[[nodiscard]] Result<void> delete_expense(Connection& c, std::int64_t id);
[[nodiscard]] Result<std::vector<std::string>> get_expense_titles(Connection& c);
[[nodiscard]] Result<std::vector<std::string>> get_expense_vendors(Connection& c);
// Unpaid expenses due within `upcoming_days` (30) or without a due date.
[[nodiscard]] Result<std::vector<Expense>> list_unpaid_expenses(Connection& c, std::optional<std::int64_t> upcoming_days,
                                                                std::optional<std::int64_t> limit);
[[nodiscard]] Result<ExpenseStats> get_expense_stats(Connection& c,
                                                     veradazud_types::types::insight::StatsFilter const& filter,
                                                     std::uint32_t week_start, std::uint32_t day_start_hour);

// Cash paid out of the drawer as expenses in [from, to] (paid_at, inclusive):
// paid expenses whose method is one of the cash methods (the JSON array
// text), of the cashier when one is given. An expense without a method never
// counts as cash.
[[nodiscard]] Result<std::int64_t> cash_paid_between(Connection& c, std::int64_t from, std::int64_t to,
                                                     std::optional<std::string> const& cashier_id,
                                                     std::string const& cash_methods_json);

[[nodiscard]] Result<Expense> row_to_expense(Stmt const& row);

}  // namespace veradazud_db::expenses::queries
