#include "veradazud_server/money/receipt.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"

namespace veradazud_server::money {

namespace pw = veradazud_db::transactions::pending_writes;

Result<bool> insert_transaction_raw_resolving(std::shared_ptr<veradazud_db::DbConn> const& db, Transaction const& row,
                                              std::optional<std::string> const& pending_write_id) {
  auto conn = db->get_conn();
  return pw::insert_transaction_resolving(*conn, row, pending_write_id);
}

Result<RecordOutcome> add_transaction_internal_receipt(std::optional<std::int64_t> /*cash_tendered*/,
                                                       bool /*print_receipt*/,
                                                       std::shared_ptr<veradazud_db::DbConn> const& db,
                                                       Transaction const& row,
                                                       std::optional<std::string> const& pending_write_id) {
  // Cash tendered and receipt printing matter only to a provider's
  // settlement; without a fiscal provider neither a return document nor a
  // settlement is due, so refunds are inserted plainly and sales through
  // the resolving insert of their journal entry.
  std::optional<std::string> const id = row.is_refund ? std::nullopt : pending_write_id;
  VZ_TRY_ASSIGN(written, insert_transaction_raw_resolving(db, row, id));
  return RecordOutcome{written, false};
}

Result<RecordOutcome> add_transaction_internal_resolving(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                         Transaction const& row,
                                                         std::optional<std::string> const& pending_write_id) {
  return add_transaction_internal_receipt(std::nullopt, false, db, row, pending_write_id);
}

}  // namespace veradazud_server::money
