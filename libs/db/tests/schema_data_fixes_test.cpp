// The data fixes of the schema run, each on hand-made tables that hold just
// the columns the fix reads and writes.

#include <gtest/gtest.h>

#include "schema/fixes.hpp"
#include "schema/store_tables.hpp"
#include "schema_test_support.hpp"
#include "veradazud_db/schema.hpp"

namespace schema = veradazud_db::schema;
namespace fixes = veradazud_db::schema::fixes;
using vz_test::int_of;
using vz_test::must;
using vz_test::rows_of;

namespace {

using Rows = std::vector<std::string>;

// Runs one fix statement and returns the number of rows it changed.
std::int64_t run(veradazud_db::Connection& c, std::string_view sql) {
  // A failing statement throws, which ends the test at once. changes() counts the rows of the last
  // INSERT, UPDATE or DELETE and leaves out rows changed by triggers, so it must be read before
  // another statement runs.
  auto r = c.execute_batch(sql);
  if (!r) throw std::runtime_error(r.error().message);
  return c.changes();
}

}  // namespace

// The name is what follows the last separator, whether that is a slash or a backslash:
// 'C:/mixed\dir/tool.exe' gives tool.exe. A path ending in a separator gives an empty name, a bare
// file name is taken whole, and a name already set (row 6) is kept.
TEST(DataFixes, ProviderProcessNamesComeFromTheExecutablePath) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE game_license_providers (id INTEGER PRIMARY KEY, executable_path TEXT NOT NULL DEFAULT '',
                                         process_name TEXT NOT NULL DEFAULT '');
    INSERT INTO game_license_providers VALUES (1, 'C:\Games\Demo\demo.exe', '');
    INSERT INTO game_license_providers VALUES (2, 'C:/Games/Demo/demo.exe', '');
    INSERT INTO game_license_providers VALUES (3, 'C:\Games\', '');
    INSERT INTO game_license_providers VALUES (4, 'launcher.exe', '');
    INSERT INTO game_license_providers VALUES (5, 'C:/mixed\dir/tool.exe', '');
    INSERT INTO game_license_providers VALUES (6, 'C:\x\y.exe', 'kept.exe');
    INSERT INTO game_license_providers VALUES (7, '', '');)");
  schema::backfill_provider_process_names(*db);
  EXPECT_EQ(rows_of(*db, "SELECT id, process_name FROM game_license_providers ORDER BY id"),
            (Rows{"1|demo.exe", "2|demo.exe", "3|", "4|launcher.exe", "5|tool.exe", "6|kept.exe", "7|"}));

  // Without the table (a new file in phase 1) nothing happens.
  auto fresh = vz_test::memory_db();
  // There is no result to check here: the test passes if the call returns without throwing.
  schema::backfill_provider_process_names(*fresh);
}

TEST(DataFixes, ResultlessCommandsBecomeIndeterminateOncePerFile) {
  auto db = vz_test::memory_db();
  // MAIN_STORES supplies app_settings, the table in which the migration keeps its marker.
  must(*db, veradazud_db::schema::tables::MAIN_STORES);
  must(*db, R"(
    CREATE TABLE processed_cloud_commands (idempotency_key TEXT PRIMARY KEY, status TEXT NOT NULL,
                                           result_json TEXT);
    INSERT INTO processed_cloud_commands VALUES ('a', 'completed', NULL);
    INSERT INTO processed_cloud_commands VALUES ('b', 'completed', '{}');
    INSERT INTO processed_cloud_commands VALUES ('c', 'pending', NULL);)");
  // Only 'a' meets both conditions, completed and without a result. 'b' has a result and 'c' is
  // still pending, so both keep their status.
  ASSERT_TRUE(schema::migrate_resultless_processed_cloud_commands(*db));
  EXPECT_EQ(rows_of(*db, "SELECT idempotency_key, status FROM processed_cloud_commands ORDER BY 1"),
            (Rows{"a|indeterminate", "b|completed", "c|pending"}));
  EXPECT_EQ(rows_of(*db, "SELECT key, value FROM app_settings"),
            (Rows{"cloud.processed_commands.explicit_outcome.v1|1"}));

  // The marker stops a second pass.
  must(*db, "INSERT INTO processed_cloud_commands VALUES ('d', 'completed', NULL)");
  // 'd' is just the kind of row the first pass changed, so its unchanged status shows that the
  // marker, not the data, decides whether the migration runs.
  ASSERT_TRUE(schema::migrate_resultless_processed_cloud_commands(*db));
  EXPECT_EQ(vz_test::text_of(*db, "SELECT status FROM processed_cloud_commands WHERE idempotency_key = 'd'"),
            "completed");
  // Neither the full pass nor the skipped one may leave a transaction open on the connection.
  EXPECT_FALSE(db->in_transaction());
}

