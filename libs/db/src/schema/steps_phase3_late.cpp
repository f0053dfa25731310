// Phase 3 of the schema run, last part (steps 378 to 443): the later ledger
// columns with their one-shot fills, the order-line stock fill inside its
// savepoint, the tables created after the main script, the rebuild R3 and the
// last column additions.

#include <string>

#include "schema/fixes.hpp"
#include "schema/steps.hpp"
#include "schema/tables.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema::detail {

namespace {

// The bandwidth limits of profile-layer policies carry a CHECK that names the
// column itself.
Outcome ensure_non_negative_limit(Connection& c, std::string_view column) {
  std::string decl = "INTEGER CHECK (";
  decl.append(column).append(" >= 0)");
  return ensure_column(c, "profile_layer_policies", column, decl);
}

}  // namespace

Outcome run_phase3_late(Connection& c) {
  // 378-384
  VZ_TRY(ensure_columns(c, "transactions",
                        {{"payment_provider", "TEXT"},
                         {"payment_txn_ref", "TEXT"},
                         {"fiscal_receipt_no", "TEXT"},
                         {"installment_count", "INTEGER"},
                         {"override_fee_minor", "INTEGER NOT NULL DEFAULT 0"},
                         {"settlement_state", "TEXT NOT NULL DEFAULT 'confirmed'"},
                         {"settlement_error", "TEXT"}}));
  // 385: probe
  VZ_TRY_ASSIGN(had_session_kind, column_exists(c, "transactions", "session_kind"));
  if (!had_session_kind) {
    // 386
    VZ_TRY(ensure_column(c, "transactions", "session_kind", "TEXT"));
    // 387: fix D15
    VZ_TRY(strict_batch(c, fixes::CLASSIFY_SESSION_KINDS));
  }
  // 388
  VZ_TRY(strict(c, "DROP INDEX IF EXISTS idx_transactions_odeal_reference"));
  // 389
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_transactions_settlement_reference "
                "ON transactions(payment_provider, payment_txn_ref, settlement_state) "
                "WHERE payment_provider IS NOT NULL"));
  // 390
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_transactions_reverses ON transactions(reverses_transaction_id) "
                "WHERE reverses_transaction_id IS NOT NULL AND deleted = 0"));
  // 391
  VZ_TRY(ensure_columns(c, "transactions", {{"refund_request_id", "TEXT"}}));
  // 392
  VZ_TRY(strict(c,
                "CREATE UNIQUE INDEX IF NOT EXISTS idx_transactions_refund_request "
                "ON transactions(refund_request_id) WHERE refund_request_id IS NOT NULL"));
  // 393: probe
  VZ_TRY_ASSIGN(had_walkin_conversion, column_exists(c, "transactions", "walkin_conversion_id"));
  if (!had_walkin_conversion) {
    // 394
    VZ_TRY(ensure_column(c, "transactions", "walkin_conversion_id", "TEXT"));
    // 395: fix D16
    VZ_TRY(strict(c, fixes::FILL_WALKIN_CONVERSION_IDS));
  }
  // 396
  VZ_TRY(ensure_columns(c, "member_wallet_consumptions", {{"vat_rate", "REAL"}}));
  // 397-403
  VZ_TRY(ensure_columns(c, "integration_devices",
                        {{"external_device_key", "TEXT NOT NULL DEFAULT ''"},
                         {"pax_id", "TEXT NOT NULL DEFAULT ''"},
                         {"environment", "TEXT NOT NULL DEFAULT 'stage'"},
                         {"customer_city", "TEXT NOT NULL DEFAULT ''"},
                         {"customer_town", "TEXT NOT NULL DEFAULT ''"},
                         {"line_name_member", "TEXT NOT NULL DEFAULT ''"},
                         {"line_name_session", "TEXT NOT NULL DEFAULT ''"}}));
  // 404-408
  VZ_TRY(ensure_columns(c, "products",
                        {{"photo_asset_id", "TEXT"},
                         {"photo_asset_mime", "TEXT"},
                         {"photo_asset_checksum", "TEXT"},
                         {"sat_product_key", "TEXT"},
                         {"sat_unit_key", "TEXT"}}));
  // 409: probe
  VZ_TRY_ASSIGN(had_stock_deducted, column_exists(c, "order_items", "stock_deducted_qty"));
  if (!had_stock_deducted) {
    // 410-413: an error inside aborts the run, whose ROLLBACK undoes the
    // savepoint's work as well.
    VZ_TRY(strict_batch(c, "SAVEPOINT order_items_stock_deducted_qty"));
    VZ_TRY(ensure_column(c, "order_items", "stock_deducted_qty", "REAL NOT NULL DEFAULT 0"));
    VZ_TRY(strict(c, fixes::FILL_STOCK_DEDUCTED_QTY));
    VZ_TRY(strict_batch(c, "RELEASE order_items_stock_deducted_qty"));
  }
  // 414
  VZ_TRY(strict_batch(c, tables::LATE_PRINT_JOBS));
  // 415-416
  VZ_TRY(ensure_columns(c, "print_jobs",
                        {{"covered_minor", "INTEGER NOT NULL DEFAULT 0"},
                         {"prepaid_done", "INTEGER NOT NULL DEFAULT 0"}}));
  // 417-423
  VZ_TRY(strict_batch(c, tables::LATE_VIRTUAL_PRINT_JOBS));
  VZ_TRY(strict_batch(c, tables::LATE_USB_TRANSFERS));
  // A copy's charge in several steps keeps its progress, as a print job's.
  VZ_TRY(ensure_columns(c, "usb_transfers",
                        {{"covered_minor", "INTEGER NOT NULL DEFAULT 0"},
                         {"prepaid_done", "INTEGER NOT NULL DEFAULT 0"}}));
  VZ_TRY(strict_batch(c, tables::LATE_AI_CHAT_USAGE));
  for (auto const sql : {tables::LATE_COMMUNICATION_CONVERSATIONS, tables::LATE_COMMUNICATION_PARTICIPANTS,
                         tables::LATE_COMMUNICATION_MESSAGES, tables::LATE_COMMUNICATION_VOICE_PRESETS}) {
    VZ_TRY(strict_batch(c, sql));
  }
  VZ_TRY(strict_batch(c, tables::LATE_SESSION_QUEUE));
  VZ_TRY(strict_batch(c, tables::LATE_SAVED_REPORTS));
  VZ_TRY(strict_batch(c, tables::LATE_INVENTORY_PAYMENTS));
  // 424: fix D18
  VZ_TRY(exec_idempotent(c, fixes::IGNORE_OWN_EXECUTABLES));
  // 425: fix D19
  VZ_TRY(exec_idempotent(c, fixes::COPY_EXE_CANDIDATE_SESSIONS));
  // 426
  VZ_TRY(strict_batch(c, tables::LATE_CLOUD_SETTLEMENT_RECONCILIATION));
  // 427
  VZ_TRY(ensure_columns(c, "cloud_settlement_reconciliation", {{"status", "TEXT NOT NULL DEFAULT 'charged'"}}));
  // 428: rebuild R3
  VZ_TRY(upgrade_cloud_settlement_reconciliation_status_check(c));
  // 429-436
  VZ_TRY(ensure_columns(c, "profile_layer_policies",
                        {{"max_file_bytes", "INTEGER CHECK (max_file_bytes >= 0)"},
                         {"keep_downloads", "INTEGER CHECK (keep_downloads IN (0,1))"},
                         {"keep_history", "INTEGER CHECK (keep_history IN (0,1))"},
                         {"show_prep_screen", "INTEGER CHECK (show_prep_screen IN (0,1))"}}));
  for (std::string_view const col :
       {"station_download_bps", "station_upload_bps", "total_download_bps", "total_upload_bps"}) {
    VZ_TRY(ensure_non_negative_limit(c, col));
  }
  // 437
  VZ_TRY(ensure_columns(c, "profile_layer_prefs",
                        {{"keep_files", "INTEGER NOT NULL DEFAULT 1 CHECK (keep_files IN (0,1))"}}));
  // 438-443
  VZ_TRY(strict_batch(c, tables::LATE_BLOCKED_APP_ATTEMPTS));
  VZ_TRY(strict_batch(c, tables::LATE_WEB_FILTER_BLOCKS));
  VZ_TRY(strict_batch(c, tables::LATE_PENDING_MONETARY_WRITES));
  VZ_TRY(strict_batch(c, tables::LATE_WELCOME_MESSAGE_ACKS));
  VZ_TRY(strict_batch(c, tables::LATE_WALKIN_SIGNUP_MARKS));
  VZ_TRY(strict_batch(c, tables::LATE_WALKIN_CARD_SHOWN));
  // The link of a ledger row to the runtime session it was taken for (a
  // prepaid start's sale). A table of its own keeps every stored ledger row
  // as it is: rows written before it simply have no link.
  VZ_TRY(strict_batch(c, tables::LATE_SESSION_LEDGER_LINKS));
  // The journal of payment transfers between two stations' bills.
  VZ_TRY(strict_batch(c, tables::LATE_SESSION_PAYMENT_TRANSFERS));
  // The free seconds of a prepaid session, which a refund never pays back.
  VZ_TRY(ensure_columns(c, "session_pricing_settlements", {{"prepaid_free_seconds", "INTEGER NOT NULL DEFAULT 0"}}));
  return {};
}

}  // namespace veradazud_db::schema::detail
