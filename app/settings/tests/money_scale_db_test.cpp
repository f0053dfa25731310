// The database half of a money-scale change and the removal of its markers.

#include "settings/money_scale_db.hpp"

#include <gtest/gtest.h>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/schema.hpp"

namespace vs = VeradAzud::settings;
namespace app_settings = veradazud_db::app_settings;
using veradazud_db::DbConn;

namespace {

// Each test gets its own in-memory database with one product at 1250, a price that scales up
// exactly but cannot be divided by 100. The helpers take a connection per call, and the tests let
// their own go out of scope before using them.
class MoneyScaleDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = *DbConn::open_in_memory();
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*c));
    ASSERT_TRUE(c->execute("INSERT INTO products (name, category, unit, sale_price) VALUES ('tea', 'c', 'u', 1250)"));
  }
  // The dereference unwraps the query's result; an empty optional then means that the key has no
  // row.
  std::optional<std::string> key(std::string_view k) {
    auto c = db_->get_conn();
    return *app_settings::get(*c, k);
  }
  std::int64_t price() {
    auto c = db_->get_conn();
    return **c->query_int64("SELECT sale_price FROM products");
  }
  // SQLite reports this setting as a number: 1 is NORMAL, 2 is FULL.
  std::int64_t synchronous() {
    auto c = db_->get_conn();
    return **c->query_int64("PRAGMA synchronous");
  }
  std::shared_ptr<DbConn> db_;
};

}  // namespace

TEST_F(MoneyScaleDb, CommitMovesAmountsDigitsAndMarkersTogether) {
  ASSERT_EQ(key(vs::KEY_FRACTION_DIGITS), std::nullopt);  // never changed before
  {
    auto c = db_->get_conn();
    // One more digit multiplies stored amounts by 10, so 1250 becomes 12500. The pricing text is
    // stored as given and serves as the recovery marker.
    auto r = vs::commit_database_step(*c, 2, 3, R"({"fraction_digits":3})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(c->in_transaction());
  }
  EXPECT_EQ(price(), 12500);
  EXPECT_EQ(key(vs::KEY_FRACTION_DIGITS), "3");
  EXPECT_EQ(key(vs::KEY_PENDING_PRICING_JSON), R"({"fraction_digits":3})");
  EXPECT_EQ(key(vs::KEY_PENDING_FROM_DIGITS), "2");
  EXPECT_EQ(synchronous(), 1);  // NORMAL again

  // Only the two markers go; the scale itself has to stay.
  ASSERT_TRUE(vs::clear_money_scale_recovery_marker(*db_));
  EXPECT_EQ(key(vs::KEY_PENDING_PRICING_JSON), std::nullopt);
  EXPECT_EQ(key(vs::KEY_PENDING_FROM_DIGITS), std::nullopt);
  EXPECT_EQ(key(vs::KEY_FRACTION_DIGITS), "3");
}

TEST_F(MoneyScaleDb, RefusalsRollEverythingBack) {
  struct Case {
    std::optional<std::string> stored;
    std::uint8_t from, to;
    std::string error;
  };
  // The first case is refused although going from 2 to 4 digits rounds nothing, because the stored
  // 3 contradicts the caller's 2. In the others 1250 / 100 would be 12.5. A missing stored scale
  // is no refusal in itself, so the last case fails on rounding too.
  for (auto const& k : {Case{"3", 2, 4, "fractionDigitsRecoveryFailed"},   // the scale moved meanwhile
                        Case{"2", 2, 0, "fractionDigitsChangeWouldRound"},  // 1250 is no multiple of 100
                        Case{std::nullopt, 2, 0, "fractionDigitsChangeWouldRound"}}) {
    {
      auto c = db_->get_conn();
      if (k.stored) {
        ASSERT_TRUE(app_settings::set(*c, vs::KEY_FRACTION_DIGITS, *k.stored));
      } else {
        ASSERT_TRUE(app_settings::delete_(*c, vs::KEY_FRACTION_DIGITS));
      }
      auto r = vs::commit_database_step(*c, k.from, k.to, "{}");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), k.error);
      EXPECT_FALSE(c->in_transaction());
    }
    EXPECT_EQ(price(), 1250);
    // A scale that was absent before must be absent afterwards, not filled in with the caller's
    // digits.
    EXPECT_EQ(key(vs::KEY_FRACTION_DIGITS), k.stored);
    EXPECT_EQ(key(vs::KEY_PENDING_PRICING_JSON), std::nullopt);
    EXPECT_EQ(key(vs::KEY_PENDING_FROM_DIGITS), std::nullopt);
    EXPECT_EQ(synchronous(), 1);
  }
}

TEST_F(MoneyScaleDb, FailedMarkerRemovalLeavesBothMarkers) {
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(vs::commit_database_step(*c, 2, 3, "{}"));
    // The trigger blocks the removal of the from marker only, and its message comes back as the
    // error. The pricing marker must survive as well, since recovery refuses a marker that stands
    // alone. The key is spelled out here and has to match KEY_PENDING_FROM_DIGITS, or the trigger
    // would not fire.
    ASSERT_TRUE(c->execute_batch(
        "CREATE TRIGGER keep_from BEFORE DELETE ON app_settings WHEN OLD.key = "
        "'pricing.fraction_digits.pending_from_digits.v1' BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  }
  auto r = vs::clear_money_scale_recovery_marker(*db_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "kept");
  EXPECT_EQ(key(vs::KEY_PENDING_PRICING_JSON), "{}");
  EXPECT_EQ(key(vs::KEY_PENDING_FROM_DIGITS), "2");
}
