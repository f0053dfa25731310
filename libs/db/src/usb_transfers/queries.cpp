#include "veradazud_db/usb_transfers/queries.hpp"

#include "store_rows.hpp"

namespace veradazud_db::usb_transfers::queries {

Result<bool> insert_if_new(Connection& c, std::string_view transfer_id, std::string_view mac,
                           std::optional<std::string_view> member_id, std::string_view label, std::int64_t bytes,
                           std::int64_t cost_minor) {
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO usb_transfers (transfer_id, mac, member_id, label, bytes, cost_minor, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'recorded') ON CONFLICT(transfer_id) DO UPDATE SET mac = excluded.mac, "
      "member_id = excluded.member_id, label = excluded.label, bytes = excluded.bytes, "
      "cost_minor = excluded.cost_minor, status = 'recorded', order_id = NULL, tx_id = NULL, charged_at = NULL "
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

}  // namespace veradazud_db::usb_transfers::queries
