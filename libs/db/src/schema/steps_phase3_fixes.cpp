// Phase 3 of the schema run, second part (steps 286 to 377): probe-gated
// fills, the console power link rebuild, the member data fixes, the seeds,
// the renewal of the legacy-id indexes and the ticket and plan indexes.

#include <initializer_list>
#include <string>

#include "schema/fixes.hpp"
#include "schema/steps.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema::detail {

namespace {

// A unique index over data that may violate it: when the data does, the file
// stays without the index and the next start tries again.
Outcome create_wifi_plan_name_index(Connection& c) {
  auto r = c.execute(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_wifi_plans_name_active ON wifi_plans(name COLLATE NOCASE) "
      "WHERE deleted = 0");
  if (!r && !is_expected_migration_error(r.error()) &&
      r.error().message.find("UNIQUE constraint") == std::string::npos) {
    return r.error();
  }
  return {};
}

// The legacy-id indexes are renewed so that duplicate ids can be cleared
// before each index is made again as UNIQUE. Where the index already stands
// in exactly that form, the table cannot hold a duplicate, the clean-up would
// change nothing and the new index would equal the old one; the three steps
// of that table are then left out, which spares a large ledger the rebuild of
// a million-entry index at every start.
Result<bool, DbError> unique_legacy_index_in_place(Connection& c, std::string_view index, std::string_view table) {
  std::string const expected =
      std::string("CREATE UNIQUE INDEX ").append(index).append(" ON ").append(table).append("(legacy_id)");
  VZ_TRY_ASSIGN(stored, c.query_text("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1 AND "
                                     "tbl_name = ?2",
                                     index, table));
  return stored.has_value() && *stored == expected;
}

// A fix of rows that only older versions wrote wrong runs once per file: its
// marker row then says it has run, and later starts do not scan the whole
// table again. A file that never had the fix (none of the marker) gets it.
Outcome run_once(Connection& c, std::string_view marker, std::initializer_list<std::string_view> statements) {
  VZ_TRY_ASSIGN(done, app_settings::get_bool(c, marker));
  if (done) return {};
  for (auto const sql : statements) VZ_TRY(exec_idempotent(c, sql));
  return app_settings::set_bool(c, marker, true);
}

}  // namespace

