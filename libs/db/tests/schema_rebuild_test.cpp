// Guarded rebuilds of tables whose stored CHECK list predates the current
// one, on hand-made older forms of those tables.

#include <gtest/gtest.h>

#include "schema/steps.hpp"
#include "schema_test_support.hpp"
#include "veradazud_db/schema.hpp"

namespace schema = veradazud_db::schema;
using vz_test::int_of;
using vz_test::must;
using vz_test::rows_of;
using vz_test::text_of;

namespace {

// Builds older forms of four tables in memory, runs the rebuild step for each, and compares rows,
// indexes and stored definitions with what should be there afterwards. The definition text in
// sqlite_master shows which CHECK list a table has, so it serves both to prove a rebuild and to
// prove that a current table was left alone. Three of the steps are guarded functions that look
// for the newer values first; the console power link step is a plain SQL batch run through the
// tolerant runner. Inserts after a rebuild confirm that the new constraints really accept the new
// values.
std::string stored_sql(veradazud_db::Connection& c, std::string const& table) {
  return text_of(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
}

// There is no filter on the object type, so the same helper counts indexes as well as tables. The
// result is 1 when the name exists and 0 when it does not.
std::int64_t table_count(veradazud_db::Connection& c, std::string const& name) {
  return int_of(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'");
}

}  // namespace

TEST(RebuildProcessedCloudCommands, AddsIndeterminateAndMapsOldStatuses) {
  auto db = vz_test::memory_db();
  // One row for each status the old list allows, with a null, a JSON and a plain text result, so
  // that a copy which drops or alters a value shows up.
  must(*db, R"(
    CREATE TABLE processed_cloud_commands (
      idempotency_key TEXT PRIMARY KEY, command_type TEXT NOT NULL,
      processed_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
      status TEXT NOT NULL DEFAULT 'completed' CHECK (status IN ('pending','completed','failed')),
      result_json TEXT);
    CREATE INDEX idx_processed_cloud_commands_processed_at ON processed_cloud_commands(processed_at DESC);
    INSERT INTO processed_cloud_commands VALUES ('k1', 'topup', 100, 'pending', NULL);
    INSERT INTO processed_cloud_commands VALUES ('k2', 'topup', 101, 'completed', '{"ok":true}');
    INSERT INTO processed_cloud_commands VALUES ('k3', 'refund', 102, 'failed', 'x');)");
  ASSERT_TRUE(schema::upgrade_processed_cloud_commands_status_check(*db));

  EXPECT_NE(stored_sql(*db, "processed_cloud_commands").find("'indeterminate'"), std::string::npos);
  // The three old statuses are all still valid in the new list, so the rows come back exactly as
  // they were inserted.
  EXPECT_EQ(rows_of(*db, "SELECT * FROM processed_cloud_commands ORDER BY idempotency_key"),
            (std::vector<std::string>{"k1|topup|100|pending|<null>", "k2|topup|101|completed|{\"ok\":true}",
                                      "k3|refund|102|completed|x"}));
  EXPECT_EQ(table_count(*db, "processed_cloud_commands_legacy_status"), 0);
  // SQLite drops a table's indexes together with the table, so the rebuild has to leave this one
  // in place on the new table.
  EXPECT_EQ(table_count(*db, "idx_processed_cloud_commands_processed_at"), 1);
  // A transaction left open would swallow the steps that follow on the same connection.
  EXPECT_FALSE(db->in_transaction());
  // Finding the word in the stored text is not enough; this insert shows that the CHECK accepts
  // it.
  must(*db, "INSERT INTO processed_cloud_commands (idempotency_key, command_type, status) VALUES ('k4', 't', "
            "'indeterminate')");

  // A current table is left as it is.
  auto const before = vz_test::schema_of(*db);
  ASSERT_TRUE(schema::upgrade_processed_cloud_commands_status_check(*db));
  // An equal schema after the second call shows that the step can be run again on every start
  // without changing anything.
  EXPECT_EQ(vz_test::schema_of(*db), before);
}

// The database is empty, and the step returns an error where it could have skipped. The table must
// therefore exist before this step runs.
TEST(RebuildProcessedCloudCommands, AMissingTableAbortsTheRun) {
  auto db = vz_test::memory_db();
  EXPECT_FALSE(schema::upgrade_processed_cloud_commands_status_check(*db));
}

TEST(RebuildSaveFolders, AddsRegistryMachineAndKeepsIds) {
  auto db = vz_test::memory_db();
  // The ids 3 and 7 have gaps on purpose: a copy that numbered the rows afresh would give 1 and 2.
  // The backslash in the raw string is a single character, written as two in the expected value
  // below.
  must(*db, R"(
    CREATE TABLE profile_layer_save_folders (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      root TEXT NOT NULL CHECK (root IN ('SavedGames','Documents','Roaming','Local','LocalLow','Disk','RegistryUser')),
      path TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1,
      created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), UNIQUE (root, path COLLATE NOCASE));
    INSERT INTO profile_layer_save_folders VALUES (3, 'Documents', 'My Games/A', 'A', 1, 10);
    INSERT INTO profile_layer_save_folders VALUES (7, 'RegistryUser', 'Software\B', '', 0, 11);)");
  ASSERT_TRUE(schema::upgrade_profile_layer_save_folders_root_check(*db));
  EXPECT_NE(stored_sql(*db, "profile_layer_save_folders").find("'RegistryMachine'"), std::string::npos);
  EXPECT_EQ(rows_of(*db, "SELECT * FROM profile_layer_save_folders ORDER BY id"),
            (std::vector<std::string>{"3|Documents|My Games/A|A|1|10", "7|RegistryUser|Software\\B||0|11"}));
  EXPECT_EQ(table_count(*db, "profile_layer_save_folders_legacy_root"), 0);
  EXPECT_FALSE(db->in_transaction());
  // The id is left out, so the new table must still assign one itself, and the new root must pass
  // the CHECK.
  must(*db, "INSERT INTO profile_layer_save_folders (root, path) VALUES ('RegistryMachine', 'Software\\C')");
}

TEST(RebuildSaveFolders, TheMarkerIsLookedForInLowerCase) {
  // 'RegistryMachine' spelled with capitals in a definition other than the
  // current text: found, so nothing is rebuilt.
  auto db = vz_test::memory_db();
  // This definition has no AUTOINCREMENT and no UNIQUE rule, so it differs from the older form
  // above in more than the root list.
  std::string const own =
      "CREATE TABLE profile_layer_save_folders (id INTEGER PRIMARY KEY, root TEXT NOT NULL CHECK (root IN "
      "('Disk', 'REGISTRYMACHINE')), path TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', "
      "enabled INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL DEFAULT 0)";
  must(*db, own);
  ASSERT_TRUE(schema::upgrade_profile_layer_save_folders_root_check(*db));
  // SQLite keeps the text of a CREATE TABLE as it was written, so an equal string means that the
  // table was not replaced.
  EXPECT_EQ(stored_sql(*db, "profile_layer_save_folders"), own);
}

TEST(RebuildSaveFolders, ARowOutsideTheNewListRollsTheRebuildBack) {
  auto db = vz_test::memory_db();
  // The first row fits the new list and the second, with root 'Temp', does not. The copy must fail
  // as a whole, not keep only the row that fits.
  must(*db, R"(
    CREATE TABLE profile_layer_save_folders (
      id INTEGER PRIMARY KEY AUTOINCREMENT, root TEXT NOT NULL CHECK (root IN ('Documents','Temp')),
      path TEXT NOT NULL, label TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1,
      created_at INTEGER NOT NULL DEFAULT 0);
    INSERT INTO profile_layer_save_folders VALUES (1, 'Documents', 'a', '', 1, 0);
    INSERT INTO profile_layer_save_folders VALUES (2, 'Temp', 'b', '', 1, 0);)");
  auto const before = vz_test::schema_of(*db);
  auto r = schema::upgrade_profile_layer_save_folders_root_check(*db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("CHECK constraint failed"), std::string::npos) << r.error().message;
  // Comparing the whole schema also catches a helper table or a renamed original that a failed
  // rebuild left behind.
  EXPECT_EQ(vz_test::schema_of(*db), before);
  // Both rows are still there, including the one that caused the failure, so no data is lost when
  // the rebuild cannot finish.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM profile_layer_save_folders"), 2);
  // The failure path must end its transaction too, or the next statement on this connection would
  // run inside it.
  EXPECT_FALSE(db->in_transaction());
}

TEST(RebuildCloudSettlement, KeepsIdsAndNeverReusesDeletedOnes) {
  auto db = vz_test::memory_db();
  // Row 9 is inserted and deleted to push the AUTOINCREMENT counter to 9 while the highest stored
  // id is 3.
  must(*db, R"(
    CREATE TABLE cloud_settlement_reconciliation (
      id INTEGER PRIMARY KEY AUTOINCREMENT, member_id TEXT NOT NULL, session_id TEXT NOT NULL,
      amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
      created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')), last_attempt_at INTEGER,
      attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT,
      status TEXT NOT NULL DEFAULT 'charged' CHECK (status IN ('charging','indeterminate','charged','failed')),
      UNIQUE (member_id, session_id));
    CREATE INDEX idx_cloud_settlement_reconciliation_created_at ON cloud_settlement_reconciliation(created_at);
    INSERT INTO cloud_settlement_reconciliation VALUES (1, 'm1', 's1', 500, 10, NULL, 0, NULL, 'charging');
    INSERT INTO cloud_settlement_reconciliation VALUES (2, 'm1', 's2', 700, 11, 12, 2, 'timeout', 'failed');
    INSERT INTO cloud_settlement_reconciliation VALUES (3, 'm2', 's3', 900, 13, NULL, 0, NULL, 'indeterminate');
    INSERT INTO cloud_settlement_reconciliation VALUES (9, 'm3', 's9', 100, 14, NULL, 0, NULL, 'charged');
    DELETE FROM cloud_settlement_reconciliation WHERE id = 9;)");
  ASSERT_TRUE(schema::upgrade_cloud_settlement_reconciliation_status_check(*db));

  auto const sql = stored_sql(*db, "cloud_settlement_reconciliation");
  EXPECT_NE(sql.find("'manual_review'"), std::string::npos);
  // Only 'failed' changes: row 2 becomes 'charged' but keeps its 2 attempts and its error text.
  // The other two statuses are carried over as they are.
  EXPECT_EQ(rows_of(*db, "SELECT id, status, attempts, last_error FROM cloud_settlement_reconciliation ORDER BY id"),
            (std::vector<std::string>{"1|charging|0|<null>", "2|charged|2|timeout", "3|indeterminate|0|<null>"}));
  EXPECT_EQ(table_count(*db, "idx_cloud_settlement_reconciliation_created_at"), 1);
  EXPECT_EQ(table_count(*db, "cloud_settlement_reconciliation_legacy_status"), 0);
  must(*db, "INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor, status) "
            "VALUES ('m4', 's4', 1, 'manual_review')");
  // The counter has to move to the new table with the rows. From the surviving rows alone the next
  // id would be 4; with the counter at 9 it is 10, so the deleted id 9 is not given out again.
  EXPECT_EQ(int_of(*db, "SELECT MAX(id) FROM cloud_settlement_reconciliation"), 10);
  EXPECT_FALSE(db->in_transaction());
}

TEST(RebuildCloudSettlement, NeedsBothNewStatusesToSkip) {
  // The first list lacks manual_review and the second lacks indeterminate, so each is rebuilt. The
  // third has both in other letter case and is left alone.
  struct Case {
    char const* check;
    bool rebuilt;
  } const cases[] = {
      {"('charging','indeterminate','charged')", true},
      {"('charging','charged','manual_review')", true},
      {"('charging', 'INDETERMINATE', 'charged', 'Manual_Review')", false},
  };
  for (auto const& c : cases) {
    // A fresh database for each case, because the same table name is created every time.
    auto db = vz_test::memory_db();
    std::string const own =
        std::string("CREATE TABLE cloud_settlement_reconciliation (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "member_id TEXT NOT NULL, session_id TEXT NOT NULL, amount_minor INTEGER NOT NULL, "
                    "created_at INTEGER NOT NULL DEFAULT 0, last_attempt_at INTEGER, attempts INTEGER NOT NULL "
                    "DEFAULT 0, last_error TEXT, status TEXT NOT NULL DEFAULT 'charged' CHECK (status IN ") +
        c.check + "))";
    must(*db, own);
    ASSERT_TRUE(schema::upgrade_cloud_settlement_reconciliation_status_check(*db)) << c.check;
    // A changed definition text is the sign of a rebuild, compared with the text that this case
    // created.
    EXPECT_EQ(stored_sql(*db, "cloud_settlement_reconciliation") != own, c.rebuilt) << c.check;
  }
}

TEST(RebuildConsolePowerLinks, CopiesRowsAsConsoleRole) {
  auto db = vz_test::memory_db();
  // The old form allows one row per console, through UNIQUE on console_id, and has no role column.
  // Console 4 exists so that the link's reference holds.
  must(*db, R"(
    CREATE TABLE consoles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);
    INSERT INTO consoles (id, name) VALUES (4, 'PS5 #1');
    CREATE TABLE console_power_links (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      console_id INTEGER NOT NULL UNIQUE REFERENCES consoles(id) ON DELETE CASCADE,
      protocol TEXT NOT NULL DEFAULT 'playstation', host_id TEXT NOT NULL, host_name TEXT NOT NULL DEFAULT '',
      host_type TEXT, ip_address TEXT, manual_address INTEGER NOT NULL DEFAULT 0, credential_encrypted TEXT,
      paired INTEGER NOT NULL DEFAULT 0, paired_at INTEGER, last_power_state TEXT NOT NULL DEFAULT 'Unpaired',
      last_app_name TEXT, last_app_title_id TEXT, last_seen_at INTEGER, last_error TEXT,
      created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX idx_console_power_links_host ON console_power_links(host_id);
    INSERT INTO console_power_links VALUES (17, 4, 'playstation', 'H1', 'Living room', 'PS5', '10.0.0.9', 1,
      'sealed', 1, 50, 'On', 'Game', 'CUSA1', 60, NULL, 5, 6);)");
  // The old form has neither input_id nor mac_address. Only input_id is added before the batch
  // runs.
  ASSERT_TRUE(schema::exec_idempotent(*db, "ALTER TABLE console_power_links ADD COLUMN input_id TEXT"));
  // The tolerant runner also reports success when an expected error stops the batch early, so this
  // line alone proves little. The row, index and column checks below show that the batch did its
  // work.
  ASSERT_TRUE(schema::exec_batch_idempotent(*db, schema::detail::console_power_links_rebuild_batch()));
  // The old row gets the role 'console', keeps its address, sealed credential and times, and has
  // null in the two columns it never had. Its id, 17 before the batch, is not compared.
  EXPECT_EQ(rows_of(*db,
                    "SELECT console_id, role, host_id, host_name, ip_address, mac_address, input_id, "
                    "credential_encrypted, paired, last_power_state, created_at, updated_at FROM console_power_links"),
            (std::vector<std::string>{"4|console|H1|Living room|10.0.0.9|<null>|<null>|sealed|1|On|5|6"}));
  EXPECT_EQ(table_count(*db, "console_power_links_legacy"), 0);
  EXPECT_EQ(table_count(*db, "idx_console_power_links_host"), 1);
  auto role = schema::column_exists(*db, "console_power_links", "role");
  // The first check is that the probe ran, the second is its answer; reading the answer of a
  // failed probe would be wrong.
  ASSERT_TRUE(role);
  EXPECT_TRUE(*role);
  // The display of the same console gets its own row now.
  must(*db, "INSERT INTO console_power_links (console_id, role, host_id) VALUES (4, 'display', 'TV1')");
}
