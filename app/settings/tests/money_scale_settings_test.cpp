// The money fields of the settings under a change of scale, and the commit
// that moves database, live settings and file together.

#include "settings/money_scale_settings.hpp"

#include <thread>

#include "service_fixture.hpp"
#include "settings/persist.hpp"

namespace vs = VeradAzud::settings;
using veradazud_db::money_scale::MoneyRescale;
using veradazud_types::types::settings::EquipmentPricingRule;
using veradazud_types::types::settings::PricingGroup;
using vs::Settings;

// Rescaling multiplies amounts and leaves everything else alone: with a factor of 10 the base
// price 1500 becomes 15000 and the fixed commission 25 becomes 250. The rounding steps are amounts
// too, so 50 becomes 500 and the group's 5 becomes 50.
TEST(PricingRescale, EveryPriceMovesAndUnsetGroupPricesStayUnset) {
  Settings s;
  // A reference into s, so the expectations below read the values that the rescale changed in
  // place.
  auto& p = s.pricing;
  p.base_price_per_hour = 1500;
  p.rounding = 50;
  p.member_price_per_hour = 1200;
  p.vat = 20;
  p.usb_copy_round_mb = 7;
  p.ai_chat_margin_percent = 30;
  PricingGroup g;
  g.base_hourly_price = 1000;
  g.rounding = 5;
  p.groups = {g};
  veradazud_types::types::settings::PaymentMethod m;
  m.commission_fixed = 25;
  s.payment_methods.methods = {m};
  ASSERT_TRUE(vs::rescale_pricing_settings(s, MoneyRescale::multiply(10)));
  EXPECT_EQ(p.base_price_per_hour, 15000);
  EXPECT_EQ(p.rounding, 500);
  EXPECT_EQ(p.member_price_per_hour, 12000);
  EXPECT_EQ(p.groups[0].base_hourly_price, 10000);
  EXPECT_EQ(p.groups[0].rounding, 50);
  // The group's startup fee was left unset. It has to come back unset and not as 0, because zero
  // would be a price of its own.
  EXPECT_EQ(p.groups[0].startup_fee, std::nullopt);
  EXPECT_EQ(s.payment_methods.methods[0].commission_fixed, 250);
  // Not amounts: unchanged.
  EXPECT_EQ(p.vat, 20);
  EXPECT_EQ(p.usb_copy_round_mb, 7);
  EXPECT_EQ(p.ai_chat_margin_percent, 30);
}

// Two ways a rescale is refused, each with its own error code: 125 divided by 10 would be 12.5,
// which is no whole minor unit, and the largest 64-bit value times 10 does not fit.
TEST(PricingRescale, AnAmountThatWouldRoundIsRefused) {
  Settings s;
  EquipmentPricingRule r;
  r.price_minor = 125;
  s.pricing.equipment_rules = {r};
  auto out = vs::rescale_pricing_settings(s, MoneyRescale::divide(10));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fractionDigitsChangeWouldRound");
  // 120 is an amount that scales without trouble, so the second refusal can come from the
  // commission alone.
  s.pricing.equipment_rules[0].price_minor = 120;
  s.payment_methods.methods.resize(1);
  s.payment_methods.methods[0].commission_fixed = std::numeric_limits<std::int64_t>::max();
  out = vs::rescale_pricing_settings(s, MoneyRescale::multiply(10));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fractionDigitsChangeOverflow");
}

// The marker holds the pricing section as JSON text. Writing and parsing it must give an equal
// section, including a group whose optional prices are unset.
TEST(PricingRescale, MarkerTextReadsBackAsTheSameSection) {
  Settings s;
  s.pricing.fraction_digits = 3;
  s.pricing.base_price_per_hour = 15000;
  s.pricing.groups.resize(1);
  auto const text = vs::pricing_marker_json(s.pricing);
  ASSERT_TRUE(text);
  // The marker text has to be a single line.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto const back = vs::parse_pricing_marker(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s.pricing);
}