TEST(DataFixes, AFailingOutcomeMigrationLeavesNoMarker) {
  auto db = vz_test::memory_db();
  must(*db, veradazud_db::schema::tables::MAIN_STORES);
  // The CHECK does not allow 'indeterminate', so the migration's UPDATE of row 'a' breaks the
  // constraint and fails.
  must(*db, R"(
    CREATE TABLE processed_cloud_commands (idempotency_key TEXT PRIMARY KEY, status TEXT NOT NULL
                                           CHECK (status IN ('completed', 'pending')), result_json TEXT);
    INSERT INTO processed_cloud_commands VALUES ('a', 'completed', NULL);)");
  EXPECT_FALSE(schema::migrate_resultless_processed_cloud_commands(*db));
  // A marker left behind by the failed pass would make later starts skip the migration, and 'a'
  // would keep its old status for good.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM app_settings"), 0);
  EXPECT_FALSE(db->in_transaction());
  // Without app_settings the marker read fails, which aborts the run.
  auto bare = vz_test::memory_db();
  EXPECT_FALSE(schema::migrate_resultless_processed_cloud_commands(*bare));
}

// Rows are duplicates when they share both session and stage. Ids 1, 3 and 5 are all the start of
// s1, so 1 and 3 go and 5, the highest id, stays. The stop row 2 and the start of s2 have no
// double. The second run finds nothing to delete.
TEST(DataFixes, DuplicateSettlementsKeepTheNewestRow) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE session_pricing_settlements (id INTEGER PRIMARY KEY, session_id TEXT, settlement_stage TEXT);
    INSERT INTO session_pricing_settlements VALUES (1, 's1', 'start'), (2, 's1', 'stop'), (3, 's1', 'start'),
                                                   (4, 's2', 'start'), (5, 's1', 'start');)");
  EXPECT_EQ(run(*db, fixes::DELETE_DUPLICATE_SETTLEMENTS), 2);
  EXPECT_EQ(rows_of(*db, "SELECT id FROM session_pricing_settlements ORDER BY id"), (Rows{"2", "4", "5"}));
  EXPECT_EQ(run(*db, fixes::DELETE_DUPLICATE_SETTLEMENTS), 0);
}

// The start of the note picks the source, and capitals match as well (order 7). Order 4 begins
// with 'print:' but has a line with product 11, so it stays cafeteria. Order 2 also has a line,
// but its product_id is NULL and does not count as a product.
TEST(DataFixes, OrderSourcesFollowTheNoteUnlessALineHasAProduct) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT, source TEXT NOT NULL DEFAULT 'cafeteria');
    CREATE TABLE order_items (id INTEGER PRIMARY KEY, order_id INTEGER, product_id INTEGER);
    INSERT INTO orders (id, note) VALUES (1, 'usbcopy:3 files'), (2, 'print:2 pages'), (3, 'ai_chat 400 tokens'),
      (4, 'print:with a product'), (5, 'coffee'), (6, NULL), (7, 'PRINT:upper case');
    INSERT INTO order_items (order_id, product_id) VALUES (4, 11), (2, NULL);)");
  run(*db, fixes::CLASSIFY_ORDER_SOURCES);
  EXPECT_EQ(rows_of(*db, "SELECT id, source FROM orders ORDER BY id"),
            (Rows{"1|usb_copy", "2|print", "3|ai_chat", "4|cafeteria", "5|cafeteria", "6|cafeteria", "7|print"}));
}

