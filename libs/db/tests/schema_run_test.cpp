// The whole schema run on real files: a new file, repeated starts, files of
// older releases, and runs that fail part-way.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "schema_run_fixtures.hpp"
#include "schema_test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace schema = veradazud_db::schema;
using veradazud_db::Connection;
using veradazud_db::DbConn;
using vz_test::int_of;
using vz_test::must;
using vz_test::rows_of;
using Rows = std::vector<std::string>;

namespace {

// Every row of every table, table by table (rows sorted, so that the dump
// does not depend on the scan order).
Rows data_of(Connection& c) {
  Rows out;
  for (auto const& t : rows_of(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    auto rows = rows_of(c, "SELECT * FROM \"" + t + "\"");
    std::sort(rows.begin(), rows.end());
    out.push_back("== " + t);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// What a file's schema holds, without the text of the statements: objects by
// type and name, and each table's column names. An upgraded file keeps its
// older statement texts and appends added columns, so texts and column order
// differ from a new file by design.
struct Shape {
  std::set<std::string> objects;
  std::map<std::string, std::set<std::string>> columns;
};

Shape shape_of(Connection& c) {
  Shape s;
  for (auto const& row : rows_of(c,
                                 "SELECT type || ' ' || name FROM sqlite_master "
                                 "WHERE name NOT LIKE 'sqlite_%'")) {
    s.objects.insert(row);
  }
  for (auto const& t :
       rows_of(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    for (auto const& col : vz_test::columns_of(c, t)) s.columns[t].insert(col);
  }
  return s;
}

std::shared_ptr<DbConn> open_file(std::string const& path) {
  auto db = DbConn::open(path);
  if (!db) throw std::runtime_error(db.error());
  return *db;
}

// Writes SQL into a file the way an older release left it (no schema run).
void build_file(std::string const& path, std::initializer_list<char const*> scripts) {
  auto c = Connection::open(path);
  ASSERT_TRUE(c);
  for (char const* sql : scripts) must(**c, sql);
}

int count_commits(void* counter) {
  ++*static_cast<int*>(counter);
  return 0;
}

class SchemaRun : public ::testing::Test {
 protected:
  vz_test::TempDir dir_;
};

}  // namespace

TEST_F(SchemaRun, ANewFileGetsTheWholeSchemaInOneTransaction) {
  auto db = open_file(dir_.file("veradazud.db"));
  auto g = db->get_conn();
  int commits = 0;
  sqlite3_commit_hook(g->raw(), count_commits, &commits);
  auto r = schema::create_tables(*g);
  sqlite3_commit_hook(g->raw(), nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(commits, 1);
  EXPECT_FALSE(g->in_transaction());

  EXPECT_GT(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 150);
  // Phase 1 met no table for this index; it comes at the second start.
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_members_cloud_link_token'"), 0);
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%legacy%' AND type = 'table'"), 0);
  EXPECT_EQ(rows_of(*g, "SELECT key, value FROM app_settings ORDER BY key"),
            (Rows{"cloud.processed_commands.explicit_outcome.v1|1", "game_license.legacy_providers_pruned|1",
                  "schema.fixes.ledger_amounts.v1|1", "schema.fixes.member_gender.v1|1"}));
  EXPECT_EQ(rows_of(*g, "SELECT id FROM subscription_config"), (Rows{"1"}));
  EXPECT_EQ(rows_of(*g, "SELECT name, level, is_system FROM cashier_roles ORDER BY id"),
            (Rows{"Admin|0|1", "Manager|1|1", "Cashier|2|1"}));
}

TEST_F(SchemaRun, SeedRowsOfANewFile) {
  auto db = open_file(dir_.file("veradazud.db"));
  auto g = db->get_conn();
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(rows_of(*g, "SELECT id, name, icon, sort_order FROM client_menu_categories ORDER BY rowid"),
            (Rows{"cat-games|Games|\U0001F3AE|0", "cat-browsers|Browsers|\U0001F310|1",
                  "cat-communication|Communication|\U0001F4AC|2", "cat-office|Office|\U0001F4C4|3",
                  "cat-media|Media|\U0001F3B5|4"}));
  EXPECT_EQ(
      rows_of(*g,
              "SELECT id, category_id, name, exe_path, icon, sort_order, is_launcher FROM client_menu_apps "
              "ORDER BY rowid"),
      (Rows{
          "app-steam|cat-games|Steam|C:\\Program Files (x86)\\Steam\\steam.exe|\U0001F3AE|0|1",
          "app-epic|cat-games|Epic Games|C:\\Program Files (x86)\\Epic Games\\Launcher\\Portal\\Binaries\\Win64\\"
          "EpicGamesLauncher.exe|\U0001F3AE|1|1",
          "app-chrome|cat-browsers|Google Chrome|C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe|"
          "\U0001F310|0|0",
          "app-firefox|cat-browsers|Firefox|C:\\Program Files\\Mozilla Firefox\\firefox.exe|\U0001F310|1|0",
          "app-edge|cat-browsers|Microsoft Edge|C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe|"
          "\U0001F310|2|0",
          "app-discord|cat-communication|Discord|C:\\Users\\%USERNAME%\\AppData\\Local\\Discord\\Update.exe|"
          "\U0001F4AC|0|0",
          "app-word|cat-office|Microsoft Word|C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE|"
          "\U0001F4C4|0|0",
          "app-excel|cat-office|Microsoft Excel|C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE|"
          "\U0001F4C4|1|0",
          "app-spotify|cat-media|Spotify|C:\\Users\\%USERNAME%\\AppData\\Roaming\\Spotify\\Spotify.exe|"
          "\U0001F3B5|0|0",
          "app-vlc|cat-media|VLC|C:\\Program Files\\VideoLAN\\VLC\\vlc.exe|\U0001F3B5|1|0",
      }));
  EXPECT_EQ(rows_of(*g,
                    "SELECT provider_key, display_name, enabled, executable_path, executable_path_linux, "
                    "executable_path_macos, process_name, launch_args_template, extra_args_json, auto_capture_enabled, "
                    "transfer_account_on_session_transfer, charge_per_account_switch, customer_can_open_directly, "
                    "allow_in_timed_sessions, fallback_to_general, suspension_timeout_seconds, "
                    "heartbeat_timeout_seconds, no_license_message, password_rotation_enabled, "
                    "per_session_charge_amount, charge_method FROM game_license_providers"),
            (Rows{"steam|Steam|1||||Steam.exe|-login {USERNAME} {PASSWORD} -applaunch {APP_ID} -noverifyfiles "
                  "-cafeapplaunch -no-cef-sandbox|{\"noverifyfiles\":true,\"cafeapplaunch\":true,\"no_cef_sandbox\":"
                  "true}|0|1|0|1|1|1|300|60||0|0.0|none"}));

  // A cafe that deleted every category gets the defaults back at the next
  // start; the menu entries went with their categories.
  must(*g, "DELETE FROM client_menu_categories");
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM client_menu_categories"), 5);
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM client_menu_apps"), 10);
}

TEST_F(SchemaRun, SecondAndThirdStartsChangeNothing) {
  auto db = open_file(dir_.file("veradazud.db"));
  auto g = db->get_conn();
  ASSERT_TRUE(schema::create_tables(*g));
  auto const schema1 = vz_test::schema_of(*g);
  auto const data1 = data_of(*g);

  ASSERT_TRUE(schema::create_tables(*g));
  auto const schema2 = vz_test::schema_of(*g);
  Rows added;
  std::set_difference(schema2.begin(), schema2.end(), schema1.begin(), schema1.end(), std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].rfind("index|idx_members_cloud_link_token|members|", 0), 0u) << added[0];
  EXPECT_EQ(schema2.size(), schema1.size() + 1);
  EXPECT_EQ(data_of(*g), data1);

  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(vz_test::schema_of(*g), schema2);
  EXPECT_EQ(data_of(*g), data1);
}

TEST_F(SchemaRun, TheInMemoryDatabaseOfRecoveryModeGetsTheSchemaToo) {
  auto db = DbConn::open_in_memory();
  ASSERT_TRUE(db);
  auto g = (*db)->get_conn();
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM client_menu_categories"), 5);
}

TEST_F(SchemaRun, AnOlderReleaseReachesTheCurrentSchema) {
  auto const fresh_path = dir_.file("fresh.db");
  auto const old_path = dir_.file("old.db");
  Shape fresh;
  {
    auto db = open_file(fresh_path);
    auto g = db->get_conn();
    ASSERT_TRUE(schema::create_tables(*g));
    ASSERT_TRUE(schema::create_tables(*g));  // the second start adds the cloud-link index
    fresh = shape_of(*g);
  }
  build_file(old_path, {vz_test::OLDER_RELEASE_SQL});

  auto db = open_file(old_path);
  auto g = db->get_conn();
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;
  auto const upgraded = shape_of(*g);
  EXPECT_EQ(upgraded.objects, fresh.objects);
  for (auto const& [table, cols] : fresh.columns) {
    auto expected = cols;
    // The former percentage column stays in older files (after conversion).
    if (table == "session_pricing_settlements") expected.insert("commission_rate");
    EXPECT_EQ(upgraded.columns.at(table), expected) << table;
  }

  // A later start on the upgraded file changes nothing.
  auto const schema_after = vz_test::schema_of(*g);
  auto const data_after = data_of(*g);
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(vz_test::schema_of(*g), schema_after);
  EXPECT_EQ(data_of(*g), data_after);
}

TEST_F(SchemaRun, AnOlderReleaseHasItsRowsCarriedOver) {
  auto const path = dir_.file("old.db");
  build_file(path, {vz_test::OLDER_RELEASE_SQL});
  auto db = open_file(path);
  auto g = db->get_conn();
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;

  // Retired tables and columns are gone.
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('cashiers_logins', 'oauth_login_requests')"),
            0);
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM pragma_table_info('tickets') WHERE name = 'currency'"), 0);
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM pragma_table_info('ticket_packages') WHERE name = 'currency'"), 0);
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM pragma_table_info('members') WHERE name = 'balance'"), 0);

  // Members: balances became wallet lots, gender normalised.
  EXPECT_EQ(rows_of(*g,
                    "SELECT member_id, source_kind, total_minor, remaining_minor, status, note FROM member_wallet_lots "
                    "ORDER BY member_id"),
            (Rows{"m1|migration|5000|5000|active|balance_column_migration",
                  "m3|migration|1200|1200|active|balance_column_migration"}));
  EXPECT_EQ(rows_of(*g, "SELECT id, gender FROM members ORDER BY id"), (Rows{"m1|female", "m2|unknown", "m3|male"}));

  // Ledger: amounts, session kinds and the walk-in conversion pair.
  EXPECT_EQ(rows_of(*g, "SELECT id, amount, session_kind, walkin_conversion_id FROM transactions ORDER BY id"),
            (Rows{"1|500|pc|<null>", "2|250|pc|<null>", "3|300|<null>|w1", "4|300|<null>|w1"}));

  // Orders: sources and the stock already taken.
  EXPECT_EQ(rows_of(*g, "SELECT id, source FROM orders ORDER BY id"),
            (Rows{"1|print", "2|usb_copy", "3|cafeteria"}));
  EXPECT_EQ(rows_of(*g, "SELECT id, stock_deducted_qty FROM order_items ORDER BY id"), (Rows{"1|2.0", "2|0.0"}));

  // Sessions and settlements: newest stop kept, uncollected amount, basis points.
  EXPECT_EQ(rows_of(*g, "SELECT id, commission_bps FROM session_pricing_settlements ORDER BY id"),
            (Rows{"1|0", "3|250"}));
  EXPECT_EQ(rows_of(*g, "SELECT id, uncollected_amount FROM sessions"), (Rows{"1|500"}));

  EXPECT_EQ(rows_of(*g, "SELECT id, ever_staff FROM member_cards ORDER BY id"), (Rows{"1|1", "2|0"}));

  // Rebuilt tables and the one-shot outcome migration.
  EXPECT_EQ(rows_of(*g, "SELECT idempotency_key, status, result_json FROM processed_cloud_commands ORDER BY 1"),
            (Rows{"k1|indeterminate|<null>", "k2|completed|{}"}));
  EXPECT_EQ(rows_of(*g, "SELECT id, root, path, label FROM profile_layer_save_folders"),
            (Rows{"4|Documents|My Games|Docs"}));
  must(*g, "INSERT INTO profile_layer_save_folders (root, path) VALUES ('RegistryMachine', 'Software\\X')");
  EXPECT_EQ(rows_of(*g, "SELECT id, status FROM cloud_settlement_reconciliation ORDER BY id"),
            (Rows{"1|charging", "2|charged"}));
  must(*g, "INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor, status) "
           "VALUES ('m9', 's9', 1, 'manual_review')");
  EXPECT_EQ(int_of(*g, "SELECT MAX(id) FROM cloud_settlement_reconciliation"), 6);
  EXPECT_EQ(rows_of(*g,
                    "SELECT console_id, role, host_id, host_name, paired, credential_encrypted, mac_address, input_id "
                    "FROM console_power_links"),
            (Rows{"1|console|HOST-1|Booth 1|1|sealed-key|<null>|<null>"}));

  // Game licence providers: process name filled, unused former provider pruned,
  // no Steam seed since the table was not empty.
  EXPECT_EQ(rows_of(*g, "SELECT provider_key, process_name FROM game_license_providers ORDER BY id"),
            (Rows{"custom|store.exe"}));
  EXPECT_EQ(rows_of(*g, "SELECT key, value FROM app_settings ORDER BY key"),
            (Rows{"cloud.processed_commands.explicit_outcome.v1|1", "game_license.legacy_providers_pruned|1",
                  "schema.fixes.ledger_amounts.v1|1", "schema.fixes.member_gender.v1|1"}));

  EXPECT_EQ(rows_of(*g, "SELECT shape FROM cafeteria_tables"), (Rows{"rectangle_h"}));
  EXPECT_EQ(rows_of(*g, "SELECT id, \"ignore\" FROM apps ORDER BY id"), (Rows{"a1|1", "a2|0"}));
}

TEST_F(SchemaRun, AFailingStepRollsTheWholeRunBack) {
  struct Case {
    char const* name;
    char const* extra_sql;
    char const* error_part;
  } const cases[] = {
      {"strict unique index over duplicate data", vz_test::DUPLICATE_SUBSCRIPTION_REQUESTS_SQL,
       "UNIQUE constraint failed: member_subscriptions.request_id"},
      {"rebuild that cannot copy a row", vz_test::RETIRED_SAVE_FOLDER_ROOT_SQL, "CHECK constraint failed"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const path = dir_.file(std::string(c.name) + ".db");
    build_file(path, {vz_test::OLDER_RELEASE_SQL, c.extra_sql});
    auto db = open_file(path);
    auto g = db->get_conn();
    auto const schema_before = vz_test::schema_of(*g);
    auto const data_before = data_of(*g);

    auto r = schema::create_tables(*g);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
    EXPECT_FALSE(g->in_transaction());
    // Columns added and rows rewritten earlier in the run are gone again.
    EXPECT_EQ(vz_test::schema_of(*g), schema_before);
    EXPECT_EQ(data_of(*g), data_before);

    // The next start fails the same way: nothing was half done.
    auto again = schema::create_tables(*g);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, r.error().message);
  }
}

TEST_F(SchemaRun, ALockedFileFailsBeforeAnyStep) {
  auto const path = dir_.file("veradazud.db");
  auto other = Connection::open(path);
  ASSERT_TRUE(other);
  must(**other, "CREATE TABLE holder (x); BEGIN IMMEDIATE; INSERT INTO holder VALUES (1);");

  // No busy timeout on this connection: BEGIN IMMEDIATE fails at once.
  auto mine = Connection::open(path);
  ASSERT_TRUE(mine);
  auto r = schema::create_tables(**mine);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("database is locked"), std::string::npos) << r.error().message;
  EXPECT_FALSE((*mine)->in_transaction());
  must(**other, "ROLLBACK");
  EXPECT_EQ(rows_of(**mine, "SELECT name FROM sqlite_master"), (Rows{"holder"}));
}

TEST_F(SchemaRun, TwoActivePlansWithTheSameNameLeaveTheFileWithoutTheUniqueIndex) {
  auto db = open_file(dir_.file("veradazud.db"));
  auto g = db->get_conn();
  ASSERT_TRUE(schema::create_tables(*g));
  must(*g, "DROP INDEX idx_wifi_plans_name_active");
  // Two rows that differ only in letter case, both active.
  auto plan = [&](char const* id, char const* name) {
    auto s = g->prepare("INSERT INTO wifi_plans (id, name, price_minor) VALUES (?1, ?2, 100)");
    ASSERT_TRUE(s);
    s->bind_all(id, name);
    auto run = s->run();
    ASSERT_TRUE(run) << run.error().message;
  };
  plan("p1", "Day pass");
  plan("p2", "DAY PASS");
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_wifi_plans_name_active'"), 0);

  // Once the names differ, the next start creates it.
  must(*g, "UPDATE wifi_plans SET deleted = 1 WHERE id = 'p2'");
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_wifi_plans_name_active'"), 1);
}

TEST_F(SchemaRun, LegacyIdIndexesAreRenewedOnlyWhenNotAlreadyInPlace) {
  auto db = open_file(dir_.file("veradazud.db"));
  auto g = db->get_conn();
  ASSERT_TRUE(schema::create_tables(*g));
  auto const root_of = [&](char const* index) {
    return int_of(*g, std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + index + "'");
  };
  must(*g, "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, currency, "
           "payment_method, legacy_id) VALUES ('sale', 1, 0, 1, 1, 'EUR', 'cash', 41)");
  auto const ledger_root = root_of("idx_transactions_legacy_id");

  // An older release's plain index on members, with two members imported
  // under one legacy id.
  must(*g,
       "DROP INDEX idx_members_legacy_id;"
       "CREATE INDEX idx_members_legacy_id ON members(legacy_id);"
       "INSERT INTO members (id, display_name, legacy_id) VALUES ('first', 'A', 7), ('second', 'B', 7);");
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(rows_of(*g, "SELECT id, legacy_id FROM members ORDER BY rowid"), (Rows{"first|7", "second|<null>"}));
  EXPECT_EQ(vz_test::text_of(*g, "SELECT sql FROM sqlite_master WHERE name = 'idx_members_legacy_id'"),
            "CREATE UNIQUE INDEX idx_members_legacy_id ON members(legacy_id)");
  // The ledger's index was already unique: it was left as it stood.
  EXPECT_EQ(root_of("idx_transactions_legacy_id"), ledger_root);
  EXPECT_EQ(rows_of(*g, "SELECT legacy_id FROM transactions"), (Rows{"41"}));
}

TEST_F(SchemaRun, AnOlderReleaseWithoutTheLaterIndexedColumnsStillStarts) {
  // Releases before the station link columns had neither `transactions.mac`
  // nor `members.last_seen`; the indexes over them must wait until the
  // upgrade has added the columns.
  auto const path = dir_.file("old.db");
  build_file(path, {vz_test::OLDER_RELEASE_SQL,
                    "ALTER TABLE transactions DROP COLUMN mac; ALTER TABLE members DROP COLUMN last_seen;"});
  auto db = open_file(path);
  auto g = db->get_conn();
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                       "('idx_transactions_mac', 'idx_transactions_idempotency', 'idx_members_last_seen', "
                       "'idx_members_name_asc')"),
            4);
}

