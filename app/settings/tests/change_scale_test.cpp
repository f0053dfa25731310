// Changing the money scale: refusals that change nothing, dry runs, and a
// crash at any step of a real change (the process killed there) that the
// next start turns into a consistent state of database, file and live
// settings.

#include "settings/change_scale.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_fixture.hpp"
#include "settings/load.hpp"
#include "settings/money_scale_db.hpp"
#include "settings/save.hpp"

namespace vs = VeradAzud::settings;
using vs::ChangeStep;
using vs::Settings;

namespace {

class ChangeScale : public vz_test::ServiceFixture {
 protected:
  // A cafe at 2 digits: a file with prices, a member price and a fixed
  // payment fee, and stored amounts in the database.
  void SetUp() override {
    ServiceFixture::SetUp();
    auto first = vz_test::run_task(vs::load_settings(ctx_));
    ASSERT_TRUE(first) << first.error();
    Settings s = ctx_.live->snapshot();
    ASSERT_EQ(s.pricing.fraction_digits, 2);
    s.network.connection_key = "link-key";
    s.pricing.base_price_per_hour = 1500;
    s.pricing.rounding = 50;
    s.pricing.member_price_per_hour = 1200;
    veradazud_types::types::settings::PaymentMethod card;
    card.id = "card";
    card.name = "Card";
    card.method_type = "Card";
    card.commission_fixed = 30;
    s.payment_methods.methods = {card};
    auto saved = vz_test::run_task(vs::save_settings(ctx_, s));
    ASSERT_TRUE(saved) << saved.error();
    exec("INSERT INTO products (name, category, unit, sale_price) VALUES ('tea', 'c', 'u', 1200)");
  }

  Settings file_document() {
    auto doc = veradazud_types::types::settings::decode_settings_text(file());
    if (!doc) throw std::runtime_error(doc.error());
    return *doc;
  }

  // Database, file and live settings agree on `digits`, and every amount
  // kept its value.
  void expect_consistent_at(int digits) {
    std::int64_t const f = digits == 3 ? 10 : 1;
    EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), std::to_string(digits));
    EXPECT_EQ(app_setting(vs::KEY_PENDING_PRICING_JSON), std::nullopt);
    EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), std::nullopt);
    EXPECT_EQ(int_of("SELECT sale_price FROM products"), 1200 * f);
    Settings const on_disk = file_document();
    Settings const live = ctx_.live->snapshot();
    EXPECT_EQ(on_disk, live);
    EXPECT_EQ(on_disk.pricing.fraction_digits, digits);
    EXPECT_EQ(on_disk.pricing.base_price_per_hour, 1500 * f);
    EXPECT_EQ(on_disk.pricing.rounding, 50 * f);
    EXPECT_EQ(on_disk.pricing.member_price_per_hour, 1200 * f);
    ASSERT_FALSE(on_disk.pricing.groups.empty());
    EXPECT_EQ(on_disk.pricing.groups[0].base_hourly_price, 1500 * f);
    EXPECT_EQ(on_disk.pricing.groups[0].startup_fee, 0);
    ASSERT_EQ(on_disk.payment_methods.methods.size(), 1u);
    EXPECT_EQ(on_disk.payment_methods.methods[0].commission_fixed, 30 * f);
  }
};

}  // namespace

TEST_F(ChangeScale, ChangeMovesEverythingAndRemovesTheMarkers) {
  auto r = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, 3, false));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pricing.fraction_digits, 3);
  expect_consistent_at(3);
}

TEST_F(ChangeScale, RefusalsChangeNothing) {
  std::string const before = file();
  struct Case {
    std::uint8_t digits;
    bool dry_run;
    std::string error;
  };
  // 1200 is no multiple of 1000: going to no fraction digits would round it.
  for (auto const& c : {Case{9, false, "fractionDigitsOutOfRange"}, Case{255, true, "fractionDigitsOutOfRange"},
                        Case{0, true, "fractionDigitsChangeWouldRound"},
                        Case{0, false, "fractionDigitsChangeWouldRound"}}) {
    exec("UPDATE products SET sale_price = 1250");
    auto r = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, c.digits, c.dry_run));
    ASSERT_FALSE(r) << int(c.digits);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(int_of("SELECT sale_price FROM products"), 1250);
    EXPECT_EQ(ctx_.live->snapshot().pricing.fraction_digits, 2);
    EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "2");
  }
  // Without a signed-in administrator nothing happens either.
  ctx_.require_admin_write_access = nullptr;
  auto r = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, 3, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cashierRequired");
  EXPECT_EQ(file(), before);
}