Outcome run_phase3_fixes(Connection& c) {
  // 286: probe
  VZ_TRY_ASSIGN(had_order_source, column_exists(c, "orders", "source"));
  // 287
  VZ_TRY(ensure_columns(c, "orders", {{"source", "TEXT NOT NULL DEFAULT 'cafeteria'"}}));
  // 288: fix D5, in the run that adds the column
  if (!had_order_source) VZ_TRY(strict(c, fixes::CLASSIFY_ORDER_SOURCES));
  // 289
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_consoles_pricing_group ON consoles(pricing_group_id)"));
  // 290-306
  VZ_TRY(ensure_columns(c, "client_menu_apps",
                        {{"app_kind", "TEXT NOT NULL DEFAULT 'app'"},
                         {"description", "TEXT NOT NULL DEFAULT ''"},
                         {"icon_asset_id", "TEXT"},
                         {"icon_asset_mime", "TEXT"},
                         {"icon_asset_checksum", "TEXT"},
                         {"poster_asset_id", "TEXT"},
                         {"poster_asset_mime", "TEXT"},
                         {"poster_asset_checksum", "TEXT"},
                         {"store_platform", "TEXT NOT NULL DEFAULT 'none'"},
                         {"store_app_id", "TEXT"},
                         {"launch_uri", "TEXT"},
                         {"store_url", "TEXT"},
                         {"windows_path", "TEXT"},
                         {"linux_path", "TEXT"},
                         {"macos_path", "TEXT"},
                         {"hero_eligible", "INTEGER NOT NULL DEFAULT 0"},
                         {"hero_priority", "INTEGER NOT NULL DEFAULT 0"}}));
  // 307-308
  VZ_TRY(ensure_columns(c, "client_menu_announcements",
                        {{"impression_count", "INTEGER NOT NULL DEFAULT 0"},
                         {"click_count", "INTEGER NOT NULL DEFAULT 0"}}));
  // 309
  VZ_TRY(ensure_columns(c, "client_menu_events", {{"form_fields_json", "TEXT NOT NULL DEFAULT '[]'"}}));
  // 310
  VZ_TRY(ensure_columns(c, "client_menu_event_submissions", {{"fields_json", "TEXT NOT NULL DEFAULT '[]'"}}));
  // 311-312
  VZ_TRY(ensure_columns(c, "client_menu_events",
                        {{"impression_count", "INTEGER NOT NULL DEFAULT 0"},
                         {"click_count", "INTEGER NOT NULL DEFAULT 0"}}));
  // 313
  VZ_TRY(ensure_columns(c, "licenses", {{"heartbeat_timeout_secs", "INTEGER NOT NULL DEFAULT 60"}}));
  // 314
  VZ_TRY(ensure_columns(c, "game_licenses", {{"lease_token", "TEXT NOT NULL DEFAULT ''"}}));
  // 315
  VZ_TRY(ensure_columns(c, "sessions", {{"runtime_session_id", "TEXT"}}));
  // 316: probe
  VZ_TRY_ASSIGN(had_uncollected, column_exists(c, "sessions", "uncollected_amount"));
  // 317
  VZ_TRY(ensure_columns(c, "sessions", {{"uncollected_amount", "INTEGER NOT NULL DEFAULT 0"}}));
  // 318
  VZ_TRY(ensure_columns(c, "console_sessions", {{"uncollected_amount", "INTEGER NOT NULL DEFAULT 0"}}));
  // 319: fix D6, in the run that adds the column
  if (!had_uncollected) VZ_TRY(backfill_pc_uncollected_amounts(c));
  // 320-321: fixes D7 and D8, once per file
  VZ_TRY(run_once(c, fixes::MARKER_LEDGER_AMOUNTS, {fixes::FILL_TRANSACTION_AMOUNTS, fixes::ROUND_TRANSACTION_AMOUNTS}));
  // 322
  VZ_TRY(exec_idempotent(c, "ALTER TABLE console_power_links ADD COLUMN input_id TEXT"));
  // 323
  VZ_TRY(ensure_columns(c, "sessions", {{"tab_id", "INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL"}}));
  // 324
  VZ_TRY(ensure_columns(c, "orders", {{"tab_id", "INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL"}}));
  // 325
  VZ_TRY(ensure_columns(c, "guest_tabs", {{"written_off_minor", "INTEGER NOT NULL DEFAULT 0"}}));
  // 326
  VZ_TRY(ensure_columns(c, "console_sessions", {{"tab_id", "INTEGER REFERENCES guest_tabs(id) ON DELETE SET NULL"}}));
  // 327
  VZ_TRY(exec_batch_idempotent(c,
                               "CREATE INDEX IF NOT EXISTS idx_sessions_tab_id ON sessions(tab_id);\n"
                               "CREATE INDEX IF NOT EXISTS idx_orders_tab_id ON orders(tab_id);\n"
                               "CREATE INDEX IF NOT EXISTS idx_console_sessions_tab_id ON console_sessions(tab_id);"));
  // 328: probe; an error skips the rebuild
  auto has_role = column_exists(c, "console_power_links", "role");
  // 329: rebuild R4
  if (has_role && !*has_role) VZ_TRY(exec_batch_idempotent(c, console_power_links_rebuild_batch()));
  // 330: probe; an error skips 331 and 332
  auto has_balance = column_exists(c, "members", "balance");
  if (has_balance && *has_balance) {
    // 331-332: fix D9
    VZ_TRY(exec_idempotent(c, fixes::MOVE_MEMBER_BALANCES_TO_LOTS));
    VZ_TRY(exec_idempotent(c, fixes::DROP_MEMBER_BALANCE_COLUMN));
  }
  // 333-334: fix D10, once per file
  VZ_TRY(run_once(c, fixes::MARKER_MEMBER_GENDER, {fixes::NORMALISE_GENDER_CASE, fixes::NORMALISE_GENDER_VALUES}));
  // 335: seed S1
  seed_client_menu(c);
  // 336: seed S2
  seed_game_license_providers(c);
  // 337: fix D11
  prune_unusable_game_license_providers(c);
  // 338: the staff roles; a failure never stops the start
  (void)cashier_roles::queries::seed_default_roles(c);
  // 339: probe
  VZ_TRY_ASSIGN(has_commission_rate, column_exists(c, "session_pricing_settlements", "commission_rate"));
  // 340: fix D12
  if (has_commission_rate) VZ_TRY(exec_idempotent(c, fixes::CONVERT_COMMISSION_RATE));
  // 341
  VZ_TRY(exec_idempotent(c,
                         "CREATE UNIQUE INDEX IF NOT EXISTS idx_sessions_runtime_session_id "
                         "ON sessions(runtime_session_id) WHERE runtime_session_id IS NOT NULL"));
  // 342-348
  VZ_TRY(ensure_columns(c, "cafeteria_tables",
                        {{"seat_count", "INTEGER NOT NULL DEFAULT 2"},
                         {"pos_x", "INTEGER NOT NULL DEFAULT 0"},
                         {"pos_y", "INTEGER NOT NULL DEFAULT 0"},
                         {"shape", "TEXT NOT NULL DEFAULT 'square'"},
                         {"size", "INTEGER NOT NULL DEFAULT 2"},
                         {"floor_id", "TEXT REFERENCES cafeteria_floors(id) ON DELETE SET NULL"},
                         {"state", "TEXT NOT NULL DEFAULT 'idle'"}}));
  // 349: fix D13
  VZ_TRY(exec_idempotent(c, fixes::RENAME_TABLE_SHAPE));
  // 350
  VZ_TRY(ensure_columns(c, "cafeteria_products", {{"ingredients", "TEXT NOT NULL DEFAULT ''"}}));
  // 351-359: the legacy-id indexes are renewed, except where already in place
  VZ_TRY_ASSIGN(members_ok, unique_legacy_index_in_place(c, "idx_members_legacy_id", "members"));
  VZ_TRY_ASSIGN(transactions_ok, unique_legacy_index_in_place(c, "idx_transactions_legacy_id", "transactions"));
  VZ_TRY_ASSIGN(orders_ok, unique_legacy_index_in_place(c, "idx_orders_legacy_id", "orders"));
  // 351-353
  if (!members_ok) VZ_TRY(exec_idempotent(c, "DROP INDEX IF EXISTS idx_members_legacy_id"));
  if (!transactions_ok) VZ_TRY(exec_idempotent(c, "DROP INDEX IF EXISTS idx_transactions_legacy_id"));
  if (!orders_ok) VZ_TRY(exec_idempotent(c, "DROP INDEX IF EXISTS idx_orders_legacy_id"));
  // 354-356: fix D14
  if (!members_ok) VZ_TRY(strict(c, fixes::CLEAR_DUPLICATE_MEMBER_LEGACY_IDS));
  if (!transactions_ok) VZ_TRY(strict(c, fixes::CLEAR_DUPLICATE_TRANSACTION_LEGACY_IDS));
  if (!orders_ok) VZ_TRY(strict(c, fixes::CLEAR_DUPLICATE_ORDER_LEGACY_IDS));
  // 357-359
  VZ_TRY(strict(c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_members_legacy_id ON members(legacy_id)"));
  VZ_TRY(strict(c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_transactions_legacy_id ON transactions(legacy_id)"));
  VZ_TRY(strict(c, "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_legacy_id ON orders(legacy_id)"));
  // 360-373
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_orders_status_mac_created_at "
                "ON orders(status, mac, created_at DESC, id DESC)"));
  VZ_TRY(strict(c,
                "CREATE UNIQUE INDEX IF NOT EXISTS idx_tickets_username ON tickets(username) "
                "WHERE username IS NOT NULL"));
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_tickets_username_nocase ON tickets(username COLLATE NOCASE) "
                "WHERE username IS NOT NULL"));
  VZ_TRY(strict(c,
                "CREATE UNIQUE INDEX IF NOT EXISTS idx_tickets_qr_token ON tickets(qr_token) "
                "WHERE qr_token IS NOT NULL"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_tickets_status ON tickets(status)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_tickets_created_at ON tickets(created_at)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_tickets_status_created_at ON tickets(status, created_at DESC)"));
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_tickets_single_created_at ON tickets(package_id, created_at DESC) "
                "WHERE username IS NOT NULL"));
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_tickets_single_status_created_at "
                "ON tickets(status, package_id, created_at DESC) WHERE username IS NOT NULL"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_tickets_package_id ON tickets(package_id)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_tickets_active_session_id ON tickets(active_session_id)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_ticket_packages_created_at ON ticket_packages(created_at DESC)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_pricing_plans_active ON pricing_plans(active, deleted, sort_order)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_wifi_plans_active ON wifi_plans(active, deleted, sort_order)"));
  // 374
  VZ_TRY(create_wifi_plan_name_index(c));
  // 375-377
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_ticket_wifi_limits_plan_id ON ticket_wifi_limits(wifi_plan_id)"));
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_ticket_wifi_limits_member_id ON ticket_wifi_limits(member_id)"));
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_tickets_kind_status_created_at "
                "ON tickets(ticket_kind, status, created_at DESC)"));
  return {};
}

}  // namespace veradazud_db::schema::detail
