// The day-end report over fixture ledgers, every figure worked out by hand:
// one cashier's business day with a till, and the edge cases of its rules.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/cash_register/cash_ledger.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/queries.hpp"
#include "veradazud_db/expenses/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
namespace sr = veradazud_db::transactions::sale_refund;
namespace ex = veradazud_db::expenses::queries;
namespace de = veradazud_db::cash_register::day_end;
namespace cl = veradazud_db::cash_register::cash_ledger;
namespace till = veradazud_db::cash_register::queries;
using veradazud_db::cash_register::CashMethods;
using veradazud_types::types::insight::CashLedgerGranularity;
using veradazud_types::types::insight::StatsFilter;

// Unwraps a result or throws its error text, which GoogleTest reports as a failure of the running
// test. It returns a value, so it cannot use the ASSERT macros, which need a void function.
template <class T>
T ok(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// A custom period of one hour either side of the given second, so rows stamped with that second
// lie well inside it.
StatsFilter around(std::int64_t now) {
  StatsFilter f;
  f.date_key = "custom";
  f.from = now - 3600;
  f.to = now + 3600;
  return f;
}

// Amounts are in minor units, so 1500 is 15.00. A null cashier leaves the row without the
// attribution set here, which is how the second test gets its unattributed sale.
Transaction sale(char const* type, std::int64_t amount, char const* method, char const* cashier) {
  auto t = ledger_row(type, amount, method);
  if (cashier != nullptr) t.cashier_id = cashier;
  return t;
}

// A cashier opens the till with 100.00, takes a prepaid walk-in session in
// cash, records a cash-in of 50.00 and a card sale, refunds part of the
// session in cash, pays an expense in cash and closes counting 1.00 short.
TEST(DayEndSummary, OneTillDayAgreesWithTheCashLedgerAndTheShift) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "ana");
  // No ids are given, yet "cash" still counts as drawer money and "card" does not, as the figures
  // below show.
  auto const methods = CashMethods::from_ids({});
  auto const shift = ok(till::open_cash_register(c, "ana", 10000, std::nullopt));
  // The shift's own opening time stamps the rows, so they belong to the shift however slowly the
  // test runs; a clock read before the opening could fall outside it.
  auto const now = shift.opened_at.value();

  auto walk_in = sale("sessions", 1500, "cash", "ana");
  walk_in.mac = "AA:00:00:00:00:01";
  walk_in.note = "Session Start";
  auto const walk_in_id = ok(tq::insert_transaction_row_at(c, walk_in, std::nullopt, now));
  tq::ComputeContext ctx;
  ctx.cashier_id = "ana";
  ctx.charged_amount = 5000;
  ok(tq::record_cash_in(c, ctx, 5000, "TRY", "cash", std::string("Float")));
  ok(tq::insert_transaction_row_at(c, sale("orders", 800, "card", "ana"), std::nullopt, now));
  // The reversal is built from the stored row, so the sale is read back first. It takes 200 of the
  // 1500 and leaves the original sale in place.
  auto const walk_in_row = ok(tq::get_transaction_by_id(c, walk_in_id)).value();
  ok(sr::insert_refund_row(c, ok(sr::partial_reversal_row(walk_in_row, 200, 0)), "rq-day-1"));
  ok(ex::add_expense(c, {"Cups", 300, {}, now, {}, "Shop", {}, "ana", "cash"}));
  // Expected: 100.00 + 15.00 + 50.00 - 2.00 - 3.00 = 160.00; counted 159.00.
  auto const closed = ok(till::close_cash_register(c, *shift.id, 15900, std::nullopt, methods));
  EXPECT_EQ(closed.expected_balance, 16000);
  EXPECT_EQ(closed.difference, -100);

  auto const d = ok(de::get_day_end_summary_at(c, around(now), 0, 0, methods.json(), now + 60));
  // The cash-in is drawer money, not a sale.
  EXPECT_EQ(d.sales_total, 1500 + 800 - 200);
  EXPECT_EQ(d.sales_count, 1u) << "two sales less one refund";
  EXPECT_EQ(d.refunds_total, 200);
  EXPECT_EQ(d.refunds_count, 1u);
  EXPECT_EQ(d.expenses_total, 300);
  EXPECT_EQ(d.net_total, 2100 - 300);
  EXPECT_EQ(d.drawer_opening, 10000);
  // A cash refund lowers the money taken in instead of raising the money paid out: 1500 + 5000 -
  // 200 = 6300 in and the 300 expense out, so 10000 + 6300 - 300 gives the expected 16000.
  EXPECT_EQ(d.drawer_cash_in, 1500 + 5000 - 200);
  EXPECT_EQ(d.drawer_cash_out, 300);
  EXPECT_EQ(d.drawer_expected, 16000);
  EXPECT_EQ(d.drawer_counted_difference, -100);
  EXPECT_EQ(d.cash_outside_shifts, 0);
  EXPECT_EQ(d.unattributed_cash, 0);
  EXPECT_EQ(d.unattributed_sales, 0);
  ASSERT_EQ(d.shifts.size(), 1u);
  EXPECT_EQ(d.shifts[0].opening_balance, 10000);
  // The shift's cash figure includes the cash-in of 5000, unlike the cashier's cash sales further
  // down, which are 1500 - 200 = 1300.
  EXPECT_EQ(d.shifts[0].cash_sales, 6300);
  EXPECT_EQ(d.shifts[0].non_cash_sales, 800);
  EXPECT_EQ(d.shifts[0].cash_out, 300);
  EXPECT_EQ(d.shifts[0].expected_balance, 16000);
  EXPECT_EQ(d.shifts[0].closing_balance, 15900);
  EXPECT_EQ(d.shifts[0].difference, -100);
  ASSERT_EQ(d.payment_methods.size(), 2u);
  EXPECT_EQ(d.payment_methods[0].method, "cash");
  EXPECT_EQ(d.payment_methods[0].amount, 1300);
  EXPECT_EQ(d.payment_methods[0].count, 0u) << "the walk-in sale less its refund";
  EXPECT_EQ(d.payment_methods[1].method, "card");
  EXPECT_EQ(d.payment_methods[1].amount, 800);
  // The rows carry the real time of the run, so the hour they land in is not known beforehand; the
  // sums over the whole day are.
  std::int64_t hour_cash = 0, hour_other = 0;
  for (auto const& h : d.hourly) {
    hour_cash += h.cash;
    hour_other += h.non_cash;
  }
  EXPECT_EQ(d.hourly.size(), 24u);
  // The hourly figures leave out the cash-in, just as the sales total does: 6300 - 5000 = 1300.
  EXPECT_EQ(hour_cash, d.drawer_cash_in - 5000);
  EXPECT_EQ(hour_other, 800);
  ASSERT_EQ(d.cashiers.size(), 1u);
  EXPECT_EQ(d.cashiers[0].cash_sales, 1300);
  // The refund is shown for itself but has already been taken off the cash sales, so subtracting
  // it again would count it twice.
  EXPECT_EQ(d.cashiers[0].refunds, 200);
  EXPECT_EQ(d.cashiers[0].cash_out, 300);
  EXPECT_EQ(d.cashiers[0].transaction_count, 1u);
  ASSERT_EQ(d.expense_items.size(), 1u);
  // The expense is listed under "Shop" and not under "Cups".
  EXPECT_EQ(d.expense_items[0].key, "Shop");

  // The cash ledger of the same period tells the same story, with the
  // cash-in among the drawer's income.
  auto const ledger = ok(cl::get_cash_ledger(c, around(now), CashLedgerGranularity::Day, 0, 0, methods));
  // The ledger counts the cash-in as income, hence 2100 + 5000 = 7100, which is also 6300 in cash
  // plus 800 by card. The net is higher by the same 5000, and the count by one.
  EXPECT_EQ(ledger.total.income, d.sales_total + 5000);
  EXPECT_EQ(ledger.total.income_cash, d.drawer_cash_in);
  EXPECT_EQ(ledger.total.income_other, 800);
  EXPECT_EQ(ledger.total.expense, d.expenses_total);
  EXPECT_EQ(ledger.total.net, d.net_total + 5000);
  EXPECT_EQ(ledger.total.income_count, d.sales_count + 1);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM pending_monetary_writes"), 0) << "the journal is empty";
}

