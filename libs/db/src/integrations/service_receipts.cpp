/*
 * Tracks the checkbox service receipt that belongs to a cash movement, looked up by source and
 * source id. begin_service_receipt records the movement or finds the earlier record,
 * mark_service_receipt then moves its state on, and forget_service_receipt drops it. A confirmed
 * record is final: neither marking nor forgetting changes it. list_unconfirmed gives the records
 * still waiting.
 */
#include "veradazud_db/integrations/service_receipts.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::checkbox_service_receipts::queries {

namespace {

// Ends with the table name, so callers append a WHERE clause or, as list_unconfirmed does, an
// alias first.
constexpr char COLUMNS[] =
    "SELECT source, source_id, receipt_id, amount_minor, state, fiscal_receipt_no, error, created_at "
    "FROM checkbox_service_receipts";

}  // namespace

// Columns are found by name, so their order is free but their names are not. The fiscal number and
// the error may be NULL.
Result<ServiceReceiptRecord> map_row(Stmt const& st) {
  detail::RowReader row(st);
  ServiceReceiptRecord r;
  VZ_READ_INTO(r.source, row.text("source"));
  VZ_READ_INTO(r.source_id, row.text("source_id"));
  VZ_READ_INTO(r.receipt_id, row.text("receipt_id"));
  VZ_READ_INTO(r.amount_minor, row.i64("amount_minor"));
  VZ_READ_INTO(r.state, row.text("state"));
  VZ_READ_INTO(r.fiscal_receipt_no, row.opt_text("fiscal_receipt_no"));
  VZ_READ_INTO(r.error, row.opt_text("error"));
  VZ_READ_INTO(r.created_at, row.i64("created_at"));
  return r;
}

// Returns the stored record, not the arguments. When a repeated call meets an existing record, the
// receipt id and amount from the first call come back, and the caller must go on with those.
Result<ServiceReceiptRecord> begin_service_receipt(Connection& c, std::string_view source, std::string_view source_id,
                                                   std::string_view receipt_id, std::int64_t amount_minor) {
  // The CHECK on the amount makes OR IGNORE skip a zero amount as well.
  VZ_DB_TRY(c.exec("INSERT OR IGNORE INTO checkbox_service_receipts (source, source_id, receipt_id, amount_minor) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   source, source_id, receipt_id, amount_minor));
  VZ_TRY_ASSIGN(row, get_service_receipt(c, source, source_id));
  // Reached when the insert was skipped and there is no earlier row either, as with a zero amount.
  if (!row) return {in_error, SERVICE_RECEIPT_RECORD_MISSING};
  return std::move(*row);
}

Result<std::optional<ServiceReceiptRecord>> get_service_receipt(Connection& c, std::string_view source,
                                                               std::string_view source_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(COLUMNS) + " WHERE source = ?1 AND source_id = ?2"));
  st.bind_all(source, source_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ServiceReceiptRecord>{};
  VZ_TRY_ASSIGN(r, map_row(st));
  return std::optional<ServiceReceiptRecord>{std::move(r)};
}

// A null fiscal number keeps the stored one, whereas a null error clears the stored one. The
// result is false when the record is unknown or already confirmed.
Result<bool> mark_service_receipt(Connection& c, std::string_view source, std::string_view source_id,
                                  std::string_view state, std::optional<std::string> const& fiscal_receipt_no,
                                  std::optional<std::string> const& error) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_service_receipts SET state = ?3, "
                   "fiscal_receipt_no = COALESCE(?4, fiscal_receipt_no), error = ?5, "
                   "updated_at = strftime('%s','now') "
                   "WHERE source = ?1 AND source_id = ?2 AND state <> 'confirmed'",
                   source, source_id, state, fiscal_receipt_no, error));
  // Counts the rows of the latest write on this connection, so no other statement may come
  // between.
  return c.changes() > 0;
}

// Returns the record as it was before the call. A returned state of confirmed means that the row
// is still there; any other means it was deleted.
Result<std::optional<ServiceReceiptRecord>> forget_service_receipt(Connection& c, std::string_view source,
                                                                  std::string_view source_id) {
  VZ_TRY_ASSIGN(found, get_service_receipt(c, source, source_id));
  if (found && found->state != STATE_CONFIRMED) {
    VZ_DB_TRY(c.exec("DELETE FROM checkbox_service_receipts WHERE source = ?1 AND source_id = ?2", source,
                     source_id));
  }
  return found;
}

// Skips records whose movement is gone: a missing session, transaction or expense, or a
// transaction flagged as deleted. Sources other than the three named are listed without such a
// check. The oldest come first.
Result<std::vector<ServiceReceiptRecord>> list_unconfirmed(Connection& c) {
  // A movement is found by its integer id and its id text must read back the
  // same, so "07" never stands for row 7.
  VZ_DB_TRY_ASSIGN(
      st, c.prepare(std::string(COLUMNS) +
                    " r WHERE r.state <> 'confirmed' AND CASE r.source "
                    "WHEN 'register_open' THEN EXISTS (SELECT 1 FROM cash_register_sessions s "
                    "WHERE s.id = CAST(r.source_id AS INTEGER) AND CAST(s.id AS TEXT) = r.source_id) "
                    "WHEN 'cash_in' THEN EXISTS (SELECT 1 FROM transactions t WHERE t.id = CAST(r.source_id AS "
                    "INTEGER) AND CAST(t.id AS TEXT) = r.source_id AND t.deleted = 0) "
                    "WHEN 'expense' THEN EXISTS (SELECT 1 FROM expenses e WHERE e.id = CAST(r.source_id AS INTEGER) "
                    "AND CAST(e.id AS TEXT) = r.source_id) "
                    "ELSE 1 END ORDER BY r.created_at ASC, r.source ASC, r.source_id ASC"));
  std::vector<ServiceReceiptRecord> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(r, map_row(st));
    out.push_back(std::move(r));
  }
}

}  // namespace veradazud_db::checkbox_service_receipts::queries
