#include "veradazud_db/print_jobs/queries.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::print_jobs::queries {

Result<bool> insert_if_new(Connection& c, std::string_view job_id, std::string_view mac,
                           std::optional<std::string_view> member_id, std::string_view document,
                           std::int64_t color_pages, std::int64_t bw_pages, std::int64_t cost_minor) {
  // Only a failed row is overwritten: a recorded or charged job reported
  // again must never be charged again.
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO print_jobs (job_id, mac, member_id, document, color_pages, bw_pages, cost_minor, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'recorded') ON CONFLICT(job_id) DO UPDATE SET mac = excluded.mac, "
      "member_id = excluded.member_id, document = excluded.document, color_pages = excluded.color_pages, "
      "bw_pages = excluded.bw_pages, cost_minor = excluded.cost_minor, status = 'recorded', order_id = NULL, "
      "tx_id = NULL, charged_at = NULL, covered_minor = 0, prepaid_done = 0 WHERE print_jobs.status = 'failed'",
      job_id, mac, member_id, document, color_pages, bw_pages, cost_minor));
  return c.changes() > 0;
}

Result<void> mark_charged(Connection& c, std::string_view job_id, std::optional<std::int64_t> order_id,
                          std::optional<std::int64_t> tx_id) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE print_jobs SET status = 'charged', order_id = ?2, tx_id = ?3, charged_at = strftime('%s','now') "
      "WHERE job_id = ?1 AND status = 'recorded'",
      job_id, order_id, tx_id));
  return {};
}

Result<void> mark_failed(Connection& c, std::string_view job_id) {
  VZ_DB_TRY(c.exec_cached("UPDATE print_jobs SET status = 'failed' WHERE job_id = ?1 AND status = 'recorded'",
                          job_id));
  return {};
}

Result<PrintJobClaim> claim_for_billing(Connection& c, std::string_view job_id, std::string_view mac,
                                        std::optional<std::string_view> member_id, std::string_view document,
                                        std::int64_t color_pages, std::int64_t bw_pages, std::int64_t cost_minor) {
  VZ_TRY_ASSIGN(fresh, insert_if_new(c, job_id, mac, member_id, document, color_pages, bw_pages, cost_minor));
  if (fresh) return PrintJobClaim{Fresh{}};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT status, covered_minor, tx_id, prepaid_done FROM print_jobs WHERE job_id = ?1"));
  st.bind(1, job_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, detail::NO_ROWS};
  VZ_TRY_ASSIGN(status, rows::text(st, 0));
  if (status != STATUS_RECORDED) return PrintJobClaim{AlreadyCharged{}};
  Resume r;
  VZ_READ_INTO(r.covered_minor, rows::int64(st, 1));
  VZ_READ_INTO(r.tx_id, rows::opt_int64(st, 2));
  VZ_TRY_ASSIGN(prepaid, rows::int64(st, 3));
  r.prepaid_done = prepaid != 0;
  r.prepaid_pending = prepaid == PREPAID_PENDING;
  return PrintJobClaim{r};
}

Result<void> record_billing_progress(Connection& c, std::string_view job_id, std::int64_t covered_minor,
                                     std::optional<std::int64_t> tx_id, bool prepaid_done) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE print_jobs SET covered_minor = ?2, tx_id = COALESCE(?3, tx_id), prepaid_done = ?4 "
      "WHERE job_id = ?1 AND status = 'recorded'",
      job_id, covered_minor, tx_id, prepaid_done));
  return {};
}

Result<void> journal_prepaid_take(Connection& c, std::string_view job_id, std::int64_t covered_minor) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE print_jobs SET covered_minor = ?2, prepaid_done = ?3 WHERE job_id = ?1 AND status = 'recorded'", job_id,
      covered_minor, PREPAID_PENDING));
  return {};
}

Result<bool> stored_for_station(Connection& c, std::string_view job_id, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT 1 FROM print_jobs WHERE job_id = ?1 AND mac = ?2"));
  st.bind(1, job_id);
  st.bind(2, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  return has;
}

}  // namespace veradazud_db::print_jobs::queries
