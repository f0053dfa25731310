// Data steps of the schema run: fills for newly added columns, repeated
// normalisations and the two migrations that run once per file under a marker
// row. Every statement that runs on every start selects only the rows that
// still need the change, so an up-to-date file sees no writes (and the member
// trigger that refreshes updated_at never fires for nothing).

#include <string>
#include <vector>

#include "schema/fixes.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema {

namespace fixes {

std::string_view const MARK_EVER_STAFF_CARDS = "UPDATE member_cards SET ever_staff = 1 WHERE staff_id IS NOT NULL";

std::string_view const DELETE_DUPLICATE_SETTLEMENTS =
    "DELETE FROM session_pricing_settlements WHERE id NOT IN ("
    "SELECT MAX(id) FROM session_pricing_settlements GROUP BY session_id, settlement_stage)";

std::string_view const CLASSIFY_ORDER_SOURCES =
    "UPDATE orders SET source = CASE "
    "WHEN note LIKE 'usbcopy:%' THEN 'usb_copy' "
    "WHEN note LIKE 'print:%' THEN 'print' "
    "ELSE 'ai_chat' END "
    "WHERE (note LIKE 'usbcopy:%' OR note LIKE 'print:%' OR note LIKE 'ai_chat%') "
    "AND NOT EXISTS (SELECT 1 FROM order_items oi WHERE oi.order_id = orders.id AND oi.product_id IS NOT NULL)";

std::string_view const MARKER_LEDGER_AMOUNTS = "schema.fixes.ledger_amounts.v1";
std::string_view const MARKER_MEMBER_GENDER = "schema.fixes.member_gender.v1";

std::string_view const FILL_TRANSACTION_AMOUNTS =
    "UPDATE transactions SET amount = net_amount WHERE (amount IS NULL OR amount = 0) AND net_amount != 0";

// Rounding changes only a value that is not already an integer; integer rows
// are left alone instead of being rewritten with the same value.
std::string_view const ROUND_TRANSACTION_AMOUNTS =
    "UPDATE transactions SET amount = CAST(ROUND(amount) AS INTEGER) "
    "WHERE amount IS NOT NULL AND typeof(amount) <> 'integer'";

std::string_view const MOVE_MEMBER_BALANCES_TO_LOTS =
    "INSERT INTO member_wallet_lots "
    "(id, member_id, source_kind, eligible_scope, total_minor, remaining_minor, status, note) "
    "SELECT lower(hex(randomblob(16))), g.member_id, 'migration', 'both', g.gap, g.gap, 'active', "
    "'balance_column_migration' FROM ("
    "SELECT m.id AS member_id, m.balance - COALESCE((SELECT SUM(l.remaining_minor) FROM member_wallet_lots l "
    "WHERE l.member_id = m.id AND l.status = 'active'), 0) AS gap FROM members m) g "
    "WHERE g.gap > 0";

std::string_view const DROP_MEMBER_BALANCE_COLUMN = "ALTER TABLE members DROP COLUMN balance";

// Only values that trimming and lower-casing would change (compared byte for
// byte, whatever collation the column carries).
std::string_view const NORMALISE_GENDER_CASE =
    "UPDATE members SET gender = lower(trim(gender)) "
    "WHERE gender IS NOT NULL AND gender <> lower(trim(gender)) COLLATE BINARY";

std::string_view const NORMALISE_GENDER_VALUES =
    "UPDATE members SET gender = 'unknown' WHERE gender IS NULL OR gender NOT IN ('unknown', 'female', 'male')";

std::string_view const CONVERT_COMMISSION_RATE =
    "UPDATE session_pricing_settlements SET commission_bps = CAST(ROUND(commission_rate * 100.0) AS INTEGER) "
    "WHERE commission_rate IS NOT NULL AND commission_rate != 0 AND commission_bps = 0";

std::string_view const RENAME_TABLE_SHAPE = "UPDATE cafeteria_tables SET shape = 'rectangle_h' WHERE shape = 'rectangle'";

std::string_view const CLEAR_DUPLICATE_MEMBER_LEGACY_IDS =
    "UPDATE members SET legacy_id = NULL WHERE legacy_id IS NOT NULL AND rowid NOT IN ("
    "SELECT MIN(rowid) FROM members WHERE legacy_id IS NOT NULL GROUP BY legacy_id)";
std::string_view const CLEAR_DUPLICATE_TRANSACTION_LEGACY_IDS =
    "UPDATE transactions SET legacy_id = NULL WHERE legacy_id IS NOT NULL AND rowid NOT IN ("
    "SELECT MIN(rowid) FROM transactions WHERE legacy_id IS NOT NULL GROUP BY legacy_id)";
std::string_view const CLEAR_DUPLICATE_ORDER_LEGACY_IDS =
    "UPDATE orders SET legacy_id = NULL WHERE legacy_id IS NOT NULL AND rowid NOT IN ("
    "SELECT MIN(rowid) FROM orders WHERE legacy_id IS NOT NULL GROUP BY legacy_id)";

// When both session tables hold the id, the session that ended within 600
// seconds of the ledger row decides; when both or neither did, the row stays
// unclassified.
std::string_view const CLASSIFY_SESSION_KINDS =
    "UPDATE transactions SET session_kind = 'pc' "
    "WHERE session_id IS NOT NULL AND transaction_type = 'sessions';\n"
    "UPDATE transactions SET session_kind = 'console' "
    "WHERE session_id IS NOT NULL AND transaction_type = 'consoles';\n"
    "UPDATE transactions SET session_kind = CASE "
    "WHEN NOT EXISTS (SELECT 1 FROM console_sessions cs WHERE cs.id = transactions.session_id) THEN 'pc' "
    "WHEN NOT EXISTS (SELECT 1 FROM sessions s WHERE s.id = transactions.session_id) THEN 'console' "
    "WHEN ABS(COALESCE((SELECT s.end_time FROM sessions s WHERE s.id = transactions.session_id), 0) "
    "- transactions.timestamp) <= 600 "
    "AND NOT ABS(COALESCE((SELECT cs.end_time FROM console_sessions cs WHERE cs.id = transactions.session_id), 0) "
    "- transactions.timestamp) <= 600 THEN 'pc' "
    "WHEN ABS(COALESCE((SELECT cs.end_time FROM console_sessions cs WHERE cs.id = transactions.session_id), 0) "
    "- transactions.timestamp) <= 600 "
    "AND NOT ABS(COALESCE((SELECT s.end_time FROM sessions s WHERE s.id = transactions.session_id), 0) "
    "- transactions.timestamp) <= 600 THEN 'console' "
    "ELSE NULL END "
    "WHERE session_id IS NOT NULL AND session_kind IS NULL;";

// "walkin_conversion:" is 18 characters; the id starts at the 19th.
std::string_view const FILL_WALKIN_CONVERSION_IDS =
    "UPDATE transactions SET walkin_conversion_id = substr(note, 19) "
    "WHERE substr(note, 1, 18) = 'walkin_conversion:' AND length(note) > 18 "
    "AND ((transaction_type = 'sessions' AND is_refund = 1) "
    "OR (transaction_type = 'member_wallet_topup' AND is_refund = 0)) "
    "AND EXISTS (SELECT 1 FROM transactions t2 WHERE t2.note = transactions.note "
    "AND t2.id <> transactions.id AND t2.transaction_type <> transactions.transaction_type)";

std::string_view const FILL_STOCK_DEDUCTED_QTY =
    "UPDATE order_items SET stock_deducted_qty = qty WHERE product_id IS NOT NULL AND EXISTS ("
    "SELECT 1 FROM product_stock_log l WHERE l.order_id = order_items.order_id "
    "AND l.product_id = order_items.product_id AND l.reason = 'sale')";

std::string_view const IGNORE_OWN_EXECUTABLES =
    "UPDATE apps SET \"ignore\" = 1 WHERE \"ignore\" = 0 AND ("
    "replace(lower(app_exec), '\\', '/') LIKE '%/veradazud-client.exe' "
    "OR replace(lower(app_exec), '\\', '/') LIKE '%/veradazud-watchdog.exe' "
    "OR replace(lower(app_exec), '\\', '/') LIKE '%/explorer.exe' "
    "OR replace(lower(app_exec), '\\', '/') LIKE '%/finder' "
    "OR lower(app_name) IN ('veradazud client', 'veradazud watchdog', 'windows explorer', 'finder'))";

std::string_view const COPY_EXE_CANDIDATE_SESSIONS =
    "INSERT OR IGNORE INTO client_menu_exe_sessions (app_id, exe_path, session_id) "
    "SELECT app_id, exe_path, last_session_id FROM client_menu_exe_candidates "
    "WHERE last_session_id IS NOT NULL AND last_session_id <> ''";

}  // namespace fixes

