/*
 * Executes the schema's table and index scripts directly on an in-memory SQLite database and
 * checks what they leave behind. The fixture turns foreign keys on, then runs the main batches,
 * the late batches and the indexes over upgraded columns, in that order. One group of tests reads
 * the resulting catalogue through `texts` and `schema_rows`: repeatability, table names, stored
 * definitions, foreign keys and money column types. The other group hands lists of cases to
 * `run_cases`, which plays each case inside a transaction that it rolls back, so the cases share
 * the same starting rows and never see one another's changes.
 */
#include "schema/tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/db_conn.hpp"

namespace tables = veradazud_db::schema::tables;
using veradazud_db::Connection;
using veradazud_db::DbConn;

namespace {

// One script together with the label used for it in failure messages. Both members only refer to
// text held elsewhere, so an entry must be built from literals or constants that outlive the
// lists.
struct Named {
  // More than a label for the late batches: the table name is derived from it, so it has to follow
  // the constant's spelling, prefix included.
  char const* name;
  // May hold several statements, which is why it is run with `execute_batch` and not as one
  // prepared statement.
  std::string_view sql;
};

// The batches in the order the schema run uses them: the main script first,
// then the tables created after it.
std::vector<Named> const MAIN_BATCHES = {
    {"MAIN_MEMBERS", tables::MAIN_MEMBERS},
    {"MAIN_STAFF_LEDGER", tables::MAIN_STAFF_LEDGER},
    {"MAIN_STATIONS_SESSIONS", tables::MAIN_STATIONS_SESSIONS},
    {"MAIN_PRODUCTS_ORDERS", tables::MAIN_PRODUCTS_ORDERS},
    {"MAIN_CLIENT_MENU_MONITORING", tables::MAIN_CLIENT_MENU_MONITORING},
    {"MAIN_LICENCES_LAYERS", tables::MAIN_LICENCES_LAYERS},
    {"MAIN_CAFETERIA_SUBSCRIPTIONS", tables::MAIN_CAFETERIA_SUBSCRIPTIONS},
    {"MAIN_INTEGRATIONS", tables::MAIN_INTEGRATIONS},
};

// Each name here must be "LATE_" plus the upper-case name of a table that its script creates,
// because a test below derives the table from the label. A script that is not listed is not run by
// `run_all`, so its table would be absent from the checks on foreign keys and money columns as
// well. A new entry has to come after the entries whose tables its own statements need.
std::vector<Named> const LATE_BATCHES = {
    {"LATE_SEAT_SESSION_BOUNDARIES", tables::LATE_SEAT_SESSION_BOUNDARIES},
    {"LATE_PRINT_JOBS", tables::LATE_PRINT_JOBS},
    {"LATE_VIRTUAL_PRINT_JOBS", tables::LATE_VIRTUAL_PRINT_JOBS},
    {"LATE_USB_TRANSFERS", tables::LATE_USB_TRANSFERS},
    {"LATE_AI_CHAT_USAGE", tables::LATE_AI_CHAT_USAGE},
    {"LATE_COMMUNICATION_CONVERSATIONS", tables::LATE_COMMUNICATION_CONVERSATIONS},
    {"LATE_COMMUNICATION_PARTICIPANTS", tables::LATE_COMMUNICATION_PARTICIPANTS},
    {"LATE_COMMUNICATION_MESSAGES", tables::LATE_COMMUNICATION_MESSAGES},
    {"LATE_COMMUNICATION_VOICE_PRESETS", tables::LATE_COMMUNICATION_VOICE_PRESETS},
    {"LATE_SESSION_QUEUE", tables::LATE_SESSION_QUEUE},
    {"LATE_SAVED_REPORTS", tables::LATE_SAVED_REPORTS},
    {"LATE_INVENTORY_PAYMENTS", tables::LATE_INVENTORY_PAYMENTS},
    {"LATE_CLOUD_SETTLEMENT_RECONCILIATION", tables::LATE_CLOUD_SETTLEMENT_RECONCILIATION},
    {"LATE_BLOCKED_APP_ATTEMPTS", tables::LATE_BLOCKED_APP_ATTEMPTS},
    {"LATE_WEB_FILTER_BLOCKS", tables::LATE_WEB_FILTER_BLOCKS},
    {"LATE_PENDING_MONETARY_WRITES", tables::LATE_PENDING_MONETARY_WRITES},
    {"LATE_WELCOME_MESSAGE_ACKS", tables::LATE_WELCOME_MESSAGE_ACKS},
    {"LATE_WALKIN_SIGNUP_MARKS", tables::LATE_WALKIN_SIGNUP_MARKS},
    {"LATE_WALKIN_CARD_SHOWN", tables::LATE_WALKIN_CARD_SHOWN},
};

// Lowers a copy and leaves the input alone. It serves two purposes: turning a batch label into a
// table name, and preparing a definition for a search with lower-case markers. In the default C
// locale only A to Z change, so other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Runs the scripts in dependency order and stops at the first one that fails, naming it in the
// message. It returns void because the ASSERT macros need that. They leave only this function: a
// caller carries on after a failure here, although the test is already marked as failed.
void run_all(Connection& c) {
  ASSERT_TRUE(c.execute_batch("PRAGMA foreign_keys = ON;"));
  for (auto const& b : MAIN_BATCHES) {
    auto r = c.execute_batch(b.sql);
    ASSERT_TRUE(r) << b.name << ": " << r.error().message;
  }
  // The late scripts follow the main ones, as in the schema run, so they may rely on tables from
  // the main batches but not the other way round.
  for (auto const& b : LATE_BATCHES) {
    auto r = c.execute_batch(b.sql);
    ASSERT_TRUE(r) << b.name << ": " << r.error().message;
  }
  // This comes last because CREATE INDEX fails when its table or one of its columns does not exist
  // yet. It is a single script outside both lists, so it carries its own label in the message.
  auto r = c.execute_batch(tables::UPGRADED_COLUMN_INDEXES);
  ASSERT_TRUE(r) << "UPGRADED_COLUMN_INDEXES: " << r.error().message;
}

// Takes a snapshot of the catalogue as one string per object, for comparing two moments in a
// database's life. The fixed order makes two snapshots comparable with ==. Root pages are not part
// of a row, so an object dropped and created again with the same text looks unchanged here.
std::vector<std::string> schema_rows(Connection& c) {
  std::vector<std::string> rows;
  // The indexes SQLite makes by itself for UNIQUE and PRIMARY KEY have a NULL sql column. Joining
  // NULL with || gives NULL for the whole row, so COALESCE is what keeps the type and name of such
  // an index in the snapshot.
  auto st = c.prepare("SELECT type || '|' || name || '|' || tbl_name || '|' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  EXPECT_TRUE(st);
  while (true) {
    auto r = st->step();
    EXPECT_TRUE(r);
    // Two different endings share this exit: a step that failed, which the line above has already
    // recorded, and a step that found no further row.
    if (!r || !*r) break;
    rows.push_back(st->text(0));
  }
  return rows;
}

// Runs a query and returns one string per row, with the columns joined by '|' and SQL NULL written
// as NULL. A row holding 'orders' and NULL becomes "orders|NULL". The text value 'NULL' looks the
// same as a real NULL, and a '|' inside a value looks like a separator, so callers should query
// plain names and types.
std::vector<std::string> texts(Connection& c, std::string_view sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  // A statement that cannot be prepared gives an empty list, the same as a query without rows. A
  // caller that expects no rows would be satisfied by that, so it is the EXPECT above that makes
  // the test fail in this case.
  if (!st) return out;
  while (true) {
    auto r = st->step();
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    if (!r || !*r) break;
    std::string row;
    // The separator goes in front of each column except the first, so a single-column query yields
    // the bare value and its results can be used directly as names.
    for (int i = 0; i < st->column_count(); ++i) row += (i ? "|" : "") + (st->is_null(i) ? std::string("NULL") : st->text(i));
    out.push_back(row);
  }
  return out;
}

// Gives each test its own freshly built database, since GoogleTest creates a new fixture object
// per test. Changes made by one test cannot reach another.
class SchemaTables : public ::testing::Test {
 protected:
  // A fatal failure here, including one raised inside `run_all`, makes GoogleTest skip the test
  // body, so the tests can count on a complete schema.
  void SetUp() override {
    auto db = DbConn::open_in_memory();
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
    auto g = db_->get_conn();
    run_all(*g);
  }
  // An in-memory database disappears when its connection closes. Holding the handle in the fixture
  // keeps the schema alive from SetUp until the end of the test.
  std::shared_ptr<DbConn> db_;
};

}  // namespace

// Guards the rule that the scripts can be run at every start: a statement that fails when its
// object already exists stops the second `run_all`, and one that alters the catalogue shows up in
// the comparison. The check for a non-empty snapshot prevents two empty lists from passing as
// equal.
TEST_F(SchemaTables, SecondRunChangesNothing) {
  auto g = db_->get_conn();
  auto const before = schema_rows(*g);
  ASSERT_FALSE(before.empty());
  run_all(*g);
  EXPECT_EQ(schema_rows(*g), before);
}

// Ties three things together for each late batch: the label, the table in the catalogue and the
// opening words of the script. The catalogue alone would not show which batch made a table, so the
// script's own text is searched too.
TEST_F(SchemaTables, EachLateBatchCreatesTheTableItIsNamedAfter) {
  auto g = db_->get_conn();
  for (auto const& b : LATE_BATCHES) {
    // Five is the length of "LATE_": "LATE_PRINT_JOBS" becomes "PRINT_JOBS" and then "print_jobs".
    // A label with another prefix would be cut in the wrong place and the lookup would find
    // nothing.
    std::string const table = lower(std::string_view(b.name).substr(5));
    auto const created = texts(*g, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = '" + table + "'");
    EXPECT_EQ(created.size(), 1u) << b.name;
    // The search is exact in letter case and spacing, including one space before the bracket. A
    // script that writes the same statement in another layout would create its table and still
    // fail here.
    EXPECT_NE(b.sql.find("CREATE TABLE IF NOT EXISTS " + table + " ("), std::string_view::npos) << b.name;
  }
}

// The rebuild guard compares the stored definition with marker literals; the
// current texts must be exactly what SQLite stores for the tables the batches
// create, or every start would rebuild them again.
TEST_F(SchemaTables, CurrentDefinitionsMatchTheStoredTablesAndCarryTheRebuildMarkers) {
  // Links a table to the definition a rebuild would use and to the markers expected inside that
  // definition.
  struct Current {
    char const* table;
    std::string_view sql;
    // To be written in lower case, because they are searched for in a lowered copy of the
    // definition. 'RegistryMachine' in a CHECK list is therefore looked up as 'registrymachine'.
    // The single quotes belong to the marker and restrict the match to a quoted SQL value.
    std::vector<char const*> markers;
  };
  std::vector<Current> const cases = {
      {"processed_cloud_commands", tables::CURRENT_PROCESSED_CLOUD_COMMANDS, {"'indeterminate'"}},
      {"profile_layer_save_folders", tables::CURRENT_PROFILE_LAYER_SAVE_FOLDERS, {"'registrymachine'"}},
      {"cloud_settlement_reconciliation", tables::CURRENT_CLOUD_SETTLEMENT_RECONCILIATION,
       {"'indeterminate'", "'manual_review'"}},
      {"console_power_links", tables::CURRENT_CONSOLE_POWER_LINKS, {"role text"}},
  };
  auto g = db_->get_conn();
  for (auto const& c : cases) {
    // The result has two layers: the outer one tells whether the query ran, the inner one whether
    // it produced a text. Both are checked before the double dereference below.
    auto const stored = g->query_text("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", c.table);
    ASSERT_TRUE(stored && *stored) << c.table;
    // SQLite stores the statement from the table name onwards as it was written, behind a
    // normalised "CREATE TABLE " without IF NOT EXISTS. Even a changed space or comment inside the
    // brackets of either text breaks this equality, so the batch and the current definition must
    // be edited together.
    EXPECT_EQ(**stored, c.sql) << c.table;
    // A marker that does not occur in the current definition could not tell a rebuilt table from
    // an outdated one, so all markers listed for the table have to be present.
    for (auto const* m : c.markers) EXPECT_NE(lower(c.sql).find(m), std::string::npos) << c.table << " lacks " << m;
  }
  // The current text builds the table on its own, as a rebuild runs it.
  auto db = *DbConn::open_in_memory();
  // A second, empty database is needed because the definitions have no IF NOT EXISTS and would
  // collide with the tables the fixture has already made.
  auto g2 = db->get_conn();
  // The tables are created here without the rest of the schema. That works even for a definition
  // with a foreign key, since SQLite does not look for the parent table when it creates the child.
  for (auto const& c : cases) EXPECT_TRUE(g2->execute(c.sql)) << c.table;
}

// SQLite accepts a CREATE TABLE whose foreign key points at nothing and complains only once rows
// are written. This test brings such a mistake forward: first it compares the parent names with
// the existing tables, then it lets SQLite check the parent keys.
TEST_F(SchemaTables, EveryForeignKeyNamesAnExistingTableAndAUniqueParentKey) {
  auto g = db_->get_conn();
  std::set<std::string> names;
  for (auto const& n : texts(*g, "SELECT name FROM sqlite_master WHERE type = 'table'")) names.insert(n);
  auto const refs = texts(*g,
                          "SELECT m.name, f.\"table\" FROM sqlite_master m "
                          "JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'");
  // If the query found no references, the loop below would check nothing and still pass. This
  // makes that case a failure.
  ASSERT_FALSE(refs.empty());
  for (auto const& r : refs) {
    // Takes the part behind the first '|': "order_items|orders" gives "orders". The lookup in the
    // set is sensitive to case, so a reference has to spell its parent exactly as the CREATE TABLE
    // does, although SQLite itself would accept another case.
    auto const parent = r.substr(r.find('|') + 1);
    EXPECT_TRUE(names.count(parent)) << r;
  }
  // foreign_key_check fails with "foreign key mismatch" when a parent column
  // is neither a primary key nor unique.
  EXPECT_TRUE(texts(*g, "PRAGMA foreign_key_check").empty());
}

// Amounts in minor units are whole numbers, so a column whose name ends in _minor has to be
// declared INTEGER. The columns are found by that suffix, which covers new tables without a change
// here but leaves out money columns named otherwise, such as `gross_amount`.
TEST_F(SchemaTables, EveryMinorUnitMoneyColumnIsInteger) {
  auto g = db_->get_conn();
  // In LIKE an underscore matches any character, so it is escaped to stand for itself:
  // `amount_minor` matches, while a name like `aminor` does not. The doubled backslashes are for
  // C++; SQLite receives a single one.
  auto const cols = texts(*g,
                          "SELECT m.name || '.' || p.name, p.type FROM sqlite_master m "
                          "JOIN pragma_table_info(m.name) p "
                          "WHERE m.type = 'table' AND p.name LIKE '%\\_minor' ESCAPE '\\'");
  ASSERT_FALSE(cols.empty());
  // `p.type` is the declared type as written in the CREATE TABLE, so INT or a lower-case integer
  // fails too, even though SQLite gives them the same affinity.
  for (auto const& c : cols) EXPECT_EQ(c.substr(c.find('|') + 1), "INTEGER") << c;
}

// ---- Constraints that guard money and integrity ------------------------------

namespace {

// Rows most cases build on: one staff account, one member, one console.
constexpr char const* BASE = R"sql(
INSERT INTO cashiers (id, username, password, role_type) VALUES ('c1', 'admin', 'x', 1);
INSERT INTO members (id, display_name, cashier_id) VALUES ('m1', 'Member One', 'c1');
INSERT INTO consoles (id, name, console_type, pricing_type, price) VALUES (1, 'PS5-1', 'ps5', 'hourly', 100);
)sql";

// One statement tried against prepared rows. Whether `refused_with` is null decides which kind of
// case it is: a text means the statement must fail with it, null means it must succeed and `check`
// is then evaluated. The unused one of the two is passed as nullptr.
struct Case {
  char const* name;
  // Runs after the BASE rows, so it can refer to 'c1', 'm1' and console 1 and must not insert them
  // again. An empty string means the BASE rows are enough.
  char const* setup;
  // Kept apart from `setup` so that an error in the preparation is not mistaken for the refusal
  // under test. It may contain several statements.
  char const* stmt;
  // Refused statements: a piece of the error text (the kind of constraint).
  char const* refused_with;
  // Accepted statements: a query whose single value must be 1 afterwards.
  char const* check;
};

// Plays each case as BEGIN, BASE, setup, statement, verdict, ROLLBACK. Because of the rollback,
// cases can reuse ids such as 'm2' or 'l1' and may stand in any order. A mismatch is recorded
// without stopping the loop, so one run reports all cases that fail; only a failing BEGIN or
// ROLLBACK ends it early, since later cases would then start from unknown rows.
void run_cases(DbConn& db, std::vector<Case> const& cases) {
  auto g = db.get_conn();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(g->execute_batch("BEGIN"));
    auto const base = g->execute_batch(BASE);
    // The setup runs only if the base rows went in. Otherwise the failed result is carried on, so
    // the single check below reports whichever of the two went wrong first.
    auto const setup = base ? g->execute_batch(c.setup) : base;
    EXPECT_TRUE(setup) << setup.error().message;
    if (setup) {
      // The verdict is taken from this call alone, before any commit. A foreign key declared as
      // deferred would be checked only at COMMIT, which never comes here, so a case that expects a
      // refused delete passes only with an immediate constraint.
      auto const r = g->execute_batch(c.stmt);
      if (c.refused_with) {
        EXPECT_FALSE(r) << "accepted: " << c.stmt;
        if (!r) {
          // Looks for a part of the message because SQLite appends the columns or the condition
          // concerned. Being refused is not enough: a typo in the statement also gives an error,
          // but with a different text.
          EXPECT_NE(r.error().message.find(c.refused_with), std::string::npos) << r.error().message;
        }
      } else if (!r) {
        ADD_FAILURE() << "refused: " << r.error().message;
      } else {
        // The check query yields a truth value: 1 when the conditions hold, 0 when they do not and
        // NULL when a compared value is NULL. Only 1 passes; a query that fails, finds no row or
        // gives NULL counts as a failure.
        auto const v = g->query_int64(c.check);
        EXPECT_TRUE(v && *v == std::optional<std::int64_t>(1)) << c.check;
      }
    }
    // A refused statement normally undoes only its own changes and leaves the transaction open, so
    // there is something to roll back in both kinds of case. A constraint or trigger that ended
    // the transaction itself would make this ROLLBACK fail and stop the run.
    ASSERT_TRUE(g->execute_batch("ROLLBACK"));
  }
}

// SQLite words its messages this way and adds the constraint's name or condition after it. Since
// only this part is compared, a case cannot tell which CHECK of a table refused the row.
constexpr char const* CHECK_FAILED = "CHECK constraint failed";
// SQLite uses the same words for a duplicate primary key, so this text serves both for unique
// indexes and for tables whose key is the pair or triple under test.
constexpr char const* UNIQUE_FAILED = "UNIQUE constraint failed";
// The message names neither table nor column, so the case itself has to leave just one reference
// that can block the delete.
constexpr char const* FK_FAILED = "FOREIGN KEY constraint failed";

// A valid ledger row: (1000 - 100) + 180 = 1080 gross; 1080 + 50 - 0 - 20 - 10 = 1100 net.
#define VZ_LEDGER_COLUMNS                                                                                   \
  "INSERT INTO transactions (id, transaction_type, cashier_id, base_amount, discount_amount, vat_amount, " \
  "gross_amount, tip_amount, adjustment_amount, commission_fee, fixed_fee, net_amount, currency, "        \
  "payment_method, is_refund) VALUES "

}  // namespace

