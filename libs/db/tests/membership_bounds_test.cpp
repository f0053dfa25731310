// Figures too large for the ledger are refused before anything is written:
// one action moves at most 10^12 minor units or 10^9 minutes, and a package
// holding more cannot be sold. At those bounds, many actions later, the
// summary, the history and the debt ledger still add up without overflow.

#include <gtest/gtest.h>

#include "membership_action_cases.hpp"
#include "veradazud_db/members/debt_ledger.hpp"
#include "veradazud_db/members/member_history.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::membership_cases;
namespace dl = veradazud_db::members::debt_ledger;

// Just below the 64-bit maximum of about 9.22e18. The value and its negative both fit, but adding
// it to itself would overflow, so a check has to compare before it calculates.
constexpr std::int64_t HUGE = 9'000'000'000'000'000'000;

// ledger_state counts only the logs of the membership category; the full count also catches a line
// written under another one.
std::string everything(Connection& c) {
  return ledger_state(c) + "|" + text_of(c, "SELECT COUNT(*) FROM logs");
}

TEST(MembershipBounds, OversizeFiguresAreRefusedAndNothingIsWritten) {
  SettlementDb db;
  auto& c = db.c();
  base_setup(c);
  // Packages 1 to 3 each break a single bound, the second and third by exactly one unit, so each
  // error code has one possible cause. Package 4 sits exactly on the bounds and must sell.
  must(c.execute_batch(
      "INSERT INTO campaigns (id, name, description) VALUES (1, 'Spring', '');"
      "INSERT INTO packages (id, campaign_id, name, description, base_type, bonus_type, base_qty, bonus_qty, "
      "pay_price) VALUES (1, 1, 'Ages', '', 'minutes', 'none', 9000000000000000000, 0, 100), "
      "(2, 1, 'Rich bonus', '', 'minutes', 'money', 60, 1000000000001, 100), "
      "(3, 1, 'Dear', '', 'money', 'none', 100, 0, 1000000000001), "
      "(4, 1, 'Largest', '', 'minutes', 'minutes', 1000000000, 1000000000, 1000000000000);"));
  auto const sell = [&](std::int64_t package) {
    ms::PackagePurchaseRequest r;
    r.member_id = "m";
    r.package_id = package;
    r.payment_method = "cash";
    return ms::purchase_campaign_package_discounted(c, r);
  };
  // Takes the rate as well, because a sale can be too large by its minutes or by its worth.
  auto const time_sale = [&](std::int64_t minutes, std::int64_t rate) {
    ms::TimeSaleRequest r;
    r.member_id = "m";
    r.minutes = minutes;
    r.hourly_rate_minor = rate;
    r.payment_method = "cash";
    return ms::sell_time_paid_discounted(c, r);
  };
  auto const grant = [&](std::int64_t minutes) {
    return ms::grant_manual_time(c, "m", minutes, std::nullopt, ms::MembershipDeviceScope::Both, std::nullopt,
                                 std::nullopt);
  };
  // run hands back the action's own result, so the exact error code can be compared and not just
  // the failure.
  struct Case {
    char const* name;
    std::function<veradazud_types::Result<ms::MembershipActionResult>()> run;
    char const* code;
  };
  // The time sale of 1,000,000,000 minutes passes the minutes bound, but at 600,000 an hour it is
  // worth 10^13, so the amount check is the one that answers. The deduction shows that the minutes
  // bound applies to the size of the figure, whatever its sign.
  Case const cases[] = {
      {"package of 9e18 minutes", [&] { return sell(1); }, "invalidPackageBaseQty"},
      {"package bonus over 10^12", [&] { return sell(2); }, "invalidPackageBonusQty"},
      {"package price over 10^12", [&] { return sell(3); }, "invalidPackagePrice"},
      {"manual time of 9e18", [&] { return grant(HUGE); }, "invalidManualTimeMinutes"},
      {"manual deduction of 9e18", [&] { return grant(-HUGE); }, "invalidManualTimeMinutes"},
      {"time sale of 9e18 minutes", [&] { return time_sale(HUGE, 60); }, "invalidSellTimeMinutes"},
      {"time sale worth over 10^12", [&] { return time_sale(1'000'000'000, 600'000); }, "invalidTopUpAmount"},
      {"top-up of 9e18", [&] { return ms::wallet_top_up_paid(c, money(HUGE)); }, "invalidTopUpAmount"},
      {"debt charge of 9e18", [&] { return ms::charge_member_debt(c, money(HUGE), 0.0); }, "invalidDebtChargeAmount"},
      {"withdrawal of 9e18", [&] { return ms::withdraw_wallet_cash(c, money(HUGE), true); },
       "invalidWithdrawalAmount"},
  };
  // Taken after the setup and never refreshed, so every case is held to the same starting state.
  auto const before = everything(c);
  for (auto const& k : cases) {
    auto r = k.run();
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error(), k.code) << k.name;
    EXPECT_EQ(everything(c), before) << k.name;
  }

  // The largest figures allowed, many times over, still sum.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sell(4)) << i;
    ASSERT_TRUE(grant(ms::MAX_MANUAL_TIME_MINUTES)) << i;
    ASSERT_TRUE(ms::wallet_top_up_paid(c, money(ms::MAX_ACTION_AMOUNT_MINOR))) << i;
    ASSERT_TRUE(ms::charge_member_debt(c, money(ms::MAX_DEBT_CHARGE_MINOR), 0.0)) << i;
  }
  auto summary = ms::get_membership_summary(c, "m");
  ASSERT_TRUE(summary) << summary.error();
  // The 64-bit 20 is needed: 20 * 1,000,000,000 is 2 * 10^10, too large for a 32-bit int. Paid and
  // bonus minutes both come from package 4, while the grants are counted apart as manual time.
  EXPECT_EQ(summary->time_paid_minutes, std::int64_t{20} * 1'000'000'000);
  EXPECT_EQ(summary->time_bonus_minutes, std::int64_t{20} * 1'000'000'000);
  EXPECT_EQ(summary->time_manual_minutes, std::int64_t{20} * 1'000'000'000);
  // The limit of 500 must stay above the number of purchase rows, or the count and the sum
  // compared below would fall short.
  auto history = ms::get_member_transaction_ledger(c, "m", 500, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(static_cast<std::int64_t>(history->size()), int_of(c, "SELECT COUNT(*) FROM member_campaign_purchases"));
  std::int64_t paid = 0;
  for (auto const& item : *history) paid += item.payment_minor;
  EXPECT_EQ(paid, int_of(c, "SELECT SUM(payment_minor) FROM member_campaign_purchases"));
  dl::DebtLedgerFilter f;
  f.date_key = "custom";
  // From 0 to nearly the 64-bit maximum takes in any clock time the rounds wrote, so the page
  // total can be compared with the whole table.
  f.from = 0;
  f.to = HUGE;
  auto page = dl::get_member_debt_ledger_page(c, f, std::nullopt, std::nullopt, 0, 500, 0, 0);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(static_cast<std::int64_t>(page->total), int_of(c, "SELECT COUNT(*) FROM member_debt_ledger"));
  // Two separate paths to one figure: the ledger's totals and the member's summary. They can be
  // equal because this test writes debt for "m" alone.
  EXPECT_EQ(page->totals.outstanding, summary->debt_balance_minor);
}

}  // namespace