// The uncollected part is the stop row's computed amount less what was charged at the start and
// what the session row holds: 1000 - 200 - 300 = 500 for session 1. In session 2 the missing start
// row and the NULL amount count as 0, which leaves 800; the override amount of 600 is not
// subtracted. Session 3 would come to 800 - 900 = -100 and is held at 0.
TEST(DataFixes, UncollectedAmountsOfPostpaidStationSessions) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE sessions (id INTEGER PRIMARY KEY, runtime_session_id TEXT, session_type TEXT, amount INTEGER,
                           cancelled_at INTEGER, uncollected_amount INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE session_pricing_settlements (id INTEGER PRIMARY KEY, session_id TEXT, settlement_stage TEXT,
      payment_type TEXT, computed_amount INTEGER, charged_amount INTEGER, charged_override_amount INTEGER,
      override_note TEXT);
    -- 1: partial payment: 1000 computed, 200 taken at start, 300 on the session row.
    INSERT INTO sessions VALUES (1, 'r1', 'pc', 300, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (1, 'r1', 'start', 'PostPaid', 0, 200, NULL, NULL);
    INSERT INTO session_pricing_settlements VALUES (2, 'r1', 'stop', 'PostPaid', 1000, 500, 500, 'partial_payment');
    -- 2: bulk discount, no start row, NULL session amount.
    INSERT INTO sessions VALUES (2, 'r2', 'pc', NULL, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (3, 'r2', 'stop', 'PostPaid', 800, 0, 600, 'bulk_discount');
    -- 3: more collected than computed: never below zero.
    INSERT INTO sessions VALUES (3, 'r3', 'pc', 900, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (4, 'r3', 'stop', 'PostPaid', 800, 0, 600, 'partial_payment');
    -- 4: cancelled; 5: console; 6: another override note; 7: prepaid: all untouched.
    INSERT INTO sessions VALUES (4, 'r4', 'pc', 0, 99, 0);
    INSERT INTO session_pricing_settlements VALUES (5, 'r4', 'stop', 'PostPaid', 800, 0, 600, 'partial_payment');
    INSERT INTO sessions VALUES (5, 'r5', 'console', 0, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (6, 'r5', 'stop', 'PostPaid', 800, 0, 600, 'partial_payment');
    INSERT INTO sessions VALUES (6, 'r6', 'pc', 0, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (7, 'r6', 'stop', 'PostPaid', 800, 0, 600, 'manual');
    INSERT INTO sessions VALUES (7, 'r7', 'pc', 0, NULL, 0);
    INSERT INTO session_pricing_settlements VALUES (8, 'r7', 'stop', 'PrePaid', 800, 0, 600, 'partial_payment');)");
  auto changed = schema::backfill_pc_uncollected_amounts(*db);
  ASSERT_TRUE(changed) << changed.error().message;
  // Session 3 is counted as well, although the 0 written to it equals the 0 it had.
  EXPECT_EQ(*changed, 3);
  // Sessions 4 to 7 each have 800 computed and nothing collected, so if one of the exclusions were
  // lost, its row would show 800 here instead of 0.
  EXPECT_EQ(rows_of(*db, "SELECT id, uncollected_amount FROM sessions ORDER BY id"),
            (Rows{"1|500", "2|800", "3|0", "4|0", "5|0", "6|0", "7|0"}));
}

TEST(DataFixes, LedgerAmountsAreFilledAndRoundedOnlyWhereNeeded) {
  auto db = vz_test::memory_db();
  // An INTEGER column in SQLite keeps a value it cannot convert without loss, so 12.6 and -3.5 are
  // stored as REAL and 'n/a' as TEXT. These are the rows the rounding fix is for.
  must(*db, R"(
    CREATE TABLE transactions (id INTEGER PRIMARY KEY, amount INTEGER, net_amount INTEGER NOT NULL);
    INSERT INTO transactions VALUES (1, NULL, 500), (2, 0, 700), (3, 0, 0), (4, 250, 900), (5, 12.6, 0),
                                    (6, -3.5, 0), (7, NULL, 0), (8, 'n/a', 0);)");
  // An amount that is NULL or 0 is taken from net_amount if that is not 0, which holds for rows 1
  // and 2. Row 4 keeps its 250 although its net amount differs, and rows 3 and 7 have nothing to
  // take over.
  EXPECT_EQ(run(*db, fixes::FILL_TRANSACTION_AMOUNTS), 2);
  // Rows 5, 6 and 8 change: 12.6 becomes 13, -3.5 becomes -4 because halves round away from zero,
  // and text that is no number becomes 0. A NULL stays NULL.
  EXPECT_EQ(run(*db, fixes::ROUND_TRANSACTION_AMOUNTS), 3);
  EXPECT_EQ(rows_of(*db, "SELECT id, amount, typeof(amount) FROM transactions ORDER BY id"),
            (Rows{"1|500|integer", "2|700|integer", "3|0|integer", "4|250|integer", "5|13|integer",
                  "6|-4|integer", "7|<null>|null", "8|0|integer"}));
  // The next start finds nothing to do and rewrites no row.
  EXPECT_EQ(run(*db, fixes::FILL_TRANSACTION_AMOUNTS), 0);
  EXPECT_EQ(run(*db, fixes::ROUND_TRANSACTION_AMOUNTS), 0);
}

TEST(DataFixes, MemberBalanceColumnBecomesWalletLots) {
  auto db = vz_test::memory_db();
  // The new lot holds the part of the balance that active lots do not cover yet. m1 has 5000 and a
  // lot of 3000, which leaves 2000. m2 is fully covered, and m3 and m4 have no balance to move.
  // The lot of m5 has expired and does not count, so the whole 800 is moved.
  must(*db, R"(
    CREATE TABLE members (id TEXT PRIMARY KEY, balance INTEGER);
    CREATE TABLE member_wallet_lots (id TEXT PRIMARY KEY, member_id TEXT NOT NULL, source_kind TEXT NOT NULL,
      eligible_scope TEXT NOT NULL DEFAULT 'both', total_minor INTEGER NOT NULL, remaining_minor INTEGER NOT NULL,
      status TEXT NOT NULL DEFAULT 'active', note TEXT);
    INSERT INTO members VALUES ('m1', 5000), ('m2', 1000), ('m3', 0), ('m4', NULL), ('m5', 800);
    INSERT INTO member_wallet_lots VALUES ('l1', 'm1', 'paid', 'both', 3000, 3000, 'active', NULL);
    INSERT INTO member_wallet_lots VALUES ('l2', 'm2', 'paid', 'both', 1000, 1000, 'active', NULL);
    INSERT INTO member_wallet_lots VALUES ('l3', 'm5', 'paid', 'both', 800, 800, 'expired', NULL);)");
  // The order matters: the second statement drops the column that the first one reads, so the
  // other way round the balances would be lost.
  run(*db, fixes::MOVE_MEMBER_BALANCES_TO_LOTS);
  run(*db, fixes::DROP_MEMBER_BALANCE_COLUMN);
  // NOT LIKE 'l_' hides the three lots inserted above and leaves those the fix made. Their ids are
  // generated, so only the form is checked: 32 characters, in lower case.
  EXPECT_EQ(rows_of(*db,
                    "SELECT member_id, source_kind, eligible_scope, total_minor, remaining_minor, status, note, "
                    "length(id), id = lower(id) AND id GLOB '[0-9a-f]*' FROM member_wallet_lots "
                    "WHERE id NOT LIKE 'l_' ORDER BY member_id"),
            (Rows{"m1|migration|both|2000|2000|active|balance_column_migration|32|1",
                  "m5|migration|both|800|800|active|balance_column_migration|32|1"}));
  EXPECT_EQ(vz_test::columns_of(*db, "members"), (Rows{"id"}));
}

TEST(DataFixes, GenderIsNormalisedAndTidyRowsAreNotTouched) {
  auto db = vz_test::memory_db();
  // The trigger sets updated_at to 999 on any update that does not change it itself, so 999 marks
  // a row that was written and 1 a row left alone. Its WHEN clause does not hold for the trigger's
  // own update, which changes updated_at.
  must(*db, R"(
    CREATE TABLE members (id TEXT PRIMARY KEY, gender TEXT, updated_at INTEGER NOT NULL DEFAULT 1);
    CREATE TRIGGER trg_member AFTER UPDATE ON members FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
    BEGIN UPDATE members SET updated_at = 999 WHERE id = NEW.id; END;
    INSERT INTO members (id, gender) VALUES ('a', ' Female '), ('b', 'other'), ('c', NULL), ('d', 'male'),
      ('e', 'unknown'), ('f', 'MALE'), ('g', 'female');)");
  // This pass trims and lowers the case, which changes 'a' and 'f'. The next turns what is neither
  // male, female nor unknown, NULL included, into 'unknown', which changes 'b' and 'c'. Rows
  // written by the trigger are not in these counts.
  EXPECT_EQ(run(*db, fixes::NORMALISE_GENDER_CASE), 2);
  EXPECT_EQ(run(*db, fixes::NORMALISE_GENDER_VALUES), 2);
  EXPECT_EQ(rows_of(*db, "SELECT id, gender, updated_at FROM members ORDER BY id"),
            (Rows{"a|female|999", "b|unknown|999", "c|unknown|999", "d|male|1", "e|unknown|1", "f|male|999",
                  "g|female|1"}));
  // A second start leaves every row (and its updated_at) alone.
  EXPECT_EQ(run(*db, fixes::NORMALISE_GENDER_CASE), 0);
  EXPECT_EQ(run(*db, fixes::NORMALISE_GENDER_VALUES), 0);
}

// Under NOCASE, 'Female' = 'female' is true, so a plain comparison would see nothing to fix. The
// count of 1 shows that 'a' is found all the same and that 'b', already in lower case, is not
// rewritten.
TEST(DataFixes, GenderCaseIsComparedByteForByteUnderANocaseColumn) {
  auto db = vz_test::memory_db();
  must(*db, "CREATE TABLE members (id TEXT PRIMARY KEY, gender TEXT COLLATE NOCASE);"
            "INSERT INTO members VALUES ('a', 'Female'), ('b', 'female');");
  EXPECT_EQ(run(*db, fixes::NORMALISE_GENDER_CASE), 1);
  EXPECT_EQ(rows_of(*db, "SELECT gender FROM members ORDER BY id"), (Rows{"female", "female"}));
}

// uplay and riot are removed. epic stays, as a license points to it, while steam and itch stay
// without one: having no license is not enough for a provider to be pruned.
TEST(DataFixes, UnusedFormerProvidersArePrunedOncePerFile) {
  auto db = vz_test::memory_db();
  must(*db, veradazud_db::schema::tables::MAIN_STORES);
  must(*db, R"(
    CREATE TABLE game_license_providers (id INTEGER PRIMARY KEY, provider_key TEXT NOT NULL UNIQUE);
    CREATE TABLE game_licenses (id INTEGER PRIMARY KEY, provider_id INTEGER);
    INSERT INTO game_license_providers VALUES (1, 'steam'), (2, 'epic'), (3, 'uplay'), (4, 'riot'), (5, 'itch');
    INSERT INTO game_licenses (provider_id) VALUES (2);)");
  schema::prune_unusable_game_license_providers(*db);
  EXPECT_EQ(rows_of(*db, "SELECT provider_key FROM game_license_providers ORDER BY id"),
            (Rows{"steam", "epic", "itch"}));
  EXPECT_EQ(rows_of(*db, "SELECT key, value FROM app_settings"), (Rows{"game_license.legacy_providers_pruned|1"}));
  // Once marked, a provider of the former list added later stays.
  must(*db, "INSERT INTO game_license_providers VALUES (6, 'gog')");
  // gog has no license here either, so it is the marker that keeps it. A store may thus add such a
  // provider again without losing it at the next start.
  schema::prune_unusable_game_license_providers(*db);
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM game_license_providers WHERE provider_key = 'gog'"), 1);
}

TEST(DataFixes, SingleStatementCorrections) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE session_pricing_settlements (id INTEGER PRIMARY KEY, commission_rate REAL,
                                              commission_bps INTEGER NOT NULL DEFAULT 0);
    INSERT INTO session_pricing_settlements VALUES (1, 2.5, 0), (2, 2.5, 100), (3, 0, 0), (4, NULL, 0),
                                                   (5, 1.234, 0);
    CREATE TABLE cafeteria_tables (id TEXT PRIMARY KEY, shape TEXT);
    INSERT INTO cafeteria_tables VALUES ('a', 'rectangle'), ('b', 'round'), ('c', 'Rectangle');
    CREATE TABLE member_cards (id INTEGER PRIMARY KEY, staff_id TEXT, ever_staff INTEGER NOT NULL DEFAULT 0);
    INSERT INTO member_cards VALUES (1, 'c1', 0), (2, NULL, 0);)");
  // The rate is a percentage and the new column holds hundredths of a percent: 2.5 becomes 250,
  // and 1.234 becomes 123.4, stored as 123. Row 2 already has a value and keeps its 100. A NULL
  // rate leaves the 0 in place, as the column is NOT NULL.
  run(*db, fixes::CONVERT_COMMISSION_RATE);
  EXPECT_EQ(rows_of(*db, "SELECT id, commission_bps FROM session_pricing_settlements ORDER BY id"),
            (Rows{"1|250", "2|100", "3|0", "4|0", "5|123"}));
  // The old name is compared with its case, so 'Rectangle' is not renamed.
  run(*db, fixes::RENAME_TABLE_SHAPE);
  EXPECT_EQ(rows_of(*db, "SELECT shape FROM cafeteria_tables ORDER BY id"), (Rows{"rectangle_h", "round", "Rectangle"}));
  // A card that has a staff_id now is marked as having had one; a card without stays at 0.
  run(*db, fixes::MARK_EVER_STAFF_CARDS);
  EXPECT_EQ(rows_of(*db, "SELECT ever_staff FROM member_cards ORDER BY id"), (Rows{"1", "0"}));
}

// First means the lowest rowid, the order of insertion here, not the smallest id: 'z' was inserted
// before 'a' and keeps the 7. 'a', 'd' and 'e' lose their number, which makes the three changes.
TEST(DataFixes, DuplicateLegacyIdsStayOnlyOnTheFirstRow) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE members (id TEXT PRIMARY KEY, legacy_id INTEGER);
    INSERT INTO members VALUES ('z', 7), ('a', 7), ('b', 8), ('c', NULL), ('d', 7), ('e', 8);)");
  EXPECT_EQ(run(*db, fixes::CLEAR_DUPLICATE_MEMBER_LEGACY_IDS), 3);
  EXPECT_EQ(rows_of(*db, "SELECT id, legacy_id FROM members ORDER BY rowid"),
            (Rows{"z|7", "a|<null>", "b|8", "c|<null>", "d|<null>", "e|<null>"}));
  // The index can be created only once the duplicates are gone. Several NULLs do not clash in a
  // unique index, so the cleared rows can stay as they are.
  must(*db, "CREATE UNIQUE INDEX idx_members_legacy_id ON members(legacy_id)");
}

