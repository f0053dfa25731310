// The cafe-wide figure of what members hold: wallet money, time and debts.

#include "store_rows.hpp"
#include "veradazud_db/members/queries.hpp"

namespace veradazud_db::members::queries {

Result<veradazud_types::types::general::MemberBalanceTotals> sum_member_balance_totals(Connection& c) {
  veradazud_types::types::general::MemberBalanceTotals t;
  VZ_DB_TRY_ASSIGN(wallet, c.query_int64("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots"));
  VZ_DB_TRY_ASSIGN(time, c.query_int64("SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots"));
  // Debits add, credits subtract, adjustments add with their sign; only the
  // members who owe count, so one member's credit hides nobody's debt.
  VZ_DB_TRY_ASSIGN(debt, c.query_int64("SELECT COALESCE(SUM(bal), 0) FROM (SELECT SUM(CASE entry_type WHEN 'debit' "
                                       "THEN amount_minor WHEN 'credit' THEN -amount_minor ELSE amount_minor END) "
                                       "AS bal FROM member_debt_ledger GROUP BY member_id) WHERE bal > 0"));
  t.wallet_minor = wallet.value_or(0);
  t.time_minutes = time.value_or(0);
  t.debt_minor = debt.value_or(0);
  return t;
}

}  // namespace veradazud_db::members::queries