TEST(DayEndSummary, EdgesOfItsRules) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "ana");
  add_member_row(c, "m1");
  auto const methods = CashMethods::from_ids({});
  auto const now = int_of(c, "SELECT CAST(strftime('%s','now') AS INTEGER)");

  // Nothing happened: zeros, 24 hours, null drawer differences; the debt
  // outstanding covers all time.
  must(c.exec("INSERT INTO member_debt_ledger (id, member_id, created_at, entry_type, amount_minor) "
              "VALUES ('d1', 'm1', 100, 'debit', 700), ('d2', 'm1', 200, 'credit', 200)"));
  // The debt entries at 100 and 200 lie far outside the period, so they add nothing to the debt
  // accrued but still make 700 - 200 = 500 outstanding.
  auto const empty = ok(de::get_day_end_summary_at(c, around(now), 0, 6, methods.json(), now));
  EXPECT_EQ(empty.sales_total, 0);
  EXPECT_EQ(empty.debt_outstanding, 500);
  EXPECT_EQ(empty.debt_accrued, 0);
  // Without a shift the differences are null rather than zero, which keeps them apart from a till
  // that was counted and found exact.
  EXPECT_FALSE(empty.drawer_counted_difference);
  EXPECT_FALSE(empty.cash_outside_shifts);
  EXPECT_EQ(empty.unattributed_cash, 0);
  ASSERT_EQ(empty.hourly.size(), 24u);
  EXPECT_EQ(empty.hourly[0].hour, 6) << "the list starts at the business day's first hour";
  EXPECT_TRUE(empty.cashiers.empty() && empty.shifts.empty() && empty.payment_methods.empty());

  // The note alone marks this row as a tip: its 50 goes into the sales total but not into the
  // number of sales.
  auto tip = sale("sessions", 50, "cash", "ana");
  tip.note = "overpay_tip";
  ok(tq::insert_transaction_row_at(c, tip, std::nullopt, now));
  auto topup = sale("member_wallet_topup", 1000, "cash", "ana");
  auto const topup_id = ok(tq::insert_transaction_row_at(c, topup, std::nullopt, now));
  // The conversion id is set on the stored row afterwards. It takes the top-up out of both the
  // sales count and the prepaid money, while its 1000 remains in the sales total.
  must(c.exec("UPDATE transactions SET walkin_conversion_id = 'w1' WHERE id = ?1", topup_id));
  ok(tq::insert_transaction_row_at(c, sale("member_package_sale", 400, "card", "ana"), std::nullopt, now));
  ok(tq::insert_transaction_row_at(c, sale("orders", 90, "cash", nullptr), std::nullopt, now));
  ok(ex::add_expense(c, {"Old", 70, {}, now, {}, {}, {}, "ana", std::nullopt}));
  auto const d = ok(de::get_day_end_summary_at(c, around(now), 0, 0, methods.json(), now));
  EXPECT_EQ(d.sales_total, 50 + 1000 + 400 + 90);
  // The two that count are the package sale and the order without a cashier.
  EXPECT_EQ(d.sales_count, 2u) << "the tip and the walk-in conversion count no sale";
  EXPECT_EQ(d.prepaid_taken, 400) << "a walk-in conversion is no prepaid money";
  EXPECT_EQ(d.unspecified_expenses_total, 70);
  EXPECT_EQ(d.expenses_total, 70);
  EXPECT_EQ(d.drawer_cash_out, 0) << "an expense without a method is no cash";
  // The order of 90 has no cashier and was paid in cash, so it appears in both unattributed
  // figures.
  EXPECT_EQ(d.unattributed_sales, 90);
  EXPECT_EQ(d.unattributed_cash, 90);
  EXPECT_EQ(d.prev_sales_total, 0);

  StatsFilter only_ana = around(now);
  // With a cashier chosen, the order of 90 drops out: the total falls from 1540 to 1450, and the
  // unattributed figures are zero.
  only_ana.cashier_id = "ana";
  auto const mine = ok(de::get_day_end_summary_at(c, only_ana, 0, 0, methods.json(), now));
  EXPECT_EQ(mine.sales_total, 50 + 1000 + 400);
  EXPECT_EQ(mine.unattributed_sales, 0);
  EXPECT_EQ(mine.unattributed_cash, 0);

  StatsFilter bad;
  bad.date_key = "Today";
  // An unknown key is refused with an error instead of falling back to some default period.
  auto r = de::get_day_end_summary(c, bad, 0, 0, methods.json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid or unsupported date_key");
}

}  // namespace
