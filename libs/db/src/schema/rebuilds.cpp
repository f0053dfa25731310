// Guarded table rebuilds. SQLite cannot change a CHECK list in place, so a
// table whose stored definition predates a value of its current CHECK list is
// renamed, created afresh and refilled. No table refers to the rebuilt tables
// by foreign key, so the rename and the drop touch nothing else.

#include <optional>
#include <string>

#include "schema/steps.hpp"
#include "schema/tables.hpp"
#include "veradazud_db/schema.hpp"

namespace veradazud_db::schema {

using detail::Outcome;

namespace {

std::string ascii_lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The stored CREATE TABLE text; a missing table is an error here, since
// every rebuilt table exists by the time its rebuild runs.
Result<std::string, DbError> stored_definition(Connection& c, std::string_view table) {
  auto stmt = c.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return stmt.error();
  stmt->bind(1, table);
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return DbError(101, std::string("no stored definition of table ").append(table));
  return stmt->text(0);
}

// Opens the savepoint and runs `body`, which ends by releasing it; when the
// body fails, the savepoint is rolled back and released (that error is
// dropped) and the body's first error is returned.
Outcome run_in_savepoint(Connection& c, std::string_view savepoint, auto&& body) {
  VZ_TRY(c.execute_batch(std::string("SAVEPOINT ").append(savepoint)));
  Outcome r = body();
  if (!r) {
    (void)c.execute_batch(
        std::string("ROLLBACK TO ").append(savepoint).append("; RELEASE ").append(savepoint).append(";"));
  }
  return r;
}

std::string with_semicolon(std::string_view sql) { return std::string(sql).append(";\n"); }

}  // namespace

Outcome upgrade_processed_cloud_commands_status_check(Connection& c) {
  VZ_TRY_ASSIGN(stored, stored_definition(c, "processed_cloud_commands"));
  if (ascii_lower(stored).find("'indeterminate'") != std::string::npos) return {};

  static std::string const batch =
      "DROP INDEX IF EXISTS idx_processed_cloud_commands_processed_at;\n"
      "ALTER TABLE processed_cloud_commands RENAME TO processed_cloud_commands_legacy_status;\n" +
      with_semicolon(tables::CURRENT_PROCESSED_CLOUD_COMMANDS) +
      "INSERT INTO processed_cloud_commands (idempotency_key, command_type, processed_at, status, result_json) "
      "SELECT idempotency_key, command_type, processed_at, "
      "CASE WHEN status IN ('pending', 'indeterminate') THEN status ELSE 'completed' END, result_json "
      "FROM processed_cloud_commands_legacy_status;\n"
      "DROP TABLE processed_cloud_commands_legacy_status;\n"
      "CREATE INDEX idx_processed_cloud_commands_processed_at ON processed_cloud_commands(processed_at DESC);";
  static constexpr std::string_view SP = "upgrade_processed_cloud_commands_status_check";
  return run_in_savepoint(c, SP, [&]() -> Outcome {
    VZ_TRY(c.execute_batch(batch));
    return c.execute_batch(std::string("RELEASE ").append(SP));
  });
}

Outcome upgrade_profile_layer_save_folders_root_check(Connection& c) {
  VZ_TRY_ASSIGN(stored, stored_definition(c, "profile_layer_save_folders"));
  if (ascii_lower(stored).find("'registrymachine'") != std::string::npos) return {};

  // The RELEASE is the last statement of the batch itself.
  static std::string const batch =
      "ALTER TABLE profile_layer_save_folders RENAME TO profile_layer_save_folders_legacy_root;\n" +
      with_semicolon(tables::CURRENT_PROFILE_LAYER_SAVE_FOLDERS) +
      "INSERT INTO profile_layer_save_folders (id, root, path, label, enabled, created_at) "
      "SELECT id, root, path, label, enabled, created_at FROM profile_layer_save_folders_legacy_root;\n"
      "DROP TABLE profile_layer_save_folders_legacy_root;\n"
      "RELEASE upgrade_profile_layer_save_folders_root_check;";
  return run_in_savepoint(c, "upgrade_profile_layer_save_folders_root_check",
                          [&]() -> Outcome { return c.execute_batch(batch); });
}

Outcome upgrade_cloud_settlement_reconciliation_status_check(Connection& c) {
  static constexpr std::string_view TABLE = "cloud_settlement_reconciliation";
  VZ_TRY_ASSIGN(stored, stored_definition(c, TABLE));
  auto const lower = ascii_lower(stored);
  if (lower.find("'indeterminate'") != std::string::npos && lower.find("'manual_review'") != std::string::npos) {
    return {};
  }

  // Ids of rows deleted before the rebuild are above every copied id; the
  // high-water mark keeps them from being handed out again.
  std::optional<std::int64_t> high_water;
  if (auto seq = c.query_int64("SELECT seq FROM sqlite_sequence WHERE name = ?1", TABLE); seq && *seq) {
    high_water = **seq;
  }

  static std::string const batch =
      "DROP INDEX IF EXISTS idx_cloud_settlement_reconciliation_created_at;\n"
      "ALTER TABLE cloud_settlement_reconciliation RENAME TO cloud_settlement_reconciliation_legacy_status;\n" +
      with_semicolon(tables::CURRENT_CLOUD_SETTLEMENT_RECONCILIATION) +
      "INSERT INTO cloud_settlement_reconciliation (id, member_id, session_id, amount_minor, created_at, "
      "last_attempt_at, attempts, last_error, status) "
      "SELECT id, member_id, session_id, amount_minor, created_at, last_attempt_at, attempts, last_error, "
      "CASE WHEN status IN ('charging', 'indeterminate', 'manual_review') THEN status ELSE 'charged' END "
      "FROM cloud_settlement_reconciliation_legacy_status;\n"
      "DROP TABLE cloud_settlement_reconciliation_legacy_status;\n"
      "CREATE INDEX idx_cloud_settlement_reconciliation_created_at ON cloud_settlement_reconciliation(created_at);";
  static constexpr std::string_view SP = "upgrade_cloud_settlement_status_check";
  return run_in_savepoint(c, SP, [&]() -> Outcome {
    VZ_TRY(c.execute_batch(batch));
    if (high_water) {
      VZ_TRY_ASSIGN(has_row, c.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_sequence WHERE name = ?1)", TABLE));
      if (has_row.value_or(0) != 0) {
        VZ_TRY(c.exec("UPDATE sqlite_sequence SET seq = MAX(seq, ?1) WHERE name = ?2", *high_water, TABLE));
      } else {
        VZ_TRY(c.exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)", TABLE, *high_water));
      }
    }
    return c.execute_batch(std::string("RELEASE ").append(SP));
  });
}

namespace detail {

std::string_view console_power_links_rebuild_batch() {
  // The replaced table had neither mac_address nor input_id, so both take
  // their defaults; rows get new ids.
  static std::string const batch =
      "ALTER TABLE console_power_links RENAME TO console_power_links_legacy;\n" +
      with_semicolon(tables::CURRENT_CONSOLE_POWER_LINKS) +
      "INSERT INTO console_power_links (console_id, role, protocol, host_id, host_name, host_type, ip_address, "
      "manual_address, credential_encrypted, paired, paired_at, last_power_state, last_app_name, "
      "last_app_title_id, last_seen_at, last_error, created_at, updated_at) "
      "SELECT console_id, 'console', protocol, host_id, host_name, host_type, ip_address, manual_address, "
      "credential_encrypted, paired, paired_at, last_power_state, last_app_name, last_app_title_id, last_seen_at, "
      "last_error, created_at, updated_at FROM console_power_links_legacy;\n"
      "DROP TABLE console_power_links_legacy;\n"
      "CREATE INDEX IF NOT EXISTS idx_console_power_links_host ON console_power_links(host_id);";
  return batch;
}

}  // namespace detail

}  // namespace veradazud_db::schema