// The type decides first, then which table has the session id. If both have it, the session that
// ended within 600 seconds of the ledger row wins, provided the other did not. Ends after the row
// count too: in row 7 the ends lie 50 seconds before and 50 seconds after it, so neither wins.
TEST(DataFixes, SessionKindsOfOlderLedgerRows) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE sessions (id INTEGER PRIMARY KEY, end_time INTEGER);
    CREATE TABLE console_sessions (id INTEGER PRIMARY KEY, end_time INTEGER);
    CREATE TABLE transactions (id INTEGER PRIMARY KEY, transaction_type TEXT, session_id INTEGER,
                               timestamp INTEGER, session_kind TEXT);
    INSERT INTO sessions VALUES (1, 1000), (2, 5000), (3, 5000), (4, NULL), (6, 5000);
    INSERT INTO console_sessions VALUES (2, 9000), (3, 5100), (4, NULL), (5, 100), (6, 9000);
    INSERT INTO transactions VALUES
      (1, 'sessions', 5, 0, NULL),         -- by type, even though only a console session has id 5
      (2, 'consoles', 1, 0, NULL),
      (3, 'sale', 1, 0, NULL),             -- only a PC session has id 1
      (4, 'sale', 5, 0, NULL),             -- only a console session has id 5
      (5, 'sale', 2, 5300, NULL),          -- both: the PC session ended 300 s before
      (6, 'sale', 2, 9400, NULL),          -- both: the console session ended 400 s before
      (7, 'sale', 3, 5050, NULL),          -- both ended within 600 s: undecided
      (8, 'sale', 4, 100, NULL),           -- both NULL ends count as 0: undecided
      (9, 'sale', 6, 7000, NULL),          -- neither within 600 s: undecided
      (10, 'sale', NULL, 0, NULL),         -- no session
      (11, 'sale', 9, 0, NULL);            -- no such session anywhere: pc)");
  run(*db, fixes::CLASSIFY_SESSION_KINDS);
  // Undecided rows keep NULL rather than a guess. Row 9 is one of them, as its two ends both lie
  // 2000 seconds away, while row 11, whose session is in neither table, falls back to pc.
  EXPECT_EQ(rows_of(*db, "SELECT id, session_kind FROM transactions ORDER BY id"),
            (Rows{"1|pc", "2|console", "3|pc", "4|console", "5|pc", "6|console", "7|<null>", "8|<null>",
                  "9|<null>", "10|<null>", "11|pc"}));
}

