// The period rule of the till reports and the drawer's cash movements.

#include "veradazud_db/cash_register/day_end.hpp"

#include "store_rows.hpp"
#include "veradazud_db/cash_register/money_rules.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::cash_register::day_end {

// Supplies the period for the till reports and sums the cash that entered and left the drawer. The
// period comes unchanged from the transaction statistics rule, so callers that resolve it here
// share the same bounds. The two sums take both ends as included, treat a null cashier as all
// cashiers and give 0 when nothing matches.
Result<std::pair<std::int64_t, std::int64_t>> resolve_range(veradazud_types::types::insight::StatsFilter const& filter,
                                                            std::uint32_t week_start, std::uint32_t day_start_hour) {
  return transactions::queries::resolve_stats_range(filter, week_start, day_start_hour);
}

Result<std::int64_t> cash_in_between(Connection& c, std::int64_t from, std::int64_t to,
                                     std::optional<std::string> const& cashier_id,
                                     std::string const& cash_methods_json) {
  // A reversed range is an empty one and gives 0 without touching the database.
  if (to < from) return 0;
  // The method is lowered before the lookup because CashMethods stores its ids in lower case.
  VZ_DB_TRY_ASSIGN(v, c.query_int64(std::string("SELECT COALESCE(SUM(") + money_rules::SIGNED_CASH_AMOUNT +
                                        "), 0) FROM transactions WHERE deleted = 0 "
                                        "AND LOWER(payment_method) IN (SELECT value FROM json_each(?4)) "
                                        "AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3)",
                                    from, to, cashier_id, cash_methods_json));
  return v.value_or(0);
}

// Adds two sources: paid expenses, which follow the given list of cash methods, and supplier
// payments, which count only when their method is exactly 'cash'. If either query fails, the error
// is returned instead of a half sum.
Result<std::int64_t> cash_out_between(Connection& c, std::int64_t from, std::int64_t to,
                                      std::optional<std::string> const& cashier_id,
                                      std::string const& cash_methods_json) {
  if (to < from) return 0;
  VZ_TRY_ASSIGN(expenses, expenses::queries::cash_paid_between(c, from, to, cashier_id, cash_methods_json));
  VZ_DB_TRY_ASSIGN(suppliers, c.query_int64("SELECT COALESCE(SUM(amount_minor), 0) FROM inventory_payments "
                                            "WHERE method = 'cash' AND paid_at >= ?1 AND paid_at <= ?2 "
                                            "AND (?3 IS NULL OR cashier_id = ?3)",
                                            from, to, cashier_id));
  return veradazud_types::money::saturating_add(expenses, suppliers.value_or(0));
}

}  // namespace veradazud_db::cash_register::day_end