namespace {

// The file name part of a path written with either separator.
std::string_view last_path_part(std::string_view path) {
  auto const pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

}  // namespace

void backfill_provider_process_names(Connection& c) {
  // On a new file the table does not exist yet, and on an older one a column
  // may be missing: either way there is nothing to fill.
  struct Fill {
    std::int64_t id;
    std::string name;
  };
  std::vector<Fill> fills;
  {
    auto sel = c.prepare(
        "SELECT id, executable_path FROM game_license_providers WHERE process_name = '' AND executable_path != ''");
    if (!sel) return;
    for (;;) {
      auto row = sel->step();
      if (!row || !*row) break;
      if (sel->is_null(0) || sel->is_null(1)) continue;
      std::string const path = sel->text(1);
      auto const name = last_path_part(path);
      if (name.empty()) continue;
      fills.push_back({sel->int64(0), std::string(name)});
    }
  }
  for (auto const& f : fills) {
    (void)c.exec("UPDATE game_license_providers SET process_name = ?1 WHERE id = ?2", f.name, f.id);
  }
}

Result<void, DbError> migrate_resultless_processed_cloud_commands(Connection& c) {
  auto seen = c.query_int64("SELECT EXISTS(SELECT 1 FROM app_settings WHERE key = ?1)", MARKER_EXPLICIT_OUTCOME);
  if (!seen) return seen.error();
  if (seen->value_or(0) != 0) return {};

  static constexpr std::string_view SP = "migrate_resultless_processed_cloud_commands";
  if (auto r = c.execute_batch(std::string("SAVEPOINT ").append(SP)); !r) return r.error();
  auto body = [&]() -> Result<void, DbError> {
    if (auto r = c.execute(
            "UPDATE processed_cloud_commands SET status = 'indeterminate' "
            "WHERE status = 'completed' AND result_json IS NULL");
        !r)
      return r.error();
    if (auto r = c.exec("INSERT INTO app_settings (key, value) VALUES (?1, '1')", MARKER_EXPLICIT_OUTCOME); !r)
      return r.error();
    return c.execute_batch(std::string("RELEASE ").append(SP));
  };
  auto outcome = body();
  if (!outcome) {
    (void)c.execute_batch(std::string("ROLLBACK TO ").append(SP).append(";\nRELEASE ").append(SP).append(";"));
  }
  return outcome;
}

Result<std::int64_t, DbError> backfill_pc_uncollected_amounts(Connection& c) {
  // The stop settlement of a postpaid session that was closed with a partial
  // payment or a bulk discount says what was computed; what the start row
  // and the session row collected is taken off, and never below zero.
  static constexpr std::string_view SQL =
      "UPDATE sessions SET uncollected_amount = MAX(0, "
      "(SELECT st.computed_amount FROM session_pricing_settlements st "
      "WHERE st.session_id = sessions.runtime_session_id AND st.settlement_stage = 'stop' "
      "AND st.payment_type = 'PostPaid' AND st.charged_override_amount IS NOT NULL "
      "AND st.override_note IN ('partial_payment', 'bulk_discount') ORDER BY st.id DESC LIMIT 1) "
      "- COALESCE((SELECT ss.charged_amount FROM session_pricing_settlements ss "
      "WHERE ss.session_id = sessions.runtime_session_id AND ss.settlement_stage = 'start' "
      "AND ss.charged_amount > 0 ORDER BY ss.id DESC LIMIT 1), 0) "
      "- COALESCE(sessions.amount, 0)) "
      "WHERE session_type = 'pc' AND cancelled_at IS NULL AND runtime_session_id IS NOT NULL "
      "AND EXISTS (SELECT 1 FROM session_pricing_settlements st "
      "WHERE st.session_id = sessions.runtime_session_id AND st.settlement_stage = 'stop' "
      "AND st.payment_type = 'PostPaid' AND st.charged_override_amount IS NOT NULL "
      "AND st.override_note IN ('partial_payment', 'bulk_discount'))";
  if (auto r = c.execute(SQL); !r) return r.error();
  return c.changes();
}

void prune_unusable_game_license_providers(Connection& c) {
  auto done = app_settings::get_bool(c, MARKER_PROVIDERS_PRUNED);
  if (done && *done) return;
  for (char const* key : {"epic", "uplay", "battlenet", "origin", "riot", "gog", "rockstar"}) {
    (void)c.exec(
        "DELETE FROM game_license_providers WHERE provider_key = ?1 AND NOT EXISTS ("
        "SELECT 1 FROM game_licenses gl WHERE gl.provider_id = game_license_providers.id)",
        key);
  }
  (void)app_settings::set_bool(c, MARKER_PROVIDERS_PRUNED, true);
}

}  // namespace veradazud_db::schema
