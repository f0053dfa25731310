// The money-scale recovery: the settings file brought into line with the
// database's scale, an interrupted change finished, inconsistencies refused
// without any change.

#include "settings/money_scale_recovery.hpp"

#include "service_fixture.hpp"
#include "settings/money_scale_db.hpp"
#include "settings/money_scale_settings.hpp"
#include "settings/persist.hpp"

#include <nlohmann/json.hpp>

namespace vs = VeradAzud::settings;
using vs::Settings;

namespace {

// Runs the recovery by itself, without the rest of the settings load. Tests set up the file and
// the database keys separately, which lets them build the states an interrupted change leaves
// behind as well as contradictory ones.
class Recovery : public vz_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The pattern also matches the longer marker keys that begin with the scale's key, so a test
    // starts with no scale known to the database.
    exec("DELETE FROM app_settings WHERE key LIKE 'pricing.fraction_digits%'");
  }
  // A file at `digits` with a base price of 1500 and a payment fee of 30.
  Settings document_at(std::uint8_t digits) {
    // The amounts are not scaled to the digits: at 3 digits the price is still 1500 and the fee
    // 30. Tests that need a properly rescaled document set the new amounts themselves.
    Settings s;
    s.pricing.fraction_digits = digits;
    s.pricing.base_price_per_hour = 1500;
    s.system.cafe_name = "Cafe";
    veradazud_types::types::settings::PaymentMethod m;
    m.id = "card";
    m.commission_fixed = 30;
    s.payment_methods.methods = {m};
    return s;
  }
  void write_document(Settings const& s) {
    std::filesystem::create_directories(ctx_.settings_file.parent_path());
    ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, s));
  }
  Settings on_disk() { return *veradazud_types::types::settings::decode_settings_text(file()); }
  veradazud_types::Result<void> recover() {
    return vs::recover_money_scale_settings(*ctx_.db, ctx_.settings_file, ctx_.consoles_dir);
  }
  // Writes the keys directly and runs no database step, so the texts may be invalid or contradict
  // the stored scale.
  void markers(std::string const& pricing_json, std::string const& from) {
    set_app_setting(vs::KEY_PENDING_PRICING_JSON, pricing_json);
    set_app_setting(vs::KEY_PENDING_FROM_DIGITS, from);
  }
};

}  // namespace

TEST_F(Recovery, FreshInstallationTakesTheScaleFromTheFile) {
  write_document(document_at(2));
  std::string const before = file();
  // The database has no scale yet, so it adopts the file's 2 and the file needs no write.
  ASSERT_TRUE(recover());
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "2");
  EXPECT_EQ(file(), before);
  // Without a file there is nothing to take.
  std::filesystem::remove(ctx_.settings_file);
  exec("DELETE FROM app_settings WHERE key = 'pricing.fraction_digits'");
  // With neither a file nor a stored scale the recovery succeeds and stores nothing. A stored
  // scale without a file is refused instead, as the table of inconsistent states shows.
  ASSERT_TRUE(recover());
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), std::nullopt);
}

TEST_F(Recovery, FileBehindTheDatabaseIsRescaled) {
  write_document(document_at(2));
  set_app_setting(vs::KEY_FRACTION_DIGITS, "3");
  // Going from 2 to 3 digits multiplies by 10: the price goes from 1500 to 15000 and the fee
  // outside the pricing section from 30 to 300.
  ASSERT_TRUE(recover());
  auto const doc = on_disk();
  EXPECT_EQ(doc.pricing.fraction_digits, 3);
  EXPECT_EQ(doc.pricing.base_price_per_hour, 15000);
  EXPECT_EQ(doc.payment_methods.methods[0].commission_fixed, 300);
  EXPECT_EQ(doc.system.cafe_name, "Cafe");
  // Idempotent: a second run writes nothing.
  std::string const after = file();
  // The file now says 3, like the database. Scaling again would make the price 150000.
  ASSERT_TRUE(recover());
  EXPECT_EQ(file(), after);
}

TEST_F(Recovery, InterruptedChangeIsFinishedFromTheMarker) {
  Settings next = document_at(3);
  next.pricing.base_price_per_hour = 15000;
  // The marker holds the pricing section alone, so the payment fee has to be recovered in another
  // way.
  auto const pricing = vs::pricing_marker_json(next.pricing);
  ASSERT_TRUE(pricing);
  // Crash before the new file: the file is still at 2 in every section.
  write_document(document_at(2));
  set_app_setting(vs::KEY_FRACTION_DIGITS, "3");
  markers(*pricing, "2");
  ASSERT_TRUE(recover());
  auto doc = on_disk();
  // Pricing must equal what the marker holds. The fee is not in the marker and is scaled from the
  // file's own 30 by the step from 2 to 3 digits.
  EXPECT_EQ(doc.pricing, next.pricing);
  EXPECT_EQ(doc.payment_methods.methods[0].commission_fixed, 300);
  EXPECT_EQ(doc.system.cafe_name, "Cafe");
  EXPECT_EQ(app_setting(vs::KEY_PENDING_PRICING_JSON), std::nullopt);
  EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), std::nullopt);

  // Crash after the new file but before the markers went: nothing is
  // rescaled twice.
  Settings written = document_at(3);
  written.pricing = next.pricing;
  written.payment_methods.methods[0].commission_fixed = 300;
  write_document(written);
  // The markers still say the change came from 2 digits, but the file is already at 3. Going by
  // the marker alone would turn the fee of 300 into 3000.
  markers(*pricing, "2");
  ASSERT_TRUE(recover());
  EXPECT_EQ(on_disk(), written);
}