TEST_F(SchemaRun, AnOlderFileGainsTheIndexOfAStationsLastSessionEnd) {
  // Each start reads the end of the station's last session; without the
  // index on (mac, end_time) that read visits every archived session of the
  // station.
  auto const path = dir_.file("old.db");
  build_file(path, {vz_test::OLDER_RELEASE_SQL});
  auto db = open_file(path);
  auto g = db->get_conn();
  ASSERT_EQ(int_of(*g, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_sessions_mac_end_time'"), 0);
  auto r = schema::create_tables(*g);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(vz_test::text_of(*g, "SELECT sql FROM sqlite_master WHERE name = 'idx_sessions_mac_end_time'"),
            "CREATE INDEX idx_sessions_mac_end_time ON sessions(mac, end_time)");
  auto const plan = rows_of(*g, "EXPLAIN QUERY PLAN SELECT MAX(end_time) FROM sessions WHERE mac = 'aa' "
                                "AND end_time IS NOT NULL");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.front().find("idx_sessions_mac_end_time"), std::string::npos) << plan.front();
  // A later start leaves it as it is.
  auto const root = int_of(*g, "SELECT rootpage FROM sqlite_master WHERE name = 'idx_sessions_mac_end_time'");
  ASSERT_TRUE(schema::create_tables(*g));
  EXPECT_EQ(int_of(*g, "SELECT rootpage FROM sqlite_master WHERE name = 'idx_sessions_mac_end_time'"), root);
}
