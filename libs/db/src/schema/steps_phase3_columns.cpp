// Phase 3 of the schema run, first part (steps 122 to 285): columns ensured
// table by table after the main script, the rebuilds R1 and R2 with the
// one-shot outcome migration between them, the first probe-gated fill, and
// the settlement clean-up that the unique stage index needs.

#include "schema/fixes.hpp"
#include "schema/steps.hpp"
#include "schema/tables.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema::detail {

// Ensures columns, repairs rows and builds indexes in one fixed sequence, where a failed strict
// step ends the phase. Columns precede the indexes over them, and clean-ups precede the
// constraints they make possible. The ever_staff probe must be read before step 137: a file
// without the column gives false, gains it with 0 and runs the fill, while the next start gives
// true and skips it. Step 270 must precede step 271: if settlement_stage was just added, two
// settlements of one session both hold '' and would collide in the unique index, whose strict
// statement would then abort the run.
Outcome run_phase3_columns(Connection& c) {
  // 122-123
  VZ_TRY(ensure_columns(
      c, "processed_cloud_commands",
      {{"status", "TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('pending','completed','indeterminate'))"},
       {"result_json", "TEXT"}}));
  // 124
  VZ_TRY(ensure_columns(c, "member_files", {{"original_name", "TEXT NOT NULL DEFAULT ''"}}));
  // 125: rebuild R1
  VZ_TRY(upgrade_processed_cloud_commands_status_check(c));
  // 126: fix D2
  VZ_TRY(migrate_resultless_processed_cloud_commands(c));
  // 127: rebuild R2
  VZ_TRY(upgrade_profile_layer_save_folders_root_check(c));
  // 128
  VZ_TRY(ensure_columns(
      c, "member_time_lots",
      {{"subscription_period_id", "TEXT REFERENCES member_subscription_periods(id) ON DELETE SET NULL"}}));
  // 129-131
  VZ_TRY(ensure_columns(c, "member_subscriptions",
                        {{"plan_snapshot_json", "TEXT"}, {"request_id", "TEXT"}, {"request_fingerprint", "TEXT"}}));
  // 132
  VZ_TRY(strict(c,
                "CREATE UNIQUE INDEX IF NOT EXISTS idx_member_subscriptions_request ON member_subscriptions(request_id) "
                "WHERE request_id IS NOT NULL"));
  // 133
  VZ_TRY(strict(c,
                "CREATE INDEX IF NOT EXISTS idx_member_time_lots_subscription "
                "ON member_time_lots(subscription_period_id)"));
  // 134
  VZ_TRY(ensure_columns(c, "member_cards", {{"staff_id", "TEXT REFERENCES cashiers(id) ON DELETE SET NULL"}}));
  // 135
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_member_cards_staff_id ON member_cards(staff_id)"));
  // 136: probe
  VZ_TRY_ASSIGN(had_ever_staff, column_exists(c, "member_cards", "ever_staff"));
  // 137
  VZ_TRY(ensure_columns(c, "member_cards", {{"ever_staff", "INTEGER NOT NULL DEFAULT 0"}}));
  // 138: fix D3, in the run that adds the column
  if (!had_ever_staff) VZ_TRY(strict(c, fixes::MARK_EVER_STAFF_CARDS));
  // 139-157
  VZ_TRY(ensure_columns(c, "game_license_providers",
                        {{"executable_path", "TEXT NOT NULL DEFAULT ''"},
                         {"executable_path_linux", "TEXT NOT NULL DEFAULT ''"},
                         {"executable_path_macos", "TEXT NOT NULL DEFAULT ''"},
                         {"process_name", "TEXT NOT NULL DEFAULT ''"},
                         {"launch_args_template", "TEXT NOT NULL DEFAULT ''"},
                         {"extra_args_json", "TEXT NOT NULL DEFAULT '{}'"},
                         {"auto_capture_enabled", "INTEGER NOT NULL DEFAULT 0"},
                         {"transfer_account_on_session_transfer", "INTEGER NOT NULL DEFAULT 1"},
                         {"charge_per_account_switch", "INTEGER NOT NULL DEFAULT 0"},
                         {"customer_can_open_directly", "INTEGER NOT NULL DEFAULT 1"},
                         {"allow_in_timed_sessions", "INTEGER NOT NULL DEFAULT 1"},
                         {"suspension_timeout_seconds", "INTEGER NOT NULL DEFAULT 300"},
                         {"heartbeat_timeout_seconds", "INTEGER NOT NULL DEFAULT 60"},
                         {"no_license_message", "TEXT NOT NULL DEFAULT ''"},
                         {"password_rotation_enabled", "INTEGER NOT NULL DEFAULT 0"},
                         {"per_session_charge_amount", "REAL NOT NULL DEFAULT 0"},
                         {"charge_method", "TEXT NOT NULL DEFAULT 'none'"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                         {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 158-179
  VZ_TRY(ensure_columns(c, "game_licenses",
                        {{"label", "TEXT NOT NULL DEFAULT ''"},
                         {"custom_charge_amount", "REAL NOT NULL DEFAULT 0"},
                         {"custom_executable_path", "TEXT NOT NULL DEFAULT ''"},
                         {"visible_to_clients", "INTEGER NOT NULL DEFAULT 1"},
                         {"status", "TEXT NOT NULL DEFAULT 'free'"},
                         {"assigned_client_mac", "TEXT"},
                         {"assigned_member_id", "TEXT"},
                         {"assigned_session_id", "TEXT"},
                         {"assigned_process_name", "TEXT NOT NULL DEFAULT ''"},
                         {"assigned_process_pid", "INTEGER NOT NULL DEFAULT 0"},
                         {"lease_token", "TEXT NOT NULL DEFAULT ''"},
                         {"checked_out_at", "INTEGER"},
                         {"suspension_started_at", "INTEGER"},
                         {"suspension_expires_at", "INTEGER"},
                         {"last_heartbeat_at", "INTEGER"},
                         {"password_rotated_at", "INTEGER"},
                         {"password_rotation_pending", "INTEGER NOT NULL DEFAULT 0"},
                         {"total_session_count", "INTEGER NOT NULL DEFAULT 0"},
                         {"last_used_at", "INTEGER"},
                         {"notes", "TEXT NOT NULL DEFAULT ''"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                         {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 180-183
  VZ_TRY(ensure_columns(c, "game_license_reservations",
                        {{"expires_at", "INTEGER"},
                         {"created_by_cashier_id", "TEXT"},
                         {"notes", "TEXT NOT NULL DEFAULT ''"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 184-186
  VZ_TRY(ensure_columns(c, "game_license_pending_reservations",
                        {{"expires_at", "INTEGER"},
                         {"notes", "TEXT NOT NULL DEFAULT ''"},
                         {"created_by_cashier_id", "TEXT"}}));
  // 187-193
  VZ_TRY(ensure_columns(c, "game_license_events",
                        {{"client_mac", "TEXT"},
                         {"member_id", "TEXT"},
                         {"session_id", "TEXT"},
                         {"process_name", "TEXT"},
                         {"process_pid", "INTEGER NOT NULL DEFAULT 0"},
                         {"metadata", "TEXT NOT NULL DEFAULT '{}'"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 194-196
  VZ_TRY(ensure_columns(c, "transactions",
                        {{"mac", "TEXT"}, {"amount", "INTEGER NOT NULL DEFAULT 0"}, {"device_label", "TEXT"}}));
  // 197-211
  VZ_TRY(ensure_columns(c, "members",
                        {{"last_seen", "INTEGER"},
                         {"avatar_url", "TEXT"},
                         {"gender", "TEXT NOT NULL DEFAULT 'unknown'"},
                         {"member_discount_bps", "INTEGER"},
                         {"member_hourly_price_minor", "INTEGER"},
                         {"member_pricing_mode", "TEXT"},
                         {"last_minimum_charged_at", "INTEGER"},
                         {"steam_id", "TEXT"},
                         {"cheat_banned", "INTEGER NOT NULL DEFAULT 0"},
                         {"cheat_ban_reason", "TEXT"},
                         {"photo_asset_id", "TEXT"},
                         {"photo_asset_mime", "TEXT"},
                         {"photo_asset_checksum", "TEXT"},
                         {"social_links", "TEXT"},
                         {"mobile_login_blocked", "INTEGER NOT NULL DEFAULT 0"}}));
  // 212
  VZ_TRY(ensure_columns(c, "cashiers", {{"source", "TEXT"}}));
  // 213-219
  VZ_TRY(ensure_columns(c, "packages",
                        {{"device_scope", "TEXT NOT NULL DEFAULT 'both'"},
                         {"wallet_category", "TEXT"},
                         {"validity_mode", "TEXT NOT NULL DEFAULT 'days'"},
                         {"cross_category_spend", "INTEGER NOT NULL DEFAULT 0"},
                         {"allow_member_discount_stack", "INTEGER NOT NULL DEFAULT 0"},
                         {"new_member_only", "INTEGER NOT NULL DEFAULT 0"},
                         {"new_member_window_days", "INTEGER"}}));
  // 220-223
  VZ_TRY(ensure_columns(c, "cashier_roles",
                        {{"permissions_auth", "INTEGER NOT NULL DEFAULT 0"},
                         {"permissions_customized", "INTEGER NOT NULL DEFAULT 0"},
                         {"permissions_order", "INTEGER NOT NULL DEFAULT 0"},
                         {"permissions_stock", "INTEGER NOT NULL DEFAULT 0"}}));
  // 224
  VZ_TRY(ensure_columns(c, "console_sessions", {{"member_id", "TEXT REFERENCES members(id) ON DELETE SET NULL"}}));
  // 225-226
  VZ_TRY(ensure_columns(c, "member_session_links",
                        {{"device_scope", "TEXT NOT NULL DEFAULT 'both'"},
                         {"billed_minutes", "INTEGER NOT NULL DEFAULT 0"}}));
  // 227
  VZ_TRY(ensure_columns(c, "session_pricing_settlements", {{"commission_bps", "INTEGER NOT NULL DEFAULT 0"}}));
  // 228-240
  VZ_TRY(ensure_columns(c, "client_runtime_sessions",
                        {{"session_id", "TEXT"},
                         {"status", "TEXT NOT NULL DEFAULT 'Idle'"},
                         {"session_info_json", "TEXT NOT NULL DEFAULT '{}'"},
                         {"running_apps_json", "TEXT NOT NULL DEFAULT '[]'"},
                         {"os_json", "TEXT"},
                         {"ram_json", "TEXT"},
                         {"active_pricing_slot_id", "TEXT"},
                         {"prepaid_pricing_mode", "TEXT"},
                         {"computed_amount", "INTEGER NOT NULL DEFAULT 0"},
                         {"charged_amount_override", "INTEGER"},
                         {"charged_override_note", "TEXT"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                         {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 241-251
  VZ_TRY(ensure_columns(c, "session_pricing_segments",
                        {{"session_id", "TEXT NOT NULL DEFAULT ''"},
                         {"client_mac", "TEXT"},
                         {"segment_start", "INTEGER NOT NULL DEFAULT 0"},
                         {"segment_end", "INTEGER"},
                         {"pricing_slot_id", "TEXT NOT NULL DEFAULT ''"},
                         {"multiplier", "REAL NOT NULL DEFAULT 1.0"},
                         {"base_price_snapshot", "INTEGER NOT NULL DEFAULT 0"},
                         {"calculated_amount", "INTEGER NOT NULL DEFAULT 0"},
                         {"boundary_reason", "TEXT"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                         {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 252-269
  VZ_TRY(ensure_columns(c, "session_pricing_settlements",
                        {{"client_mac", "TEXT"},
                         {"payment_type", "TEXT NOT NULL DEFAULT ''"},
                         {"settlement_stage", "TEXT NOT NULL DEFAULT ''"},
                         {"computed_amount", "INTEGER NOT NULL DEFAULT 0"},
                         {"charged_amount", "INTEGER NOT NULL DEFAULT 0"},
                         {"charged_override_amount", "INTEGER"},
                         {"currency", "TEXT NOT NULL DEFAULT ''"},
                         {"payment_method", "TEXT"},
                         {"commission_fee", "INTEGER NOT NULL DEFAULT 0"},
                         {"fixed_fee", "INTEGER NOT NULL DEFAULT 0"},
                         {"computed_timeline_snapshot", "TEXT NOT NULL DEFAULT '[]'"},
                         {"override_by", "TEXT"},
                         {"override_note", "TEXT"},
                         {"prepaid_consumed_seconds", "INTEGER NOT NULL DEFAULT 0"},
                         {"prepaid_goods_seconds", "INTEGER NOT NULL DEFAULT 0"},
                         {"prepaid_goods_minor", "INTEGER NOT NULL DEFAULT 0"},
                         {"created_at", "INTEGER NOT NULL DEFAULT 0"},
                         {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
  // 270: fix D4
  VZ_TRY(exec_idempotent(c, fixes::DELETE_DUPLICATE_SETTLEMENTS));
  // 271
  VZ_TRY(strict(c,
                "CREATE UNIQUE INDEX IF NOT EXISTS idx_session_pricing_settlements_session_stage "
                "ON session_pricing_settlements(session_id, settlement_stage)"));
  // 272-273
  VZ_TRY(ensure_columns(c, "licenses",
                        {{"process_name", "TEXT NOT NULL DEFAULT ''"}, {"process_exec", "TEXT NOT NULL DEFAULT ''"}}));
  // 274
  VZ_TRY(ensure_columns(c, "client_runtime_sessions", {{"equipment_json", "TEXT"}}));
  // 275
  VZ_TRY(ensure_columns(c, "clients", {{"pricing_group_id", "TEXT"}}));
  // 276
  VZ_TRY(strict(c, "CREATE INDEX IF NOT EXISTS idx_clients_pricing_group ON clients(pricing_group_id)"));
  // 277
  VZ_TRY(ensure_columns(c, "consoles", {{"pricing_group_id", "TEXT"}}));
  // 278-279
  VZ_TRY(ensure_columns(c, "console_sessions",
                        {{"controller_count", "INTEGER NOT NULL DEFAULT 1"},
                         {"controller_charge", "INTEGER NOT NULL DEFAULT 0"}}));
  // 280-282
  VZ_TRY(ensure_columns(c, "sessions",
                        {{"equipment_amount", "INTEGER NOT NULL DEFAULT 0"},
                         {"cancelled_at", "INTEGER"},
                         {"cancelled_by", "TEXT"}}));
  // 283-284
  VZ_TRY(ensure_columns(c, "console_sessions", {{"cancelled_at", "INTEGER"}, {"cancelled_by", "TEXT"}}));
  // 285
  VZ_TRY(strict_batch(c, tables::LATE_SEAT_SESSION_BOUNDARIES));
  // Indexes over columns that an older file only gains in the steps above.
  VZ_TRY(strict_batch(c, tables::UPGRADED_COLUMN_INDEXES));
  // The two batches before this point are strict, so reaching it means that their indexes and the
  // boundary objects were accepted. They come last because an index over a column that an older
  // file still lacks would be an error and would end the run. The next phase builds on this
  // result: step 289 makes a strict index over consoles.pricing_group_id, which step 277 ensures
  // here, so moving that step behind the next phase would break the start of an older file. A new
  // index over a column ensured in this function belongs after the step that ensures it, or in the
  // last batch.
  return {};
}

}  // namespace veradazud_db::schema::detail
