/*
 * Reads payment records for reporting, as summed figures, as single records and as one row per
 * month. Each function prepares its own statement, steps through it and copies the columns into
 * plain structs, and the first failed read ends the call with its error. Nothing here writes to
 * the database, and the functions share no state, so they can be called in any order.
 */
#include "veradazud_db/payments/queries.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::payments::queries {

namespace pay = veradazud_types::types::payments;

Result<PaymentSummary> get_payment_summary(Connection& c, std::int64_t from, std::int64_t to) {
  PaymentSummary s;
  {
    // The pending amount ignores the period and covers every pending record.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(net_minor), 0) FROM payment_records WHERE status = 'Pending'"));
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) VZ_READ_INTO(s.pending_net_minor, rows::int64(st, 0));
  }
  // Both bounds are inclusive. Refunded and disputed records are left out, while pending ones
  // count here as well as in the pending amount. COALESCE turns the NULL sum of an empty period
  // into 0.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(gross_minor), 0), COALESCE(SUM(commission_minor), 0), "
                                 "COALESCE(SUM(net_minor), 0) FROM payment_records WHERE created_at >= ?1 "
                                 "AND created_at <= ?2 AND status NOT IN ('Refunded', 'Disputed')"));
  st.bind_all(from, to);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (has) {
    VZ_READ_INTO(s.period_gross_minor, rows::int64(st, 0));
    VZ_READ_INTO(s.period_commission_minor, rows::int64(st, 1));
    VZ_READ_INTO(s.period_net_minor, rows::int64(st, 2));
  }
  return s;
}

// Newest first, and every status is listed, so adding up these rows can exceed the summary's
// period figures.
Result<std::vector<pay::PaymentRecord>> list_payment_records(Connection& c, std::int64_t from, std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, member_name, gross_minor, commission_minor, net_minor, currency, "
                                 "created_at, payout_date, status FROM payment_records "
                                 "WHERE created_at >= ?1 AND created_at <= ?2 ORDER BY created_at DESC"));
  st.bind_all(from, to);
  std::vector<pay::PaymentRecord> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    detail::RowReader row(st);
    pay::PaymentRecord r;
    VZ_READ_INTO(r.id, row.text("id"));
    VZ_READ_INTO(r.member_name, row.opt_text("member_name"));
    VZ_READ_INTO(r.gross_minor, row.i64("gross_minor"));
    VZ_READ_INTO(r.commission_minor, row.i64("commission_minor"));
    VZ_READ_INTO(r.net_minor, row.i64("net_minor"));
    VZ_READ_INTO(r.currency, row.text("currency"));
    VZ_READ_INTO(r.created_at, row.i64("created_at"));
    VZ_READ_INTO(r.payout_date, row.i64("payout_date"));
    std::string status;
    VZ_READ_INTO(status, row.text("status"));
    r.status = pay::payout_status_from_db(status);
    out.push_back(std::move(r));
  }
}

Result<std::vector<PayoutScheduleRow>> list_payout_schedule_raw(Connection& c) {
  // Months are cut in UTC, as no local time modifier is given. A comparison yields 1 or 0, so each
  // SUM counts matching records, and the first status found in the order Pending, Disputed,
  // Refunded names the month: nine paid records and one disputed make it Disputed. The payout date
  // is the earliest one above zero, or 0 if there is none.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT strftime('%Y-%m', datetime(created_at, 'unixepoch')) AS period, "
                                 "COALESCE(SUM(gross_minor), 0), "
                                 "COALESCE(MIN(CASE WHEN payout_date > 0 THEN payout_date END), 0), "
                                 "CASE WHEN SUM(status = 'Pending') > 0 THEN 'Pending' "
                                 "WHEN SUM(status = 'Disputed') > 0 THEN 'Disputed' "
                                 "WHEN SUM(status = 'Refunded') > 0 THEN 'Refunded' ELSE 'Paid' END "
                                 "FROM payment_records GROUP BY period ORDER BY period DESC"));
  std::vector<PayoutScheduleRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    PayoutScheduleRow r;
    // Read by position because the summed columns carry no alias; a change to the select list must
    // be matched here.
    VZ_READ_INTO(r.period, rows::text(st, 0));
    VZ_READ_INTO(r.gross_minor, rows::int64(st, 1));
    VZ_READ_INTO(r.payout_date, rows::int64(st, 2));
    VZ_READ_INTO(r.status, rows::text(st, 3));
    out.push_back(std::move(r));
  }
}

}  // namespace veradazud_db::payments::queries