TEST_F(ChangeScale, DryRunsAndUnchangedDigitsWriteNothing) {
  std::string const before = file();
  exec("UPDATE products SET sale_price = 1200");
  for (std::uint8_t d : {2, 3, 8}) {
    auto r = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, d, d != 2));
    ASSERT_TRUE(r) << int(d) << r.error();
    EXPECT_EQ(r->pricing.fraction_digits, 2);
  }
  // A reduction whose amounts are all exact multiples passes its dry run.
  exec("UPDATE products SET sale_price = 1200");
  auto down = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, 0, true));
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "2");
}

// The change killed between any two of its steps: after the next start
// (a fresh process: new connection, new live settings, the load with its
// recovery) database, file and live settings agree and no amount changed its
// value. Before the database commit everything is at the old scale, from it
// on at the new one.
class ChangeCrash : public ChangeScale, public ::testing::WithParamInterface<ChangeStep> {};

TEST_P(ChangeCrash, NextStartIsConsistent) {
  ChangeStep const kill_at = GetParam();
  stop_pool();
  pid_t const pid = ::fork();
  if (pid == 0) {
    open();  // the child's own connection and pool
    auto loaded = vz_test::run_task(vs::load_settings(ctx_));
    if (!loaded) ::_exit(2);
    (void)vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, 3, false, [&](ChangeStep s) {
      if (s == kill_at) ::raise(SIGKILL);
    }));
    ::_exit(3);  // the step was never reached
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

  open();
  auto next_start = vz_test::run_task(vs::load_settings(ctx_));
  ASSERT_TRUE(next_start) << next_start.error();
  bool const committed = kill_at != ChangeStep::Recovered && kill_at != ChangeStep::FileAgreesWithFrom;
  expect_consistent_at(committed ? 3 : 2);
  // A second start finds nothing left to do.
  std::string const after = file();
  open();
  ASSERT_TRUE(vz_test::run_task(vs::load_settings(ctx_)));
  EXPECT_EQ(file(), after);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ChangeCrash,
                         ::testing::Values(ChangeStep::Recovered, ChangeStep::FileAgreesWithFrom,
                                           ChangeStep::DatabaseCommitted, ChangeStep::LiveReplaced,
                                           ChangeStep::FileWritten, ChangeStep::MarkersCleared));

// The commit's file write fails (the settings folder made read-only): the
// change still succeeds, database and live settings are at the new scale and
// the markers stand; the next start completes the file.
TEST_F(ChangeScale, FailedFileProjectionIsCompletedAtTheNextStart) {
  // Root ignores permission bits; a directory in the temporary file's way
  // does not stop a rename either, so the file is replaced by a folder of
  // the same name only for the write and put back afterwards.
  std::string const old_text = file();
  auto const folder = ctx_.settings_file.parent_path();
  auto r = vz_test::run_task(vs::change_pricing_fraction_digits(ctx_, 3, false, [&](ChangeStep s) {
    if (s == ChangeStep::LiveReplaced) {
      std::filesystem::remove(ctx_.settings_file);
      std::filesystem::create_directories(ctx_.settings_file / "blocker");
    }
  }));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(ctx_.live->snapshot().pricing.fraction_digits, 3);
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), "3");
  EXPECT_EQ(app_setting(vs::KEY_PENDING_FROM_DIGITS), "2");
  std::filesystem::remove_all(ctx_.settings_file);
  vz_test::write_file(ctx_.settings_file, old_text);

  open();
  auto next_start = vz_test::run_task(vs::load_settings(ctx_));
  ASSERT_TRUE(next_start) << next_start.error();
  expect_consistent_at(3);
}
