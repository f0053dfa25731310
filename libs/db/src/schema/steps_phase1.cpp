// Phase 1 of the schema run (steps 1 to 120): tolerant column additions on
// tables that older files already have, before the main script runs. On a
// new file every statement meets "no such table" and counts as done; on an
// up-to-date file every ALTER meets "duplicate column name".

#include "schema/steps.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema::detail {

// Brings tables that already exist up to the columns the later phases rely on, then returns the
// first error that the tolerant helpers do not absorb. Each column is its own ALTER TABLE
// statement, so one that is already there does not hold back the rest of its list. SQLite accepts
// a new NOT NULL column only with a non-null default, which is why each such declaration here
// carries a DEFAULT, while the REFERENCES columns stay nullable without one. Columns come before
// the steps that read them: cloud_link_token before its index at step 22, process_name before the
// backfill at step 83. That backfill stands outside VZ_TRY, so no result of it ends the phase.
Outcome run_phase1(Connection& c) {
  // 1
  VZ_TRY(add_columns_tolerant(c, "members", {{"source", "TEXT"}}));
  // 2-4
  VZ_TRY(add_columns_tolerant(c, "clients",
                              {{"version", "TEXT NOT NULL DEFAULT ''"},
                               {"os_platform", "TEXT NOT NULL DEFAULT ''"},
                               {"os_name", "TEXT NOT NULL DEFAULT ''"}}));
  // 5-7: retired tables
  VZ_TRY(exec_idempotent(c, "DROP TABLE IF EXISTS cashiers_logins"));
  // IF EXISTS makes the drop succeed when the table is absent, so the second and later starts pass
  // here without relying on a tolerated error. The drop takes the rows, indexes and triggers of
  // the table with it, and nothing in this phase copies them elsewhere first. The statement runs
  // again at each start, so the name cannot be reused: a new table called oauth_login_requests,
  // made later in the run, would live until the next start and then be dropped with its data.
  VZ_TRY(exec_idempotent(c, "DROP TABLE IF EXISTS oauth_login_requests"));
  // With foreign keys enforced, SQLite deletes the rows of a table before dropping it, so rows
  // elsewhere that still refer to them can make the drop fail or be changed by their ON DELETE
  // rule. A table that gains a reference to a retired one therefore has to lose it before this
  // point. The three drops stand apart from the column lists because they need no column from this
  // phase, and each is its own statement, so a tolerated error in one leaves the others to run.
  VZ_TRY(exec_idempotent(c, "DROP TABLE IF EXISTS member_oauth_links"));
  // 8-16
  VZ_TRY(add_columns_tolerant(c, "members",
                              {{"manual_tier_code", "TEXT"},
                               {"cloud_link_token", "TEXT"},
                               {"national_id", "TEXT"},
                               {"address", "TEXT"},
                               {"id_document_type", "TEXT"},
                               {"date_of_birth", "TEXT"},
                               {"email_self_declared", "INTEGER NOT NULL DEFAULT 0"},
                               {"dob_self_declared", "INTEGER NOT NULL DEFAULT 0"},
                               {"allow_debt", "INTEGER NOT NULL DEFAULT 1"}}));
  // 17
  VZ_TRY(add_columns_tolerant(c, "orders", {{"on_account", "INTEGER NOT NULL DEFAULT 0"}}));
  // 18-19
  VZ_TRY(add_columns_tolerant(c, "member_session_links",
                              {{"booked_debt_sale_minor", "INTEGER NOT NULL DEFAULT 0"},
                               {"rate_carry", "INTEGER NOT NULL DEFAULT 0"}}));
  // 20
  VZ_TRY(add_columns_tolerant(
      c, "loyalty_config",
      {{"discount_scope",
        "TEXT NOT NULL DEFAULT 'session' CHECK (discount_scope IN ('session','cafeteria','all'))"}}));
  // 21
  VZ_TRY(add_columns_tolerant(c, "member_campaign_purchases", {{"sale_transaction_id", "INTEGER"}}));
  // 22: on a new file the table does not exist yet, so this index appears at
  // the second start.
  VZ_TRY(exec_idempotent(c,
                         "CREATE INDEX IF NOT EXISTS idx_members_cloud_link_token ON members (cloud_link_token) "
                         "WHERE cloud_link_token IS NOT NULL"));
  // 23-25
  VZ_TRY(add_columns_tolerant(c, "members",
                              {{"member_discount_bps", "INTEGER NOT NULL DEFAULT 0"},
                               {"member_hourly_price_minor", "INTEGER"},
                               {"member_pricing_mode", "TEXT"}}));
  // 26
  VZ_TRY(add_columns_tolerant(c, "member_loyalty_tiers", {{"color", "TEXT"}}));
  // 27
  VZ_TRY(add_columns_tolerant(c, "members", {{"legacy_id", "INTEGER"}}));
  // 28-29
  VZ_TRY(add_columns_tolerant(c, "transactions",
                              {{"legacy_id", "INTEGER"}, {"duration_minutes", "INTEGER NOT NULL DEFAULT 0"}}));
  // 30-32
  VZ_TRY(add_columns_tolerant(c, "orders",
                              {{"legacy_id", "INTEGER"},
                               {"ticket_id", "TEXT REFERENCES tickets(id) ON DELETE SET NULL"},
                               {"delivered_at", "INTEGER"}}));
  // 33-34
  VZ_TRY(add_columns_tolerant(c, "expenses",
                              {{"cashier_id", "TEXT REFERENCES cashiers(id) ON DELETE SET NULL"},
                               {"payment_method", "TEXT"}}));
  // 35
  VZ_TRY(add_columns_tolerant(c, "logs", {{"level", "INTEGER NOT NULL DEFAULT 0"}}));
  // 36-58
  VZ_TRY(add_columns_tolerant(c, "tickets",
                              {{"mac", "TEXT"},
                               {"display_name", "TEXT"},
                               {"duration_minutes", "INTEGER NOT NULL DEFAULT 0"},
                               {"price_minor", "INTEGER NOT NULL DEFAULT 0"},
                               {"payment_type", "TEXT NOT NULL DEFAULT 'prepaid'"},
                               {"username", "TEXT"},
                               {"password_hash", "TEXT"},
                               {"qr_token", "TEXT"},
                               {"status", "TEXT NOT NULL DEFAULT 'active'"},
                               {"sold_at", "INTEGER"},
                               {"expires_at", "INTEGER"},
                               {"expires_in_hours", "INTEGER"},
                               {"used_at", "INTEGER"},
                               {"cashier_id", "TEXT REFERENCES cashiers(id) ON DELETE SET NULL"},
                               {"pricing_plan_id", "TEXT"},
                               {"package_id", "TEXT REFERENCES ticket_packages(id) ON DELETE SET NULL"},
                               {"single_use", "INTEGER NOT NULL DEFAULT 1"},
                               {"qr_enabled", "INTEGER NOT NULL DEFAULT 1"},
                               {"password_ciphertext", "TEXT"},
                               {"use_count", "INTEGER NOT NULL DEFAULT 0"},
                               {"active_session_id", "TEXT"},
                               {"last_used_at", "INTEGER"},
                               {"ticket_kind", "TEXT NOT NULL DEFAULT 'minutes'"}}));
  // 59-60: retired columns
  VZ_TRY(exec_idempotent(c, "ALTER TABLE tickets DROP COLUMN currency"));
  // SQLite has no IF EXISTS form for DROP COLUMN, so once the first start has removed the column,
  // each later start meets an error about a missing column here. That is why the statement goes
  // through exec_idempotent; under strict, the second start would abort. SQLite also refuses the
  // drop while an index, CHECK, trigger or view still uses the column, so such a user has to go
  // first. A later step must not add currency to this table again, because the next start would
  // drop it along with its values. The currency column of session_pricing_settlements is separate
  // and stays.
  VZ_TRY(exec_idempotent(c, "ALTER TABLE ticket_packages DROP COLUMN currency"));
  // 61
  VZ_TRY(add_columns_tolerant(c, "sessions", {{"ticket_id", "TEXT REFERENCES tickets(id)"}}));
  // 62-65
  VZ_TRY(add_columns_tolerant(c, "ticket_packages",
                              {{"expires_in_hours", "INTEGER"},
                               {"print_mode", "TEXT NOT NULL DEFAULT 'thermal'"},
                               {"a4_layout", "TEXT"},
                               {"ticket_kind", "TEXT NOT NULL DEFAULT 'minutes'"}}));
  // 66-68
  VZ_TRY(add_columns_tolerant(c, "ticket_wifi_limits",
                              {{"member_id", "TEXT REFERENCES members(id) ON DELETE SET NULL"},
                               {"member_sale", "INTEGER NOT NULL DEFAULT 0"},
                               {"used_bytes", "INTEGER NOT NULL DEFAULT 0"}}));
  // 69-70
  VZ_TRY(add_columns_tolerant(c, "game_license_providers",
                              {{"executable_path_linux", "TEXT NOT NULL DEFAULT ''"},
                               {"executable_path_macos", "TEXT NOT NULL DEFAULT ''"}}));
  // 71-80
  VZ_TRY(add_columns_tolerant(c, "client_menu_apps",
                              {{"game_license_provider_key", "TEXT"},
                               {"cloud_game_id", "TEXT"},
                               {"game_genres", "TEXT"},
                               {"game_rating", "REAL"},
                               {"game_release_year", "INTEGER"},
                               {"game_description", "TEXT"},
                               {"cover_asset_id", "TEXT"},
                               {"cover_asset_mime", "TEXT"},
                               {"cover_asset_checksum", "TEXT"},
                               {"metadata_state", "TEXT"}}));
  // 81-82
  VZ_TRY(add_columns_tolerant(c, "game_license_providers",
                              {{"process_name", "TEXT NOT NULL DEFAULT ''"},
                               {"fallback_to_general", "INTEGER NOT NULL DEFAULT 1"}}));
  // 83
  backfill_provider_process_names(c);
  // 84-89
  VZ_TRY(add_columns_tolerant(c, "game_licenses",
                              {{"status", "TEXT NOT NULL DEFAULT 'free'"},
                               {"assigned_client_mac", "TEXT"},
                               {"assigned_member_id", "TEXT"},
                               {"assigned_session_id", "TEXT"},
                               {"suspension_expires_at", "INTEGER"},
                               {"last_heartbeat_at", "INTEGER"}}));
  // 90-92
  VZ_TRY(add_columns_tolerant(c, "game_license_pending_reservations",
                              {{"provider_id", "INTEGER"},
                               {"member_id", "TEXT"},
                               {"queued_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 93-96
  VZ_TRY(add_columns_tolerant(c, "game_license_events",
                              {{"license_id", "INTEGER"},
                               {"event_type", "TEXT NOT NULL DEFAULT 'checkout'"},
                               {"member_id", "TEXT"},
                               {"created_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 97
  VZ_TRY(add_columns_tolerant(c, "game_licenses", {{"admin_only", "INTEGER NOT NULL DEFAULT 0"}}));
  // 98
  VZ_TRY(add_columns_tolerant(c, "transactions", {{"member_id", "TEXT"}}));
  // 99-103
  VZ_TRY(add_columns_tolerant(c, "cashier_roles",
                              {{"is_system", "INTEGER NOT NULL DEFAULT 0"},
                               {"permissions_page", "INTEGER NOT NULL DEFAULT 0"},
                               {"permissions_bill", "INTEGER NOT NULL DEFAULT 0"},
                               {"permissions_order", "INTEGER NOT NULL DEFAULT 0"},
                               {"permissions_stock", "INTEGER NOT NULL DEFAULT 0"}}));
  // 104
  VZ_TRY(add_columns_tolerant(c, "cloud_connection_state", {{"last_backup_at", "INTEGER"}}));
  // 105
  VZ_TRY(add_columns_tolerant(c, "clients", {{"floor_id", "INTEGER REFERENCES floors(id) ON DELETE SET NULL"}}));
  // 106-108
  VZ_TRY(add_columns_tolerant(c, "consoles",
                              {{"floor_id", "INTEGER REFERENCES floors(id) ON DELETE SET NULL"},
                               {"is_table", "INTEGER NOT NULL DEFAULT 0"},
                               {"table_label", "TEXT"}}));
  // 109
  VZ_TRY(add_columns_tolerant(c, "apps", {{"display_name", "TEXT"}}));
  // 110
  VZ_TRY(add_columns_tolerant(
      c, "transactions", {{"reverses_transaction_id", "INTEGER REFERENCES transactions(id) ON DELETE SET NULL"}}));
  // 111-116
  VZ_TRY(add_columns_tolerant(c, "inventory",
                              {{"product_id", "INTEGER REFERENCES products(id) ON DELETE SET NULL"},
                               {"supplier_id", "INTEGER REFERENCES suppliers(id) ON DELETE SET NULL"},
                               {"invoice_date", "INTEGER"},
                               {"vat_rate", "REAL NOT NULL DEFAULT 0"},
                               {"discount_rate", "REAL NOT NULL DEFAULT 0"},
                               {"cashier_id", "TEXT REFERENCES cashiers(id) ON DELETE SET NULL"}}));
  // 117-120
  VZ_TRY(add_columns_tolerant(c, "products",
                              {{"min_stock", "REAL NOT NULL DEFAULT 0"},
                               {"cost_price", "INTEGER"},
                               {"track_stock", "INTEGER NOT NULL DEFAULT 1"},
                               {"sold_out", "INTEGER NOT NULL DEFAULT 0"}}));
  // Success here means that no step met an unexpected error, not that the columns exist: on a file
  // without these tables the phase also ends here, with nothing added. Rows that were already in a
  // table read the declared default, so an old product gets min_stock 0, track_stock 1, sold_out 0
  // and a NULL cost_price. Phase 3 counts on some of these columns without ensuring them itself:
  // legacy_id of members, transactions and orders under the strict unique indexes of steps 357 to
  // 359, and username, qr_token and ticket_kind of tickets under the strict indexes that follow.
  // Removing one of them here would stop the run there on an older file.
  return {};
}

}  // namespace veradazud_db::schema::detail