// Each statement should break one rule and satisfy the others, or the refusal proves nothing about
// the rule in the case's name. The ledger rows show how: with gross 1079 instead of 1080, net is
// lowered to 1079 + 50 - 0 - 20 - 10 = 1099, so only the gross equation is wrong. With a tip of
// -5, net becomes 1080 - 5 - 0 - 20 - 10 = 1045, so both equations hold and only the sign is at
// fault.
TEST_F(SchemaTables, RefusesRowsThatBreakTheirConstraints) {
  std::vector<Case> const cases = {
      {"single-row loyalty rules", "", "INSERT INTO loyalty_config (id) VALUES (2)", CHECK_FAILED, nullptr},
      {"single-row top-up bonus", "", "INSERT INTO member_topup_bonus_config (id) VALUES (2)", CHECK_FAILED, nullptr},
      {"single-row subscription settings", "", "INSERT INTO subscription_config (id) VALUES (2)", CHECK_FAILED,
       nullptr},
      {"single-row vault", "",
       "INSERT INTO facturapi_credentials (id, api_key_cipher, api_key_nonce) VALUES (2, x'01', x'02')",
       CHECK_FAILED, nullptr},
      {"member user names differ only in case",
       "INSERT INTO members (id, username, display_name) VALUES ('m2', 'Alice', 'A')",
       "INSERT INTO members (id, username, display_name) VALUES ('m3', 'aLICE', 'B')", UNIQUE_FAILED, nullptr},
      {"card UIDs differ only in case", "INSERT INTO member_cards (uid) VALUES ('04A1B2')",
       "INSERT INTO member_cards (uid) VALUES ('04a1b2')", UNIQUE_FAILED, nullptr},
      {"station names differ only in case",
       "INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('aa', 'PC-01', 0, 0)",
       "INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('bb', 'pc-01', 0, 0)", UNIQUE_FAILED,
       nullptr},
      {"product names differ only in case",
       "INSERT INTO products (name, category, unit, sale_price) VALUES ('Cola', 'drinks', 'pcs', 100)",
       "INSERT INTO products (name, category, unit, sale_price) VALUES ('COLA', 'drinks', 'pcs', 100)",
       UNIQUE_FAILED, nullptr},
      {"member file hash of 63 characters", "",
       "INSERT INTO member_files (id, member_id, file_name, mime_type, size_bytes, sha256, storage_name) "
       "VALUES ('f1', 'm1', 'a.pdf', 'application/pdf', 10, substr(hex(zeroblob(32)), 2), 's1')",
       CHECK_FAILED, nullptr},
      {"member file of negative size", "",
       "INSERT INTO member_files (id, member_id, file_name, mime_type, size_bytes, sha256, storage_name) "
       "VALUES ('f1', 'm1', 'a.pdf', 'application/pdf', -1, hex(zeroblob(32)), 's1')",
       CHECK_FAILED, nullptr},
      {"wallet draw of zero",
       "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
       "VALUES ('l1', 'm1', 'paid', 100, 100)",
       "INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, context_type) "
       "VALUES ('w1', 'm1', 'l1', 0, 'order')",
       CHECK_FAILED, nullptr},
      {"wallet lot below zero",
       "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
       "VALUES ('l1', 'm1', 'paid', 100, 100)",
       "UPDATE member_wallet_lots SET remaining_minor = -1 WHERE id = 'l1'", CHECK_FAILED, nullptr},
      {"wallet lot of an unknown source kind", "",
       "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
       "VALUES ('l1', 'm1', 'gift', 100, 100)",
       CHECK_FAILED, nullptr},
      {"time draw of zero",
       "INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
       "VALUES ('t1', 'm1', 'paid', 60, 60)",
       "INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, context_type) "
       "VALUES ('d1', 'm1', 't1', 0, 'session_time')",
       CHECK_FAILED, nullptr},
      {"second link for one session", "INSERT INTO member_session_links (member_id, session_id) VALUES ('m1', 's1')",
       "INSERT INTO member_session_links (member_id, session_id) VALUES ('m1', 's1')", UNIQUE_FAILED, nullptr},
      {"ledger gross that breaks the equation", "",
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1079, 50, 0, 20, 10, 1099, 'TRY', 'cash', 0)",
       CHECK_FAILED, nullptr},
      {"ledger net that breaks the equation", "",
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1080, 50, 0, 20, 10, 1101, 'TRY', 'cash', 0)",
       CHECK_FAILED, nullptr},
      {"ledger negative tip", "",
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1080, -5, 0, 20, 10, 1045, 'TRY', 'cash', 0)",
       CHECK_FAILED, nullptr},
      {"ledger refund flag outside 0 and 1", "",
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1080, 50, 0, 20, 10, 1100, 'TRY', 'cash', 2)",
       CHECK_FAILED, nullptr},
      {"login history flag outside 0 and 1", "",
       "INSERT INTO member_login_history (username, success) VALUES ('a', 2)", CHECK_FAILED, nullptr},
      {"loyalty tier flag outside 0 and 1", "",
       "INSERT INTO member_loyalty_tiers (code, name, threshold_points, active) VALUES ('gold', 'Gold', 100, 2)",
       CHECK_FAILED, nullptr},
      {"audit log entry updated", "INSERT INTO audit_log (action, prev_hash, entry_hash) VALUES ('login', 'GENESIS', 'h1')",
       "UPDATE audit_log SET action = 'logout'", "audit_log is append-only", nullptr},
      {"audit log entry deleted", "INSERT INTO audit_log (action, prev_hash, entry_hash) VALUES ('login', 'GENESIS', 'h1')",
       "DELETE FROM audit_log", "audit_log is append-only", nullptr},
      {"payment record status in lower case", "",
       "INSERT INTO payment_records (id, gross_minor, commission_minor, net_minor, currency, created_at, "
       "payout_date, status) VALUES ('p1', 100, 5, 95, 'EUR', 0, 0, 'paid')",
       CHECK_FAILED, nullptr},
      {"second open pricing stretch",
       "INSERT INTO session_pricing_segments (session_id, segment_start, pricing_slot_id, multiplier, "
       "base_price_snapshot) VALUES ('rs1', 100, 'std', 1.0, 500)",
       "INSERT INTO session_pricing_segments (session_id, segment_start, pricing_slot_id, multiplier, "
       "base_price_snapshot) VALUES ('rs1', 200, 'night', 1.5, 500)",
       UNIQUE_FAILED, nullptr},
      {"pricing stretch ending before its start", "",
       "INSERT INTO session_pricing_segments (session_id, segment_start, segment_end, pricing_slot_id, multiplier, "
       "base_price_snapshot) VALUES ('rs1', 100, 99, 'std', 1.0, 500)",
       CHECK_FAILED, nullptr},
      {"second settlement of one session and stage",
       "INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
       "charged_amount, currency) VALUES ('rs1', 'PostPaid', 'stop', 100, 100, 'TRY')",
       "INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
       "charged_amount, currency) VALUES ('rs1', 'PostPaid', 'stop', 120, 120, 'TRY')",
       UNIQUE_FAILED, nullptr},
      {"retried console session stop", "INSERT INTO console_sessions (device_id, start_time) VALUES (1, 1000)",
       "INSERT INTO console_sessions (device_id, start_time) VALUES (1, 1000)", UNIQUE_FAILED, nullptr},
      {"second power link of one role", "INSERT INTO console_power_links (console_id, host_id) VALUES (1, 'h1')",
       "INSERT INTO console_power_links (console_id, host_id) VALUES (1, 'h2')", UNIQUE_FAILED, nullptr},
      {"tier policy without a reference", "",
       "INSERT INTO profile_layer_policies (scope, scope_ref) VALUES ('tier', '')", CHECK_FAILED, nullptr},
      {"global policy with a reference", "",
       "INSERT INTO profile_layer_policies (scope, scope_ref) VALUES ('global', 'x')", CHECK_FAILED, nullptr},
      {"save folder differing only in case",
       "INSERT INTO profile_layer_save_folders (root, path) VALUES ('Documents', 'My Games/X')",
       "INSERT INTO profile_layer_save_folders (root, path) VALUES ('Documents', 'my games/x')", UNIQUE_FAILED,
       nullptr},
      {"layer open on a second station",
       "INSERT INTO profile_layer_sessions (id, owner_kind, owner_id, client_mac) VALUES ('p1', 'member', 'm1', 'aa')",
       "INSERT INTO profile_layer_sessions (id, owner_kind, owner_id, client_mac) VALUES ('p2', 'member', 'm1', 'bb')",
       UNIQUE_FAILED, nullptr},
      {"operator password without its nonce", "",
       "INSERT INTO erpnet_fp_operator (id, password_cipher) VALUES (1, x'01')", CHECK_FAILED, nullptr},
      {"sale sequence zero", "", "INSERT INTO erpnet_fp_sale_numbers (idempotency_key, sequence) VALUES ('k', 0)",
       CHECK_FAILED, nullptr},
      {"service receipt of zero", "",
       "INSERT INTO checkbox_service_receipts (source, source_id, receipt_id, amount_minor) VALUES ('float', '1', 'r', 0)",
       CHECK_FAILED, nullptr},
      {"refund of zero quantity",
       "INSERT INTO orders (id) VALUES (1);"
       "INSERT INTO order_items (id, order_id, product_name, unit_price, qty, line_total) VALUES (1, 1, 'Cola', 100, 1, 100);"
       VZ_LEDGER_COLUMNS "(1, 'refund', 'c1', 100, 0, 0, 100, 0, 0, 0, 0, 100, 'TRY', 'cash', 1)",
       "INSERT INTO order_item_refunds (refund_transaction_id, order_item_id, qty, amount_minor) VALUES (1, 1, 0, 100)",
       CHECK_FAILED, nullptr},
      {"supplier payment of zero", "",
       "INSERT INTO inventory_payments (invoice_no, amount_minor, method) VALUES ('INV-1', 0, 'cash')", CHECK_FAILED,
       nullptr},
      {"age limit outside the PEGI levels",
       "INSERT INTO client_menu_categories (id, name) VALUES ('cat', 'Games');"
       "INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES ('app', 'cat', 'Game', 'g.exe')",
       "INSERT INTO client_menu_app_age_ratings (app_id, min_age) VALUES ('app', 5)", CHECK_FAILED, nullptr},
      {"message type outside text and voice",
       "INSERT INTO communication_conversations (id, conversation_type, created_by_kind) "
       "VALUES ('cv', 'server_client', 'server')",
       "INSERT INTO communication_messages (id, conversation_id, message_type, sender_kind) "
       "VALUES ('msg', 'cv', 'video', 'server')",
       CHECK_FAILED, nullptr},
      {"voice preset of 0 ms", "",
       "INSERT INTO communication_voice_presets (id, name, duration_ms) VALUES ('v', 'Hello', 0)", CHECK_FAILED,
       nullptr},
      {"second counter for one day, site and station",
       "INSERT INTO site_visits (day, site_key, client_mac) VALUES ('2024-01-01', 'example.org', 'aa')",
       "INSERT INTO site_visits (day, site_key, client_mac) VALUES ('2024-01-01', 'example.org', 'aa')",
       UNIQUE_FAILED, nullptr},
      {"cloud settlement of zero", "",
       "INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor) VALUES ('m1', 's1', 0)",
       CHECK_FAILED, nullptr},
      {"second cloud settlement of one member and session",
       "INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor) VALUES ('m1', 's1', 10)",
       "INSERT INTO cloud_settlement_reconciliation (member_id, session_id, amount_minor) VALUES ('m1', 's1', 20)",
       UNIQUE_FAILED, nullptr},
      {"cloud command status outside its list", "",
       "INSERT INTO processed_cloud_commands (idempotency_key, command_type, status) VALUES ('k', 't', 'done')",
       CHECK_FAILED, nullptr},
      {"duplicate account name within one store",
       "INSERT INTO game_license_providers (id, provider_key, display_name) VALUES (1, 'steam', 'Steam');"
       "INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce) "
       "VALUES (1, 'acc', x'01', x'02')",
       "INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce) "
       "VALUES (1, 'acc', x'03', x'04')",
       UNIQUE_FAILED, nullptr},
      {"negative plan price", "",
       "INSERT INTO subscription_plans (id, name, price_minor) VALUES ('p', 'Gold', -1)", CHECK_FAILED, nullptr},
      {"second grant period with the same index",
       "INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, plan_name_snapshot) "
       "VALUES ('s', 'm1', 0, 100, 'Gold');"
       "INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, ends_at) "
       "VALUES ('p0', 's', 'm1', 0, 0, 100)",
       "INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, starts_at, ends_at) "
       "VALUES ('p1', 's', 'm1', 0, 0, 100)",
       UNIQUE_FAILED, nullptr},
      {"deleting a console that a session names", "INSERT INTO sessions (session_type, console_id) VALUES ('console', 1)",
       "DELETE FROM consoles WHERE id = 1", FK_FAILED, nullptr},
      {"deleting an order line that a refund covered",
       "INSERT INTO orders (id) VALUES (1);"
       "INSERT INTO order_items (id, order_id, product_name, unit_price, qty, line_total) VALUES (1, 1, 'Cola', 100, 1, 100);"
       VZ_LEDGER_COLUMNS "(1, 'refund', 'c1', 100, 0, 0, 100, 0, 0, 0, 0, 100, 'TRY', 'cash', 1);"
       "INSERT INTO order_item_refunds (refund_transaction_id, order_item_id, qty, amount_minor) VALUES (1, 1, 1, 100)",
       "DELETE FROM order_items WHERE id = 1", FK_FAILED, nullptr},
      {"deleting a staff member who entered a licence",
       "INSERT INTO licenses (name, description, type, provider, expires_at, license, cashier_id) "
       "VALUES ('Office', '', 'software', 'vendor', 0, 'KEY', 'c1')",
       "DELETE FROM cashiers WHERE id = 'c1'", FK_FAILED, nullptr},
      {"second hidden-view row of one role",
       "INSERT INTO cashier_roles (id, name) VALUES (1, 'Cashier');"
       "INSERT INTO role_view_hidden (role_id, view_key) VALUES (1, 'reports')",
       "INSERT INTO role_view_hidden (role_id, view_key) VALUES (1, 'reports')", UNIQUE_FAILED, nullptr},
  };
  // All entries in this list give an error text, so `check` is null throughout and is never run.
  // Duplicates are built by putting the first row in `setup` and the second in the statement; were
  // both in the setup, the case would fail there instead. In the file hash case,
  // `hex(zeroblob(32))` gives 64 characters and `substr` from position 2 leaves 63, one short.
  run_cases(*db_, cases);
}

