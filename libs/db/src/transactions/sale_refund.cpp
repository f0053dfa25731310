// Refund rows against booked sales.

#include <unordered_map>

#include "store_rows.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::transactions::sale_refund {

namespace tq = veradazud_db::transactions::queries;

namespace {

using veradazud_types::money::saturating_add;

}  // namespace

Result<std::int64_t> live_refunded_gross(Connection& c, std::int64_t sale_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions "
                                    "WHERE reverses_transaction_id = ?1 AND is_refund = 1 AND deleted = 0",
                                    sale_id));
  return v.value_or(0);
}

Result<std::int64_t> unlink_over_refunds(Connection& c, std::vector<Transaction>& rows) {
  std::unordered_map<std::int64_t, std::int64_t> planned;
  std::int64_t unlinked = 0;
  for (auto& row : rows) {
    if (!row.is_refund || !row.reverses_transaction_id) continue;
    auto const sale_id = *row.reverses_transaction_id;
    VZ_TRY_ASSIGN(sale, tq::get_transaction_by_id(c, sale_id));
    auto const gross = sale ? sale->gross_amount : 0;
    VZ_TRY_ASSIGN(refunded, live_refunded_gross(c, sale_id));
    auto const before = planned.count(sale_id) != 0 ? planned[sale_id] : 0;
    if (gross < saturating_add(saturating_add(refunded, before), row.gross_amount)) {
      row.reverses_transaction_id.reset();
      row.settlement_state = "none";
      row.payment_provider.reset();
      row.payment_txn_ref.reset();
      ++unlinked;
    } else {
      planned[sale_id] = saturating_add(before, row.gross_amount);
    }
  }
  return unlinked;
}

}  // namespace veradazud_db::transactions::sale_refund