// The id is the part of the note after 'walkin_conversion:', and a row gets it only if a row of
// the other type has the same note. A sessions row must also be a refund, so row 4 stays NULL. Row
// 5 still gets its id, because the refund flag of its partner is not asked for.
TEST(DataFixes, WalkinConversionPairsGetTheirId) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE transactions (id INTEGER PRIMARY KEY, transaction_type TEXT, is_refund INTEGER, note TEXT,
                               walkin_conversion_id TEXT);
    INSERT INTO transactions VALUES
      (1, 'sessions', 1, 'walkin_conversion:abc', NULL),
      (2, 'member_wallet_topup', 0, 'walkin_conversion:abc', NULL),
      (3, 'sessions', 1, 'walkin_conversion:lonely', NULL),      -- no partner row
      (4, 'sessions', 0, 'walkin_conversion:xyz', NULL),         -- not a refund
      (5, 'member_wallet_topup', 0, 'walkin_conversion:xyz', NULL),
      (6, 'sessions', 1, 'walkin_conversion:', NULL),            -- empty id
      (7, 'member_wallet_topup', 0, 'walkin_conversion:', NULL),
      (8, 'sessions', 1, 'walkinXconversion:abc', NULL),         -- "_" is no wildcard here
      (9, 'member_wallet_topup', 0, 'walkinXconversion:abc', NULL);)");
  run(*db, fixes::FILL_WALKIN_CONVERSION_IDS);
  EXPECT_EQ(rows_of(*db, "SELECT id, walkin_conversion_id FROM transactions ORDER BY id"),
            (Rows{"1|abc", "2|abc", "3|<null>", "4|<null>", "5|xyz", "6|<null>", "7|<null>", "8|<null>",
                  "9|<null>"}));
}

