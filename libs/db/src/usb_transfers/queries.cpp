#include "veradazud_db/usb_transfers/queries.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::usb_transfers::queries {

Result<bool> insert_if_new(Connection& c, std::string_view transfer_id, std::string_view mac,
                           std::optional<std::string_view> member_id, std::string_view label, std::int64_t bytes,
                           std::int64_t cost_minor) {
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO usb_transfers (transfer_id, mac, member_id, label, bytes, cost_minor, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'recorded') ON CONFLICT(transfer_id) DO UPDATE SET mac = excluded.mac, "
      "member_id = excluded.member_id, label = excluded.label, bytes = excluded.bytes, "
      "cost_minor = excluded.cost_minor, status = 'recorded', order_id = NULL, tx_id = NULL, charged_at = NULL, "
      "covered_minor = 0, prepaid_done = 0 "
      "WHERE usb_transfers.status = 'failed'",
      transfer_id, mac, member_id, label, bytes, cost_minor));
  return c.changes() > 0;
}

Result<void> mark_charged(Connection& c, std::string_view transfer_id, std::optional<std::int64_t> order_id,
                          std::optional<std::int64_t> tx_id) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE usb_transfers SET status = 'charged', order_id = ?2, tx_id = ?3, charged_at = strftime('%s','now') "
      "WHERE transfer_id = ?1 AND status = 'recorded'",
      transfer_id, order_id, tx_id));
  return {};
}

Result<void> mark_failed(Connection& c, std::string_view transfer_id) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE usb_transfers SET status = 'failed' WHERE transfer_id = ?1 AND status = 'recorded'", transfer_id));
  return {};
}

Result<TransferClaim> claim_for_billing(Connection& c, std::string_view transfer_id, std::string_view mac,
                                        std::optional<std::string_view> member_id, std::string_view label,
                                        std::int64_t bytes, std::int64_t cost_minor) {
  namespace pj = print_jobs::queries;
  VZ_TRY_ASSIGN(fresh, insert_if_new(c, transfer_id, mac, member_id, label, bytes, cost_minor));
  if (fresh) return TransferClaim{pj::Fresh{}};
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT status, covered_minor, tx_id, prepaid_done FROM usb_transfers WHERE transfer_id = ?1"));
  st.bind(1, transfer_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return {in_error, detail::NO_ROWS};
  VZ_TRY_ASSIGN(status, rows::text(st, 0));
  if (status != STATUS_RECORDED) return TransferClaim{pj::AlreadyCharged{}};
  pj::Resume r;
  VZ_READ_INTO(r.covered_minor, rows::int64(st, 1));
  VZ_READ_INTO(r.tx_id, rows::opt_int64(st, 2));
  VZ_TRY_ASSIGN(prepaid, rows::int64(st, 3));
  r.prepaid_done = prepaid != 0;
  r.prepaid_pending = prepaid == pj::PREPAID_PENDING;
  return TransferClaim{r};
}

Result<void> record_billing_progress(Connection& c, std::string_view transfer_id, std::int64_t covered_minor,
                                     std::optional<std::int64_t> tx_id, bool prepaid_done) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE usb_transfers SET covered_minor = ?2, tx_id = COALESCE(?3, tx_id), prepaid_done = ?4 "
      "WHERE transfer_id = ?1 AND status = 'recorded'",
      transfer_id, covered_minor, tx_id, prepaid_done));
  return {};
}

Result<void> journal_prepaid_take(Connection& c, std::string_view transfer_id, std::int64_t covered_minor) {
  VZ_DB_TRY(c.exec_cached(
      "UPDATE usb_transfers SET covered_minor = ?2, prepaid_done = ?3 WHERE transfer_id = ?1 AND status = 'recorded'",
      transfer_id, covered_minor, print_jobs::queries::PREPAID_PENDING));
  return {};
}

}  // namespace veradazud_db::usb_transfers::queries