TEST_F(Recovery, InconsistentStatesAreRefusedWithoutAnyChange) {
  Settings next = document_at(3);
  // A readable marker, so that a case using it fails for the reason in its name and not because of
  // the marker's text.
  auto const pricing3 = *vs::pricing_marker_json(next.pricing);
  struct Case {
    std::string name;
    std::optional<std::string> authority, pending, from;
    bool file_present;
    std::uint8_t file_digits;
  };
  // The first eight cases each change one thing in a state that could be finished: scale 3, both
  // markers, from 2, file at 2. The last four have no markers and break the stored scale, the
  // file's presence or the file's digits. Where no file is present, the digits in the last column
  // play no part.
  std::vector<Case> const cases = {
      {"authority differs from the marker", "2", pricing3, "2", true, 2},
      {"marker without authority", std::nullopt, pricing3, "2", true, 2},
      {"markers but no file", "3", pricing3, "2", false, 2},
      {"pricing marker alone", "3", pricing3, std::nullopt, true, 2},
      {"from marker alone", "3", std::nullopt, "2", true, 2},
      {"from digits out of range", "3", pricing3, "9", true, 2},
      {"negative from digits", "3", pricing3, "-1", true, 2},
      {"unreadable pricing marker", "3", "{", "2", true, 2},
      {"authority not an integer", "two", std::nullopt, std::nullopt, true, 2},
      {"authority out of range", "9", std::nullopt, std::nullopt, true, 2},
      {"authority but no file", "2", std::nullopt, std::nullopt, false, 2},
      {"file digits out of range", std::nullopt, std::nullopt, std::nullopt, true, 9},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys and file left by the previous case must go first, or they would add a second
    // inconsistency.
    exec("DELETE FROM app_settings WHERE key LIKE 'pricing.fraction_digits%'");
    std::filesystem::remove(ctx_.settings_file);
    if (c.file_present) write_document(document_at(c.file_digits));
    std::string const before = c.file_present ? file() : "";
    if (c.authority) set_app_setting(vs::KEY_FRACTION_DIGITS, *c.authority);
    if (c.pending) set_app_setting(vs::KEY_PENDING_PRICING_JSON, *c.pending);
    if (c.from) set_app_setting(vs::KEY_PENDING_FROM_DIGITS, *c.from);
    auto r = recover();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fractionDigitsRecoveryFailed");
    // A refusal must not create a missing file either.
    EXPECT_EQ(std::filesystem::exists(ctx_.settings_file), c.file_present);
    if (c.file_present) {
      EXPECT_EQ(file(), before);
    }
    // Comparing optionals also checks that a key absent before is still absent.
    EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), c.authority);
    EXPECT_EQ(app_setting(vs::KEY_PENDING_PRICING_JSON), c.pending);
    EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), c.from);
  }
}

// A bad value outside the pricing section does not hide the money scale; a
// damaged pricing section does.
TEST_F(Recovery, OnlyTheFilesPricingSectionMustBeIntact) {
  // Edited as JSON because a Settings object could not carry the wrongly typed price used further
  // down.
  auto value = veradazud_types::types::settings::write_settings_value(document_at(2));
  value["system"]["theme"] = "Sepia";
  write_settings(value.dump(2));
  std::string const text = file();
  set_app_setting(vs::KEY_FRACTION_DIGITS, "2");
  // File and database both say 2, so nothing is written and the bad theme stays in the file.
  ASSERT_TRUE(recover());
  EXPECT_EQ(file(), text);

  set_app_setting(vs::KEY_FRACTION_DIGITS, "3");  // behind: rescaled, the bad theme repaired on the way
  ASSERT_TRUE(recover());
  EXPECT_EQ(on_disk().pricing.base_price_per_hour, 15000);

  // A number in quotes does not count as a price. The value still says 2 digits while the database
  // says 3, so the file would need rescaling, and the recovery refuses rather than scale a price
  // it cannot read.
  value["pricing"]["base_price_per_hour"] = "1500";
  write_settings(value.dump(2));
  std::string const damaged = file();
  auto r = recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsRecoveryFailed");
  EXPECT_EQ(file(), damaged);
}