// The counterpart of the refusals: valid rows go in, and deletes and updates have the intended
// effect on other tables. The checks count the BASE rows too: two members without a user name plus
// 'm1' make 3. After a delete they separate rows that must be gone (counts adding up to 0) from
// rows that must remain with a cleared reference (IS NULL) and from values that must survive, such
// as the ledger's `cashier_id`, still 'c1' after that cashier is deleted.
TEST_F(SchemaTables, AcceptsValidRowsCascadesDeletesAndKeepsUpdatedAtCurrent) {
  std::vector<Case> const cases = {
      {"loyalty rules take their defaults", "", "INSERT INTO loyalty_config (id) VALUES (1)", nullptr,
       "SELECT minor_per_point = 100 AND earn_on_spend = 1 AND earn_on_topup = 1 AND earn_on_package = 1 "
       "AND discount_scope = 'session' FROM loyalty_config"},
      {"top-up bonus is off by default", "", "INSERT INTO member_topup_bonus_config (id) VALUES (1)", nullptr,
       "SELECT enabled = 0 AND percent_bps = 1000 AND min_amount_minor = 0 AND payment_methods_json = '[]' "
       "FROM member_topup_bonus_config"},
      {"subscription settings take their defaults", "", "INSERT INTO subscription_config (id) VALUES (1)", nullptr,
       "SELECT reminder_days_before = '7,1' AND channel_email = 1 AND channel_client = 1 AND channel_sms = 0 "
       "AND auto_renew = 0 AND grace_days = 0 FROM subscription_config"},
      {"members without a user name", "",
       "INSERT INTO members (id, display_name) VALUES ('m2', 'A'); INSERT INTO members (id, display_name) VALUES ('m3', 'B')",
       nullptr, "SELECT COUNT(*) = 3 FROM members"},
      {"ledger row that satisfies both equations", "",
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1080, 50, 0, 20, 10, 1100, 'TRY', 'cash', 0)",
       nullptr, "SELECT COUNT(*) = 1 FROM transactions"},
      {"payment record status 'Paid'", "",
       "INSERT INTO payment_records (id, gross_minor, commission_minor, net_minor, currency, created_at, "
       "payout_date, status) VALUES ('p1', 100, 5, 95, 'EUR', 0, 0, 'Paid')",
       nullptr, "SELECT status = 'Paid' FROM payment_records"},
      {"a console and its display",
       "INSERT INTO console_power_links (console_id, host_id) VALUES (1, 'h1')",
       "INSERT INTO console_power_links (console_id, role, host_id) VALUES (1, 'display', 'tv')", nullptr,
       "SELECT COUNT(*) = 2 FROM console_power_links WHERE console_id = 1"},
      {"audit log accepts inserts", "", "INSERT INTO audit_log (action, prev_hash, entry_hash) VALUES ('login', 'GENESIS', 'h1')",
       nullptr, "SELECT COUNT(*) = 1 FROM audit_log"},
      {"deleting a member removes its balances and clears its logins and cards",
       "INSERT INTO member_files (id, member_id, file_name, mime_type, size_bytes, sha256, storage_name) "
       "VALUES ('f1', 'm1', 'a.pdf', 'application/pdf', 1, hex(zeroblob(32)), 's1');"
       "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
       "VALUES ('l1', 'm1', 'paid', 100, 90);"
       "INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, context_type) "
       "VALUES ('w1', 'm1', 'l1', 10, 'order');"
       "INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
       "VALUES ('t1', 'm1', 'paid', 60, 60);"
       "INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor) VALUES ('d1', 'm1', 'debit', 50);"
       "INSERT INTO member_balance_log (member_id, amount, balance_after, event_type) VALUES ('m1', 5, 5, 'load');"
       "INSERT INTO member_session_links (member_id, session_id) VALUES ('m1', 's1');"
       "INSERT INTO member_logins (member_id) VALUES ('m1');"
       "INSERT INTO member_cards (uid, member_id, status) VALUES ('AB', 'm1', 'assigned');"
       "INSERT INTO member_packages (member_id, total_minutes, remaining_minutes, price) VALUES ('m1', 60, 60, 100)",
       "DELETE FROM members WHERE id = 'm1'", nullptr,
       "SELECT (SELECT COUNT(*) FROM member_files) + (SELECT COUNT(*) FROM member_wallet_lots) "
       "+ (SELECT COUNT(*) FROM member_wallet_consumptions) + (SELECT COUNT(*) FROM member_time_lots) "
       "+ (SELECT COUNT(*) FROM member_debt_ledger) + (SELECT COUNT(*) FROM member_balance_log) "
       "+ (SELECT COUNT(*) FROM member_session_links) = 0 "
       "AND (SELECT COUNT(*) FROM member_logins WHERE member_id IS NULL) = 1 "
       "AND (SELECT COUNT(*) FROM member_cards WHERE member_id IS NULL) = 1 "
       "AND (SELECT COUNT(*) FROM member_packages WHERE member_id IS NULL) = 1"},
      {"deleting a cashier removes its till shifts and clears declared references only",
       "INSERT INTO cash_register_sessions (cashier_id) VALUES ('c1');"
       VZ_LEDGER_COLUMNS "(1, 'sessions', 'c1', 1000, 100, 180, 1080, 50, 0, 20, 10, 1100, 'TRY', 'cash', 0)",
       "DELETE FROM cashiers WHERE id = 'c1'", nullptr,
       "SELECT (SELECT COUNT(*) FROM cash_register_sessions) = 0 "
       "AND (SELECT cashier_id IS NULL FROM members WHERE id = 'm1') "
       "AND (SELECT cashier_id = 'c1' FROM transactions WHERE id = 1)"},
      {"deleting a campaign removes its packages and keeps the purchases",
       "INSERT INTO campaigns (id, name, description) VALUES (1, 'Spring', '');"
       "INSERT INTO packages (id, campaign_id, name, description, base_type, bonus_type, base_qty, bonus_qty, pay_price) "
       "VALUES (1, 1, '10h', '', 'minutes', 'none', 600, 0, 1000);"
       "INSERT INTO member_campaign_purchases (id, member_id, campaign_id, package_id, snapshot_json) "
       "VALUES ('pu', 'm1', 1, 1, '{}')",
       "DELETE FROM campaigns WHERE id = 1", nullptr,
       "SELECT (SELECT COUNT(*) FROM packages) = 0 AND (SELECT campaign_id IS NULL AND package_id IS NULL "
       "FROM member_campaign_purchases WHERE id = 'pu')"},
      {"deleting a ledger row clears its reversal link and takes its refund lines",
       "INSERT INTO orders (id) VALUES (1);"
       "INSERT INTO order_items (id, order_id, product_name, unit_price, qty, line_total) VALUES (1, 1, 'Cola', 100, 1, 100);"
       VZ_LEDGER_COLUMNS "(1, 'refund', 'c1', 100, 0, 0, 100, 0, 0, 0, 0, 100, 'TRY', 'cash', 1);"
       "INSERT INTO order_item_refunds (refund_transaction_id, order_item_id, qty, amount_minor) VALUES (1, 1, 1, 100);"
       VZ_LEDGER_COLUMNS "(2, 'storno', 'c1', 100, 0, 0, 100, 0, 0, 0, 0, 100, 'TRY', 'cash', 0);"
       "UPDATE transactions SET reverses_transaction_id = 1 WHERE id = 2",
       "DELETE FROM transactions WHERE id = 1", nullptr,
       "SELECT (SELECT COUNT(*) FROM order_item_refunds) = 0 "
       "AND (SELECT reverses_transaction_id IS NULL FROM transactions WHERE id = 2)"},
      {"deleting a menu category removes its entries and their side rows",
       "INSERT INTO client_menu_categories (id, name) VALUES ('cat', 'Games');"
       "INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES ('app', 'cat', 'Game', 'g.exe');"
       "INSERT INTO client_menu_app_age_ratings (app_id, min_age) VALUES ('app', 18);"
       "INSERT INTO client_menu_scan_links (app_id, folder_path) VALUES ('app', 'D:/Games');"
       "INSERT INTO client_menu_exe_candidates (app_id, exe_path) VALUES ('app', 'D:/Games/g.exe');"
       "INSERT INTO client_menu_exe_sessions (app_id, exe_path, session_id) VALUES ('app', 'D:/Games/g.exe', 's');"
       "INSERT INTO client_menu_exe_stations (app_id, exe_path, mac) VALUES ('app', 'D:/Games/g.exe', 'aa')",
       "DELETE FROM client_menu_categories WHERE id = 'cat'", nullptr,
       "SELECT (SELECT COUNT(*) FROM client_menu_apps) + (SELECT COUNT(*) FROM client_menu_app_age_ratings) "
       "+ (SELECT COUNT(*) FROM client_menu_scan_links) + (SELECT COUNT(*) FROM client_menu_exe_candidates) "
       "+ (SELECT COUNT(*) FROM client_menu_exe_sessions) + (SELECT COUNT(*) FROM client_menu_exe_stations) = 0"},
      {"deleting a game store removes its accounts, events and queue",
       "INSERT INTO game_license_providers (id, provider_key, display_name) VALUES (1, 'steam', 'Steam');"
       "INSERT INTO game_licenses (id, provider_id, username, password_ciphertext, password_nonce) "
       "VALUES (1, 1, 'acc', x'01', x'02');"
       "INSERT INTO game_license_events (license_id, event_type) VALUES (1, 'checkout');"
       "INSERT INTO game_license_reservations (license_id, member_id) VALUES (1, 'm1');"
       "INSERT INTO game_license_pending_reservations (provider_id, member_id) VALUES (1, 'm1')",
       "DELETE FROM game_license_providers WHERE id = 1", nullptr,
       "SELECT (SELECT COUNT(*) FROM game_licenses) + (SELECT COUNT(*) FROM game_license_events) "
       "+ (SELECT COUNT(*) FROM game_license_reservations) "
       "+ (SELECT COUNT(*) FROM game_license_pending_reservations) = 0"},
      {"deleting a station clears the game account it held",
       "INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('aa', 'PC-01', 0, 0);"
       "INSERT INTO game_license_providers (id, provider_key, display_name) VALUES (1, 'steam', 'Steam');"
       "INSERT INTO game_licenses (id, provider_id, username, password_ciphertext, password_nonce, assigned_client_mac) "
       "VALUES (1, 1, 'acc', x'01', x'02', 'aa')",
       "DELETE FROM clients WHERE mac = 'aa'", nullptr,
       "SELECT assigned_client_mac IS NULL FROM game_licenses WHERE id = 1"},
      {"deleting a member keeps the member-sale mark of a Wi-Fi coupon",
       "INSERT INTO tickets (id) VALUES ('tk');"
       "INSERT INTO ticket_wifi_limits (ticket_id, max_devices, member_id, member_sale) VALUES ('tk', 1, 'm1', 1)",
       "DELETE FROM members WHERE id = 'm1'", nullptr,
       "SELECT member_id IS NULL AND member_sale = 1 FROM ticket_wifi_limits WHERE ticket_id = 'tk'"},
      {"deleting a plan keeps the subscriptions bought from it",
       "INSERT INTO subscription_plans (id, name) VALUES ('p', 'Gold');"
       "INSERT INTO member_subscriptions (id, member_id, plan_id, starts_at, ends_at, plan_name_snapshot) "
       "VALUES ('s', 'm1', 'p', 0, 100, 'Gold')",
       "DELETE FROM subscription_plans WHERE id = 'p'", nullptr,
       "SELECT plan_id IS NULL AND plan_name_snapshot = 'Gold' FROM member_subscriptions WHERE id = 's'"},
      {"deleting a console removes its sessions, periods, links and power events",
       "INSERT INTO console_sessions (id, device_id) VALUES (1, 1);"
       "INSERT INTO console_alt_sessions (session_id, start_time) VALUES (1, 0);"
       "INSERT INTO console_power_links (console_id, host_id) VALUES (1, 'h1');"
       "INSERT INTO console_power_events (console_id, kind) VALUES (1, 'wake')",
       "DELETE FROM consoles WHERE id = 1", nullptr,
       "SELECT (SELECT COUNT(*) FROM console_sessions) + (SELECT COUNT(*) FROM console_alt_sessions) "
       "+ (SELECT COUNT(*) FROM console_power_links) + (SELECT COUNT(*) FROM console_power_events) = 0"},
      {"deleting a floor leaves its stations and consoles without a floor",
       "INSERT INTO floors (id, name) VALUES (1, 'Ground');"
       "INSERT INTO clients (mac, display_name, last_seen, add_time, floor_id) VALUES ('aa', 'PC-01', 0, 0, 1);"
       "UPDATE consoles SET floor_id = 1 WHERE id = 1",
       "DELETE FROM floors WHERE id = 1", nullptr,
       "SELECT (SELECT floor_id IS NULL FROM clients WHERE mac = 'aa') "
       "AND (SELECT floor_id IS NULL FROM consoles WHERE id = 1)"},
      {"a member update that leaves updated_at alone moves it to now",
       "INSERT INTO members (id, display_name, updated_at) VALUES ('m2', 'A', 5)",
       "UPDATE members SET display_name = 'B' WHERE id = 'm2'", nullptr,
       "SELECT updated_at >= strftime('%s','now') - 5 FROM members WHERE id = 'm2'"},
      {"a member update that writes updated_at keeps it",
       "INSERT INTO members (id, display_name, updated_at) VALUES ('m2', 'A', 5)",
       "UPDATE members SET display_name = 'B', updated_at = 7 WHERE id = 'm2'", nullptr,
       "SELECT updated_at = 7 FROM members WHERE id = 'm2'"},
      {"a cashier update that leaves updated_at alone moves it to now", "UPDATE cashiers SET updated_at = 5",
       "UPDATE cashiers SET fullname = 'Admin' WHERE id = 'c1'", nullptr,
       "SELECT updated_at >= strftime('%s','now') - 5 FROM cashiers WHERE id = 'c1'"},
  };
  // All entries here leave `refused_with` null, so a refused statement is reported and the check
  // is skipped. The checks read the changes before the rollback removes them. For the timestamp
  // cases the row starts with `updated_at` 5, far in the past: an update that does not write the
  // column must bring it to within five seconds of now, a margin for the clock moving on between
  // the two statements, while a written 7 must stay 7.
  run_cases(*db_, cases);
}

#undef VZ_LEDGER_COLUMNS
