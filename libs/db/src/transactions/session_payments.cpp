/*
 * Nets the undeleted transactions that share one type and one note, with refunds counted as
 * negative, either as one total or split by payment method. A net below zero is raised to zero in
 * the total, while a method whose net is zero or less drops out of the list. The slices can
 * therefore add up to more than the total: 500 by one method and -200 by another give a total of
 * 300 but a single slice of 500.
 */
#include "veradazud_db/transactions/session_payments.hpp"

#include "store_rows.hpp"

namespace veradazud_db::transactions::queries {

Result<std::int64_t> sum_gross_by_type_note(Connection& c, std::string_view transaction_type,
                                            std::string_view note) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), 0) "
                           "FROM transactions WHERE transaction_type = ?1 AND note = ?2 AND deleted = 0"));
  st.bind_all(transaction_type, note);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns its
  // NULL sum into 0.
  if (!has) return std::int64_t{0};
  VZ_TRY_ASSIGN(sum, rows::int64(st, 0));
  return sum < 0 ? std::int64_t{0} : sum;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> partial_slices_by_method(Connection& c,
                                                                                   std::string_view transaction_type,
                                                                                   std::string_view note) {
  // last_sale is the highest id among a method's non-refund rows, so the method of the newest sale
  // comes first and a later refund does not move it.
  VZ_DB_TRY_ASSIGN(st, c.prepare(
                           "SELECT payment_method, "
                           "SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END) AS net, "
                           "MAX(CASE WHEN is_refund = 0 THEN id END) AS last_sale "
                           "FROM transactions WHERE transaction_type = ?1 AND note = ?2 AND deleted = 0 "
                           "GROUP BY payment_method HAVING net > 0 ORDER BY last_sale DESC"));
  st.bind_all(transaction_type, note);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(method, rows::text(st, 0));
    VZ_TRY_ASSIGN(net, rows::int64(st, 1));
    out.emplace_back(std::move(method), net);
  }
  return out;
}

}  // namespace veradazud_db::transactions::queries