TEST(DataFixes, StockAlreadyDeductedByOlderOrderLines) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE order_items (id INTEGER PRIMARY KEY, order_id INTEGER, product_id INTEGER, qty REAL,
                              stock_deducted_qty REAL NOT NULL DEFAULT 0);
    CREATE TABLE product_stock_log (id INTEGER PRIMARY KEY, order_id INTEGER, product_id INTEGER, reason TEXT);
    INSERT INTO order_items VALUES (1, 10, 100, 2.5, 0), (2, 10, 101, 1, 0), (3, 11, 100, 3, 0), (4, 12, NULL, 1, 0);
    INSERT INTO product_stock_log (order_id, product_id, reason) VALUES (10, 100, 'sale'), (10, 101, 'adjust'),
                                                                        (12, NULL, 'sale');)");
  run(*db, fixes::FILL_STOCK_DEDUCTED_QTY);
  EXPECT_EQ(rows_of(*db, "SELECT id, stock_deducted_qty FROM order_items ORDER BY id"),
            (Rows{"1|2.5", "2|0.0", "3|0.0", "4|0.0"}));
}

// The last part of the path is compared as a whole and without regard to case, after either kind
// of separator. So EXPLORER.EXE matches, but notexplorer.exe does not, nor does Finder.exe, as
// only the bare Finder is known. Rows 5 and 6 match by app_name alone, whatever their path holds.
TEST(DataFixes, OwnExecutablesAreIgnoredInAppStatistics) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE apps (id TEXT PRIMARY KEY, app_name TEXT NOT NULL, app_exec TEXT NOT NULL,
                       "ignore" INTEGER NOT NULL DEFAULT 0);
    INSERT INTO apps (id, app_name, app_exec) VALUES
      ('1', 'x', 'C:\Program Files\VeradAzud\VeradAzud-Client.exe'),
      ('2', 'x', 'C:/tools/veradazud-watchdog.exe'),
      ('3', 'x', 'C:\Windows\EXPLORER.EXE'),
      ('4', 'x', '/System/Library/CoreServices/Finder'),
      ('5', 'Windows Explorer', 'somewhere'),
      ('6', 'VeradAzud Client', ''),
      ('7', 'Game', 'C:\Games\game.exe'),
      ('8', 'x', 'notexplorer.exe'),
      ('9', 'x', 'C:\Finder.exe');)");
  run(*db, fixes::IGNORE_OWN_EXECUTABLES);
  EXPECT_EQ(rows_of(*db, "SELECT id, \"ignore\" FROM apps ORDER BY id"),
            (Rows{"1|1", "2|1", "3|1", "4|1", "5|1", "6|1", "7|0", "8|0", "9|0"}));
  // Rows already ignored are not written again, so a repeated run changes nothing.
  EXPECT_EQ(run(*db, fixes::IGNORE_OWN_EXECUTABLES), 0);
}

