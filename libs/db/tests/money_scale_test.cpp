// Changing the money scale: the factor and one-value rule, the list of money
// columns against the real schema, the dry run and the real rewrite.

#include "veradazud_db/money_scale.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "schema_test_support.hpp"
#include "veradazud_db/schema.hpp"

namespace ms = veradazud_db::money_scale;
using veradazud_db::Connection;
using vz_test::int_of;
using vz_test::must;
using vz_test::rows_of;
using vz_test::text_of;
using MR = ms::MoneyRescale;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Builds an in-memory database with the tables a new file gets. Failure throws because the gtest
// ASSERT macros only work in functions returning void.
std::unique_ptr<Connection> full_schema() {
  auto db = vz_test::memory_db();
  auto r = veradazud_db::schema::create_tables(*db);
  if (!r) throw std::runtime_error(r.error().message);
  return db;
}

// Columns whose names say "money" but which do not hold minor units of the
// cafe's currency, each with the reason.
std::map<std::string, std::string> const NOT_MINOR_UNITS = {
    {"ai_quota_cache.credit_balance", "AI question credits bought from the cloud service, a count"},
    {"game_license_providers.charge_per_account_switch", "an on/off switch"},
    {"game_license_providers.per_session_charge_amount", "REAL in major units, shown and edited only"},
    {"game_licenses.custom_charge_amount", "REAL in major units, shown and edited only"},
};

// Names holding "minor", or one of the older money words as a whole word
// between underscores (amount, tip_amount, charged_amount_override, price,
// base_price_snapshot, opening_balance, controller_charge ...).
bool looks_like_money(std::string const& column) {
  // "minor" counts anywhere in the name, while the older words below need underscores or the ends
  // of the name around them, so that "fee" does not match inside "coffee".
  if (column.find("minor") != std::string::npos) return true;
  for (std::string_view const word : {"amount", "price", "fee", "balance", "cost", "charge", "difference", "line_total"}) {
    // The search goes on after a failed hit, because a later one may stand alone. In "coffee_fee"
    // the first "fee" is at 3, after an 'f', and is rejected; the next is at 7, after '_' and at
    // the end of the name, and matches.
    for (auto at = column.find(word); at != std::string::npos; at = column.find(word, at + 1)) {
      bool const starts = at == 0 || column[at - 1] == '_';
      bool const ends = at + word.size() == column.size() || column[at + word.size()] == '_';
      if (starts && ends) return true;
    }
  }
  return false;
}

// Builds "table.column" keys. Being a set, it swallows duplicates, which a test below uses to find
// a column listed twice.
std::set<std::string> target_keys() {
  std::set<std::string> out;
  for (auto const& t : ms::rescale_targets()) out.insert(std::string(t.table) + "." + std::string(t.column));
  return out;
}

}  // namespace

// ---- the one-value rule ------------------------------------------------------

TEST(MoneyScaleRule, FactorBetweenScales) {
  struct Case {
    std::uint8_t from, to;
    MR expected;
  };
  // The factor is ten to the power of the difference in digits, multiplying when digits are added
  // and dividing when they are removed. Eighteen is the largest difference allowed, since 10^18
  // fits in a signed 64-bit integer and 10^19 does not.
  for (auto const& c : std::vector<Case>{{2, 2, MR::keep()},
                                         {2, 3, MR::multiply(10)},
                                         {0, 8, MR::multiply(100000000)},
                                         {8, 0, MR::divide(100000000)},
                                         {0, 18, MR::multiply(1000000000000000000)}}) {
    auto r = ms::scale_factor(c.from, c.to);
    ASSERT_TRUE(r) << int(c.from) << "->" << int(c.to);
    EXPECT_EQ(*r, c.expected) << int(c.from) << "->" << int(c.to);
  }
  EXPECT_EQ(ms::scale_factor(0, 19).error(), "fractionDigitsChangeTooLarge");
  // The limit holds in the reducing direction too, even at the far end of the 8-bit range.
  EXPECT_EQ(ms::scale_factor(255, 0).error(), "fractionDigitsChangeTooLarge");
  EXPECT_EQ(*ms::power_of_ten(0), 1);
}