namespace {

// Brings database, live settings and file to 2 fraction digits and prepares the same settings at 3
// digits in next_, without applying them. Each test then runs the commit, or a variant of it, and
// looks at all three places.
class Commit : public vz_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // A price of 1250 at 2 digits; the committed change to 3 digits must turn it into 12500.
    exec("INSERT INTO products (name, category, unit, sale_price) VALUES ('tea', 'c', 'u', 1250)");
    // The database starts without a recorded digit count, so the successful commit has to create
    // that row itself.
    exec("DELETE FROM app_settings WHERE key = 'pricing.fraction_digits'");
    current_.pricing.fraction_digits = 2;
    current_.pricing.base_price_per_hour = 1500;
    ctx_.live->replace(current_);
    std::filesystem::create_directories(ctx_.settings_file.parent_path());
    ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, current_));
    next_ = current_;
    ASSERT_TRUE(vs::rescale_pricing_settings(next_, MoneyRescale::multiply(10)));
    // The digit count is set by hand after the rescale, because the amounts and the count that
    // describes them must change together.
    next_.pricing.fraction_digits = 3;
    // Both texts are taken from next_ after its last change. The commit receives them beside
    // next_, so all three must describe the same settings.
    bytes_ = *veradazud_types::types::settings::write_settings_text(next_);
    pricing_ = *vs::pricing_marker_json(next_.pricing);
  }
  // The bool in the result tells whether the settings file was written as well; an error means
  // that the commit was refused. The default for from matches the 2 digits that SetUp puts in the
  // live settings.
  veradazud_types::Result<bool> commit(std::uint8_t from = 2) {
    return vs::commit_pricing_fraction_digits_transition(*ctx_.db, *ctx_.live, next_, from, 3, ctx_.settings_file,
                                                         bytes_, pricing_);
  }
  Settings current_, next_;
  std::string bytes_, pricing_;
};

}  // namespace

TEST_F(Commit, MovesDatabaseLiveAndFileAndLeavesTheMarkers) {
  auto r = commit();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(int_of("SELECT sale_price FROM products"), 12500);
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "3");  // gained on a database that never had it
  // The markers are still there after a complete commit: the new pricing text and the old digit
  // count.
  EXPECT_EQ(app_setting(vs::KEY_PENDING_PRICING_JSON), pricing_);
  EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), "2");
  EXPECT_EQ(ctx_.live->snapshot(), next_);
  EXPECT_EQ(file(), bytes_);
}

// The commit compares the caller's old digit count with the live settings and with the database. A
// mismatch with either refuses the change, under different error codes.
TEST_F(Commit, StaleCallerOrMovedDatabaseChangesNothing) {
  std::string const before = file();
  auto r = commit(/*from=*/1);  // the live settings say 2
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsChangeFailed");
  // Caller and live settings now agree on 2 while the database says 3, so the refusal comes from
  // the database comparison.
  set_app_setting(vs::KEY_FRACTION_DIGITS, "3");  // the database moved
  r = commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsRecoveryFailed");
  // After both refusals the price is still 1250, so neither attempt scaled it.
  EXPECT_EQ(int_of("SELECT sale_price FROM products"), 1250);
  EXPECT_EQ(ctx_.live->snapshot(), current_);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), std::nullopt);
}

TEST_F(Commit, WaitsForABusyConnectionWithoutHoldingTheLiveSettings) {
  // The guard sits in an optional so that reset() can hand the connection back in the middle of
  // the test.
  std::optional<veradazud_db::ConnGuard> held(ctx_.db->get_conn());
  std::thread committer([&] { EXPECT_TRUE(commit()); });
  // While the committer retries, the live settings stay available.
  for (int i = 0; i < 50; ++i) {
    // A commit that kept the live settings locked while waiting would stall this snapshot. The
    // value stays 2, since the new settings may not show before the database has moved.
    EXPECT_EQ(ctx_.live->snapshot().pricing.fraction_digits, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The connection goes back before the join, because the commit being joined needs it.
  held.reset();
  committer.join();
  EXPECT_EQ(ctx_.live->snapshot().pricing.fraction_digits, 3);
}

TEST_F(Commit, UnwritableFileStillCommitsAndLeavesTheProjectionToRecovery) {
  std::string const before = file();
  // The parent of this path is a plain file, so no settings file can be created below it.
  auto const blocked = ctx_.settings_file.parent_path() / "not-a-folder" / "settings.json";
  vz_test::write_file(ctx_.settings_file.parent_path() / "not-a-folder", "x");
  auto r = vs::commit_pricing_fraction_digits_transition(*ctx_.db, *ctx_.live, next_, 2, 3, blocked, bytes_, pricing_);
  ASSERT_TRUE(r) << r.error();
  // Success with false: database and live settings have moved, but the file has not. The old digit
  // count stays in the database as a marker.
  EXPECT_FALSE(*r);
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "3");
  EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), "2");
  EXPECT_EQ(ctx_.live->snapshot(), next_);
  EXPECT_EQ(file(), before);
}