TEST(DataFixes, ExeCandidatesAreCountedAsSessions) {
  auto db = vz_test::memory_db();
  must(*db, R"(
    CREATE TABLE client_menu_exe_candidates (app_id TEXT, exe_path TEXT, last_session_id TEXT,
                                             PRIMARY KEY (app_id, exe_path));
    CREATE TABLE client_menu_exe_sessions (app_id TEXT, exe_path TEXT, session_id TEXT,
                                           PRIMARY KEY (app_id, exe_path, session_id));
    INSERT INTO client_menu_exe_candidates VALUES ('a', 'x.exe', 's1'), ('a', 'y.exe', ''), ('b', 'z.exe', NULL);
    INSERT INTO client_menu_exe_sessions VALUES ('c', 'q.exe', 's0');)");
  // Only the candidate with a session id is copied; '' and NULL both mean there is no session to
  // count. The second run finds the same app, path and session already present and adds nothing.
  EXPECT_EQ(run(*db, fixes::COPY_EXE_CANDIDATE_SESSIONS), 1);
  EXPECT_EQ(run(*db, fixes::COPY_EXE_CANDIDATE_SESSIONS), 0);
  EXPECT_EQ(rows_of(*db, "SELECT app_id, exe_path, session_id FROM client_menu_exe_sessions ORDER BY 1"),
            (Rows{"a|x.exe|s1", "c|q.exe|s0"}));
}