TEST(MoneyScaleRule, ValuesAreNeverRounded) {
  struct Case {
    std::int64_t value;
    MR r;
    std::optional<std::int64_t> out;
    std::string error;
  };
  // Negative amounts follow the same rules as positive ones. 200 / 100 is exactly 2, but 150 / 100
  // leaves 50 over and is refused rather than rounded. Both ends of the 64-bit range overflow when
  // multiplied, while keep passes the largest value through.
  std::vector<Case> const cases = {
      {1250, MR::multiply(10), 12500, ""},
      {-1250, MR::multiply(10), -12500, ""},
      {200, MR::divide(100), 2, ""},
      {-200, MR::divide(100), -2, ""},
      {150, MR::divide(100), std::nullopt, "fractionDigitsChangeWouldRound"},
      {-150, MR::divide(100), std::nullopt, "fractionDigitsChangeWouldRound"},
      {I64_MAX, MR::multiply(10), std::nullopt, "fractionDigitsChangeOverflow"},
      {I64_MIN, MR::multiply(10), std::nullopt, "fractionDigitsChangeOverflow"},
      {I64_MAX, MR::keep(), I64_MAX, ""},
  };
  for (auto const& c : cases) {
    auto r = ms::rescale_value(c.value, c.r);
    // A case without an expected value is one that must be refused, with the error named in it.
    if (c.out) {
      ASSERT_TRUE(r) << c.value;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// ---- the list of money columns against the schema ----------------------------

// Every column of every table whose name says money must be in the list (or
// be named here as not minor units): a column forgotten by the list would
// keep its old value while everything around it moves by a power of ten.
TEST(MoneyScaleTargets, EveryMoneyColumnOfTheSchemaIsRescaled) {
  auto db = full_schema();
  auto const targets = target_keys();
  std::set<std::string> seen_exclusions;
  for (auto const& table : rows_of(*db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    // rows_of joins the selected columns with '|', so each row reads "name|type" and is split at
    // the first bar.
    for (auto const& row : rows_of(*db, "SELECT name, type FROM pragma_table_info('" + table + "')")) {
      auto const bar = row.find('|');
      std::string const column = row.substr(0, bar);
      std::string const type = row.substr(bar + 1);
      // Text and blob columns are passed over, as they hold no plain number; amounts inside JSON
      // text have tests of their own below. REAL columns are not passed over, so they need an
      // entry in the exclusions.
      if (type == "TEXT" || type == "BLOB" || !looks_like_money(column)) continue;
      std::string const key = table + "." + column;
      if (NOT_MINOR_UNITS.count(key)) {
        seen_exclusions.insert(key);
        continue;
      }
      EXPECT_TRUE(targets.count(key)) << key << " holds money but is not rescaled";
    }
  }
  // Each exclusion must have been met in the schema. One left behind after a column is renamed or
  // dropped fails here instead of lingering unnoticed.
  EXPECT_EQ(seen_exclusions.size(), NOT_MINOR_UNITS.size()) << "an exclusion names a column the schema lacks";
}

// Every listed column exists in a new file, so no entry is a misspelling
// that present_targets would silently skip.
TEST(MoneyScaleTargets, EveryListedColumnExistsInANewFile) {
  auto db = full_schema();
  std::set<std::string> present;
  // present_targets returns only the listed columns this database really has, so a misspelled
  // entry would be absent from it.
  for (auto const& t : ms::present_targets(*db)) present.insert(std::string(t.table) + "." + std::string(t.column));
  for (auto const& key : target_keys()) EXPECT_TRUE(present.count(key)) << key;
  EXPECT_EQ(target_keys().size(), ms::rescale_targets().size()) << "a column is listed twice";
}

// ---- the rewrite on a full schema --------------------------------------------

namespace {

// One row in every table that has a money column: money columns 1500, the
// kind columns 'money', everything else a fixed filler. Constraints are
// switched off so that one generic row fits every table.
class FullRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = full_schema();
    // Both settings must come before the inserts: the filler values point at no real parent rows
    // and would break many value checks.
    must(c(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON;");
    auto const targets = target_keys();
    std::set<std::string> tables;
    // A table with several money columns appears once in the set and so gets a single row, which
    // value() and other_values() rely on.
    for (auto const& t : ms::rescale_targets()) tables.insert(std::string(t.table));
    for (auto const& table : tables) {
      std::string cols, vals;
      for (auto const& row : rows_of(c(), "SELECT name, type FROM pragma_table_info('" + table + "')")) {
        auto const bar = row.find('|');
        std::string const column = row.substr(0, bar);
        std::string const type = row.substr(bar + 1);
        std::string v;
        // The target list is asked first, so a money column gets 1500 whatever its name or type
        // would otherwise select. 1500 can be multiplied by 10 and divided by 100 without a
        // remainder.
        if (targets.count(table + "." + column)) {
          v = "1500";
        } else if (column == "kind" || column == "base_type" || column == "bonus_type") {
          // Some amounts are money only when the kind beside them says so. With the plain filler
          // 'x' here those columns would not be rescaled and the tests would fail.
          v = "'money'";
        } else if (column == "session_info_json") {
          // The rewrite refuses a runtime snapshot without an integer net_amount, so the plain
          // filler would block every change.
          v = "'{\"net_amount\":1500}'";
        } else if (type == "TEXT") {
          v = "'x'";
        } else if (type == "BLOB") {
          v = "x'00'";
        } else {
          v = "7";
        }
        cols += (cols.empty() ? "" : ", ") + column;
        vals += (vals.empty() ? "" : ", ") + v;
      }
      must(c(), "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")");
    }
  }
  Connection& c() { return *db_; }
  // Reads without a WHERE, which is only right because each seeded table holds exactly one row.
  std::int64_t value(ms::RescaleTarget const& t) {
    return int_of(c(), "SELECT " + std::string(t.column) + " FROM " + std::string(t.table));
  }
  // Every non-money value of the seeded tables, to prove the rewrite touches
  // nothing else.
  std::vector<std::string> other_values() {
    std::vector<std::string> out;
    auto const targets = target_keys();
    std::set<std::string> tables;
    for (auto const& t : ms::rescale_targets()) tables.insert(std::string(t.table));
    for (auto const& table : tables) {
      for (auto const& column : vz_test::columns_of(c(), table)) {
        // session_info_json is left out because the rewrite is meant to change the amount inside
        // it, and updated_at is not compared either. A new column that a rewrite may change has to
        // be added here.
        if (targets.count(table + "." + column) || column == "session_info_json" || column == "updated_at") continue;
        out.push_back(table + "." + column + "=" + text_of(c(), "SELECT " + column + " FROM " + table));
      }
    }
    return out;
  }
  std::unique_ptr<Connection> db_;
};

}  // namespace

TEST_F(FullRewrite, IncreaseMultipliesEveryMoneyColumnAndNothingElse) {
  auto const before = other_values();
  // The dry run comes first, so the loop after it can show that every column still holds 1500.
  auto would = ms::rescale_would_round(c(), 2, 3);
  ASSERT_TRUE(would) << would.error();
  EXPECT_FALSE(*would);
  for (auto const& t : ms::rescale_targets()) EXPECT_EQ(value(t), 1500) << t.table << "." << t.column << " after dry run";

  // The rewrite works inside a transaction the caller opens and ends, so a refusal can be rolled
  // back as a whole.
  must(c(), "BEGIN");
  auto r = ms::rescale_all_in_existing_transaction(c(), 2, 3);
  ASSERT_TRUE(r) << r.error();
  must(c(), "COMMIT");
  for (auto const& t : ms::rescale_targets()) EXPECT_EQ(value(t), 15000) << t.table << "." << t.column;
  EXPECT_EQ(other_values(), before);
  // The snapshot is written out anew, with its net_amount multiplied, the new scale added as
  // fraction_digits, and its keys in alphabetical order.
  EXPECT_EQ(text_of(c(), "SELECT session_info_json FROM client_runtime_sessions"),
            R"({"fraction_digits":3,"net_amount":15000})");
}

TEST_F(FullRewrite, ReductionDividesExactlyOrRefusesWithoutWriting) {
  // 1500 is a multiple of 100 everywhere: 2 -> 0 gives 15.
  auto would = ms::rescale_would_round(c(), 2, 0);
  ASSERT_TRUE(would) << would.error();
  EXPECT_FALSE(*would);
  must(c(), "BEGIN");
  ASSERT_TRUE(ms::rescale_all_in_existing_transaction(c(), 2, 0));
  must(c(), "COMMIT");
  for (auto const& t : ms::rescale_targets()) EXPECT_EQ(value(t), 15) << t.table << "." << t.column;

  // Now each listed column in turn holds the one amount that a further
  // reduction would round: each one alone blocks the change.
  must(c(), "UPDATE client_runtime_sessions SET session_info_json = '{\"net_amount\":10}'");
  for (auto const& t : ms::rescale_targets()) {
    // Every column is set back to 10 in each round, which clears the 15 of the round before. Going
    // from 1 digit to 0 turns 10 into exactly 1, so none of these values can block the change.
    for (auto const& u : ms::rescale_targets()) {
      must(c(), "UPDATE " + std::string(u.table) + " SET " + std::string(u.column) + " = 10");
    }
    // 15 / 10 leaves 5 over, so this one column is the only possible reason for the refusal. If
    // the rewrite missed it, the round would fail and name it.
    must(c(), "UPDATE " + std::string(t.table) + " SET " + std::string(t.column) + " = 15");
    auto w = ms::rescale_would_round(c(), 1, 0);
    ASSERT_TRUE(w) << w.error();
    EXPECT_TRUE(*w) << t.table << "." << t.column;
    must(c(), "BEGIN");
    auto r = ms::rescale_all_in_existing_transaction(c(), 1, 0);
    ASSERT_FALSE(r) << t.table << "." << t.column;
    EXPECT_EQ(r.error(), "fractionDigitsChangeWouldRound");
    // Ends the transaction after the refusal and drops whatever was changed before the offending
    // column was reached, so the amount must read 15 again.
    must(c(), "ROLLBACK");
    EXPECT_EQ(value(t), 15);
  }
}

// ---- the details of the rewrite, on small fixtures ------------------------------

namespace {

class Rewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = full_schema();
    // Only foreign keys are off here, so a subscription can name a member that has no row. Value
    // checks stay on, unlike in FullRewrite, and the rows below must satisfy them.
    must(c(), "PRAGMA foreign_keys = OFF");
  }
  Connection& c() { return *db_; }
  // Adds a subscription with a price of 1000 and the given snapshot text, bound as a parameter so
  // that its quotes need no escaping. A failed ASSERT leaves only this helper, not the calling
  // test.
  void subscription(std::string const& id, std::string const& snapshot) {
    ASSERT_TRUE(c().exec(
        "INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, plan_name_snapshot, "
        "price_minor_snapshot, plan_snapshot_json) VALUES (?1, 'm', 0, 1, 'Plan', 1000, ?2)",
        id, snapshot))
        << c().last_error().message;
  }
  // The MAC is derived from the id, so rows with different ids also differ in their MAC.
  void runtime(std::int64_t id, std::string const& info) {
    ASSERT_TRUE(c().exec("INSERT INTO client_runtime_sessions (id, mac_address, status, session_info_json) "
                         "VALUES (?1, ?2, 'active', ?3)", id,
                         "mac" + std::to_string(id), info))
        << c().last_error().message;
  }
  // Runs the real change in a transaction, committing only on success.
  veradazud_types::Result<std::int64_t> change(std::uint8_t from, std::uint8_t to) {
    must(c(), "BEGIN");
    auto r = ms::rescale_all_in_existing_transaction(c(), from, to);
    must(c(), r ? "COMMIT" : "ROLLBACK");
    return r;
  }
  std::unique_ptr<Connection> db_;
};

}  // namespace

TEST_F(Rewrite, EqualScalesTouchNothing) {
  must(c(), "INSERT INTO products (name, category, unit, sale_price) VALUES ('tea', 'c', 'u', 151)");
  runtime(1, R"({"no_net_amount":true})");  // would block any real change
  // Equal scales return 0 before any snapshot is looked at: the row above has no net_amount and
  // would otherwise cause an error.
  auto r = ms::rescale_all_in_existing_transaction(c(), 2, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(*ms::rescale_would_round(c(), 2, 2), false);
  EXPECT_EQ(int_of(c(), "SELECT sale_price FROM products"), 151);
}

TEST_F(Rewrite, ConditionalColumnsMoveOnlyOnMoneyRowsAndNullStaysNull) {
  // The two packages are mirror images: one has minutes as base and money as bonus, the other the
  // reverse. The quantity 60 must stay while the 500 beside it becomes 5000, and 2000 becomes
  // 20000 while 30 stays. pay_price moves in both, as it does not depend on a kind.
  must(c(), R"SQL(
    INSERT INTO packages (campaign_id, name, description, base_type, base_qty, bonus_type, bonus_qty, pay_price)
      VALUES ('c', 'time', '', 'minutes', 60, 'money', 500, 1000), ('c', 'money', '', 'money', 2000, 'minutes', 30, 1500);
    INSERT INTO products (name, category, unit, sale_price, cost_price) VALUES ('tea', 'c', 'u', 100, NULL);
  )SQL");
  ASSERT_TRUE(change(2, 3));
  EXPECT_EQ(rows_of(c(), "SELECT name, base_qty, bonus_qty, pay_price FROM packages ORDER BY name"),
            (std::vector<std::string>{"money|20000|30|15000", "time|60|5000|10000"}));
  // A missing cost must stay NULL and not turn into 0, which would be a real price.
  EXPECT_EQ(rows_of(c(), "SELECT sale_price, COALESCE(cost_price, 'null') FROM products"),
            (std::vector<std::string>{"1000|null"}));
}

TEST_F(Rewrite, PlanSnapshotsRescaleOnlyMoneyBenefits) {
  // Besides a money and a time benefit, the list holds a money amount that is not an integer and
  // an element that is not an object. Both are carried over unchanged and do not stop the rewrite.
  subscription("a", R"({"name":"Gold","benefits":[{"kind":"money","amount":250},{"kind":"time","amount":60},)"
                    R"({"kind":"money","amount":1.5},"x"]})");
  // The space after the comma is deliberate: writing the JSON out again would drop it, so an exact
  // match later proves that a snapshot without money amounts is not rewritten.
  std::string const no_money = R"({"benefits":[{"kind":"time", "amount":60}]})";
  // Text that is not JSON is left as it is here, whereas a runtime snapshot like that makes the
  // whole change fail.
  std::string const not_json = "{benefits";
  subscription("b", no_money);
  subscription("c", not_json);
  ASSERT_TRUE(change(2, 3));
  // Only 250 became 2500. The keys come back in alphabetical order because this snapshot was
  // parsed and written out again.
  EXPECT_EQ(text_of(c(), "SELECT plan_snapshot_json FROM member_subscriptions WHERE id = 'a'"),
            R"({"benefits":[{"amount":2500,"kind":"money"},{"amount":60,"kind":"time"},)"
            R"({"amount":1.5,"kind":"money"},"x"],"name":"Gold"})");
  EXPECT_EQ(text_of(c(), "SELECT plan_snapshot_json FROM member_subscriptions WHERE id = 'b'"), no_money);
  EXPECT_EQ(text_of(c(), "SELECT plan_snapshot_json FROM member_subscriptions WHERE id = 'c'"), not_json);
  EXPECT_EQ(int_of(c(), "SELECT price_minor_snapshot FROM member_subscriptions WHERE id = 'a'"), 10000);
}

TEST_F(Rewrite, PlanSnapshotAmountBlocksAReductionLikeAColumn) {
  // The price of 1000 from the helper divides by 100 without a remainder, so only the 150 inside
  // the snapshot can block the change.
  subscription("a", R"({"benefits":[{"kind":"money","amount":150}]})");
  EXPECT_EQ(*ms::rescale_would_round(c(), 2, 0), true);
  auto r = change(2, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsChangeWouldRound");
}

TEST_F(Rewrite, RuntimeSnapshotsMustCarryAnIntegerNetAmount) {
  struct Case {
    std::string info;
    std::uint8_t from, to;
    std::string error;  // empty: the change goes through
  };
  // 9223372036854775808 is one above the signed 64-bit maximum and so counts as an invalid amount.
  // 9223372036854775807 still fits but overflows when multiplied by 10. In the last case 1234 / 10
  // leaves 4 over.
  std::vector<Case> const cases = {
      {R"({"net_amount":1234,"x":1})", 2, 3, ""},
      {R"({"x":1})", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {R"({"net_amount":"12"})", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {R"({"net_amount":1.5})", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {R"({"net_amount":9223372036854775808})", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {R"([1])", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {"not json", 2, 3, "fractionDigitsRuntimeSnapshotInvalid"},
      {R"({"net_amount":9223372036854775807})", 2, 3, "fractionDigitsChangeOverflow"},
      // The divisibility test does not read runtime snapshots; the rewrite does.
      {R"({"net_amount":1234})", 3, 2, "fractionDigitsChangeWouldRound"},
  };
  for (auto const& k : cases) {
    // Leaves the case's own snapshot as the only one, so an error can come from nowhere else.
    must(c(), "DELETE FROM client_runtime_sessions");
    runtime(1, k.info);
    // The dry run must come before the real change, which would replace the snapshot it is to
    // judge.
    auto dry = ms::rescale_would_round(c(), k.from, k.to);
    auto real = change(k.from, k.to);
    if (k.error.empty()) {
      ASSERT_TRUE(dry && real) << k.info;
      EXPECT_FALSE(*dry);
      // The expected text is fixed to the one case that succeeds: 1234 * 10 at 3 digits.
      EXPECT_EQ(text_of(c(), "SELECT session_info_json FROM client_runtime_sessions"),
                R"({"fraction_digits":3,"net_amount":12340,"x":1})");
    } else {
      // Bad snapshots make the dry run return an error, not the answer true, and this includes the
      // rounding case. Callers must handle both forms of refusal.
      ASSERT_FALSE(dry) << k.info;
      EXPECT_EQ(dry.error(), k.error) << k.info;
      ASSERT_FALSE(real) << k.info;
      EXPECT_EQ(real.error(), k.error) << k.info;
      EXPECT_EQ(text_of(c(), "SELECT session_info_json FROM client_runtime_sessions"), k.info);
    }
  }
}

// A product that leaves the 64-bit range would be stored by SQLite as a
// floating-point value, losing the amount's digits: it is refused.
TEST_F(Rewrite, ColumnOverflowIsRefusedInsteadOfTurningIntoAFloat) {
  // 922337203685477581 * 10 is 9223372036854775810, just above the maximum of 9223372036854775807.
  // The other product would fit, yet it must stay at 100 too.
  must(c(), "INSERT INTO products (name, category, unit, sale_price) VALUES ('a', 'c', 'u', 100), "
       "('b', 'c', 'u', 922337203685477581)");
  EXPECT_EQ(ms::rescale_would_round(c(), 2, 3).error(), "fractionDigitsChangeOverflow");
  auto r = change(2, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsChangeOverflow");
  // typeof shows how SQLite really stored the value; comparing numbers alone could miss a change
  // to floating point.
  EXPECT_EQ(rows_of(c(), "SELECT sale_price, typeof(sale_price) FROM products ORDER BY name"),
            (std::vector<std::string>{"100|integer", "922337203685477581|integer"}));
  // One unit less gives 9223372036854775800, which fits: the limit is exact and has no safety
  // margin.
  must(c(), "UPDATE products SET sale_price = 922337203685477580 WHERE name = 'b'");
  ASSERT_TRUE(change(2, 3));
  EXPECT_EQ(int_of(c(), "SELECT sale_price FROM products WHERE name = 'b'"), 9223372036854775800);
}

TEST_F(Rewrite, DryRunLeavesEveryRowAsItWasAndNestsInAnOpenTransaction) {
  must(c(), "INSERT INTO products (name, category, unit, sale_price) VALUES ('tea', 'c', 'u', 1250)");
  subscription("a", R"({"benefits":[{"kind":"money","amount":250}]})");
  runtime(1, R"({"net_amount":100})");
  // SQLite refuses a BEGIN inside an open transaction, so the dry run has to work within this one
  // and leave it open.
  must(c(), "BEGIN");
  auto w = ms::rescale_would_round(c(), 2, 4);
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(*w);
  EXPECT_TRUE(c().in_transaction());
  // Committing would make permanent anything the dry run had left behind, so the reads that follow
  // prove that it undid its own work.
  must(c(), "COMMIT");
  EXPECT_EQ(int_of(c(), "SELECT sale_price FROM products"), 1250);
  // Even the key order is the original one, with kind before amount, so the text was not left in
  // its rewritten form.
  EXPECT_EQ(text_of(c(), "SELECT plan_snapshot_json FROM member_subscriptions"),
            R"({"benefits":[{"kind":"money","amount":250}]})");
  EXPECT_EQ(text_of(c(), "SELECT session_info_json FROM client_runtime_sessions"), R"({"net_amount":100})");
  EXPECT_FALSE(c().in_transaction());
}

TEST(MoneyScaleOlderFile, MissingTablesAndColumnsAreSkipped) {
  auto db = vz_test::memory_db();
  // Only two of the listed columns exist here. The subscriptions table also lacks the plan
  // snapshot, and there is no table of runtime sessions, so the JSON steps must cope with that as
  // well.
  must(*db, R"SQL(
    CREATE TABLE products (id INTEGER PRIMARY KEY, name TEXT, sale_price INTEGER);
    CREATE TABLE member_subscriptions (id TEXT PRIMARY KEY, price_minor_snapshot INTEGER);
    INSERT INTO products (name, sale_price) VALUES ('tea', 1250);
    INSERT INTO member_subscriptions VALUES ('a', 300);
  )SQL");
  auto const present = ms::present_targets(*db);
  ASSERT_EQ(present.size(), 2u);
  must(*db, "BEGIN");
  auto r = ms::rescale_all_in_existing_transaction(*db, 2, 3);
  ASSERT_TRUE(r) << r.error();
  // One row changed in each of the two columns gives a count of 2.
  EXPECT_EQ(*r, 2);
  must(*db, "COMMIT");
  EXPECT_EQ(int_of(*db, "SELECT sale_price FROM products"), 12500);
  EXPECT_EQ(int_of(*db, "SELECT price_minor_snapshot FROM member_subscriptions"), 3000);
}