// The ledger-amount and member-gender fixes scan whole tables: they run once
// per file. A second start leaves a row they would fix alone; a file without
// their markers (one that never had them) is fixed at its next start.
TEST(DataFixes, LedgerAndGenderFixesRunOncePerFile) {
  auto db = vz_test::memory_db();
  // The first run writes both markers although the tables are still empty. The rows that need a
  // fix are inserted only afterwards.
  ASSERT_TRUE(schema::create_tables(*db));
  must(*db,
       "INSERT INTO transactions (timestamp, transaction_type, base_amount, vat_amount, gross_amount, net_amount, "
       "amount, payment_method, currency) VALUES (1, 'sessions', 500, 0, 500, 500, 0, 'cash', 'EUR');"
       "INSERT INTO members (id, username, display_name, gender) VALUES ('m', 'm', 'M', ' MALE ');");
  // Both values are joined into one string, so each check also shows that the fix whose turn it is
  // not has left its column alone.
  auto const rows = [&] {
    return rows_of(*db, "SELECT (SELECT amount FROM transactions) || '|' || "
                        "(SELECT gender FROM members WHERE id = 'm')");
  };
  ASSERT_TRUE(schema::create_tables(*db));
  EXPECT_EQ(rows(), (Rows{"0| MALE "}));
  struct Case {
    std::string_view marker;
    Rows after;
  };
  // The cases build on each other and must keep this order: the amount is already 500 when the
  // gender marker is removed, so the second expectation contains both fixes.
  for (auto const& c : {Case{fixes::MARKER_LEDGER_AMOUNTS, Rows{"500| MALE "}},
                        Case{fixes::MARKER_MEMBER_GENDER, Rows{"500|male"}}}) {
    SCOPED_TRACE(std::string(c.marker));
    // The marker must be there before it is deleted; otherwise a wrong key would make the DELETE
    // do nothing without being noticed.
    EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM app_settings WHERE key = '" + std::string(c.marker) + "'"), 1);
    must(*db, "DELETE FROM app_settings WHERE key = '" + std::string(c.marker) + "'");
    ASSERT_TRUE(schema::create_tables(*db));
    EXPECT_EQ(rows(), c.after);
    // The repeated fix has to write its marker again, or it would scan the whole table at each
    // later start.
    EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM app_settings WHERE key = '" + std::string(c.marker) + "'"), 1);
  }
}
