// The reports that sum a period's ledger rows in one pass put each row in its
// local hour and business day by the same clock the database's own date
// functions use, also across a change of the clocks: here the night Berlin
// moves from UTC+1 to UTC+2 (2024-03-31 01:00 UTC).

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/cash_register/cash_ledger.hpp"
#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/cash_register/cashier_stats.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/tax_report.hpp"
#include "veradazud_db/transactions/pages.hpp"
#include "veradazud_db/transactions/reporting_summary.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"
#include "veradazud_db/transactions/usage_stats.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
namespace de = veradazud_db::cash_register::day_end;
using veradazud_types::types::insight::DailyDataPoint;
using veradazud_types::types::insight::HourlyDataPoint;

// Midnight UTC is 01:00 in Berlin on this date, one hour before the clocks change at MAR31 + 3600.
// The offsets below are seconds from here.
constexpr std::int64_t MAR31 = 1711843200;  // 2024-03-31 00:00 UTC

TEST(ReportLocalHours, OnePassBucketsByTheLocalClockAcrossAClockChange) {
  // The expected hours and dates below are Berlin's, so the zone is set before the database is
  // opened or a report runs.
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  // The rows name the cashier 'ana', for whom this test inserts no row of her own.
  must(c.exec("PRAGMA foreign_keys = OFF"));
  struct Row {
    std::int64_t ts;
    std::int64_t amount;
    char const* method;
  };
  // 01:30 CET, 03:30 CEST, and 00:30 CEST of the next day.
  Row const rows[] = {{MAR31 + 1800, 100, "cash"}, {MAR31 + 5400, 200, "card"}, {MAR31 + 81000, 400, "cash"}};
  // ?2 fills the base, gross, net and plain amount while VAT is 0, so the expected sums hold
  // whichever amount column a report adds up.
  for (auto const& r : rows)
    must(c.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                "gross_amount, net_amount, amount, currency, cashier_id) VALUES (?1, 'sessions', ?3, ?2, 0, ?2, ?2, "
                "?2, 'EUR', 'ana')",
                r.ts, r.amount, r.method));
  // The database's own reading of the same instants.
  auto const db_hour = [&](std::int64_t ts) {
    // A failed query and an empty result both become -1, which is no hour of the day, so neither
    // can pass for hour 0.
    auto const h = c.query_int64("SELECT CAST(strftime('%H', ?1, 'unixepoch', 'localtime') AS INTEGER)", ts);
    return h && *h ? **h : -1;
  };
  // These check the zone itself before a report is judged: a fixed UTC+1 would read the last two
  // rows as hours 2 and 23 instead of 3 and 0.
  ASSERT_EQ(db_hour(rows[0].ts), 1);
  ASSERT_EQ(db_hour(rows[1].ts), 3);
  ASSERT_EQ(db_hour(rows[2].ts), 0);

  // The range runs from 23:00 CET on the 30th to 02:00 CEST on 1 April, so all three rows lie
  // inside it.
  veradazud_types::types::general::TransactionFilter f;
  f.date_key = "custom";
  f.from = MAR31 - 7200;
  f.to = MAR31 + 86400;
  auto const s = tq::get_reporting_summary(c, f, 0, 6);
  ASSERT_TRUE(s) << s.error();
  // Each point is hour, total and count. Hours without rows are left out, and the order is by hour
  // of day, so the latest row, at 00:30, comes first.
  EXPECT_EQ(s->hourly_series, (std::vector<HourlyDataPoint>{{0, 400, 1}, {1, 100, 1}, {3, 200, 1}}));
  // Business days starting at 06:00: the two night rows belong to the 30th.
  EXPECT_EQ(s->daily_series, (std::vector<DailyDataPoint>{{"2024-03-30", 300, 2}, {"2024-03-31", 400, 1}}));

  veradazud_types::types::insight::StatsFilter d;
  d.date_key = "custom";
  d.from = f.from;
  d.to = f.to;
  // The day starts at hour 0 here, not at 6 as in the summary above. With an empty id list, 'cash'
  // still counts as cash and 'card' does not.
  auto const day_end =
      de::get_day_end_summary_at(c, d, 0, 0, veradazud_db::cash_register::CashMethods::from_ids({}).json(), MAR31);
  ASSERT_TRUE(day_end) << day_end.error();
  // Unlike hourly_series, this list has a slot for each of the 24 hours, even hour 2, which the
  // clocks skip that night. The check must stop the test on failure, because the next lines index
  // into the list.
  ASSERT_EQ(day_end->hourly.size(), 24u);
  EXPECT_EQ(day_end->hourly[0].cash, 400);
  EXPECT_EQ(day_end->hourly[1].cash, 100);
  EXPECT_EQ(day_end->hourly[3].non_cash, 200);
  EXPECT_EQ(day_end->hourly[3].count, 1u);
  // 100 + 200 + 400: the row of 00:30 on 1 April counts too, since it lies before d.to.
  EXPECT_EQ(day_end->sales_total, 700);
}

// Rows written by older versions or by hand leave notes, cashiers, stations,
// expense vendors and expense payment methods empty: every report reads them.
TEST(ReportLocalHours, NullNotesVendorsAndMethodsNeverFailAReport) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  // Both sales fall around 12:00 CEST on the 31st, far from either end of the range. The first
  // lacks note, cashier and station, the second only the note.
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
              "gross_amount, net_amount, amount, currency, note, cashier_id, mac, vat_rate) VALUES "
              "(?1, 'orders', 'cash', 500, 0, 500, 500, 500, 'EUR', NULL, NULL, NULL, 0), "
              "(?1 + 60, 'sessions', 'card', 300, 0, 300, 300, 300, 'EUR', NULL, 'ana', 'AA:01', 0.18)",
              MAR31 + 36000));
  // Soap is paid but has no vendor, method or cashier. Tea has no paid_at, which makes it an
  // unpaid expense.
  must(c.exec("INSERT INTO expenses (title, amount, paid_at, vendor, payment_method, cashier_id, created_at) VALUES "
              "('Soap', 120, ?1, NULL, NULL, NULL, ?1), ('Tea', 80, NULL, NULL, NULL, 'ana', ?1)",
              MAR31 + 36000));
  veradazud_types::types::insight::StatsFilter d;
  d.date_key = "custom";
  d.from = MAR31;
  d.to = MAR31 + 86400;
  veradazud_types::types::general::TransactionFilter t;
  t.date_key = "custom";
  t.from = d.from;
  t.to = d.to;
  auto const methods = veradazud_db::cash_register::CashMethods::from_ids({});

  auto const day_end = de::get_day_end_summary_at(c, d, 0, 6, methods.json(), MAR31 + 86400);
  ASSERT_TRUE(day_end) << day_end.error();
  EXPECT_EQ(day_end->sales_total, 800);
  // The 500 sale without a cashier is reported on its own and is still part of the 800 total.
  EXPECT_EQ(day_end->unattributed_sales, 500);
  EXPECT_EQ(day_end->unspecified_expenses_total, 120) << "paid without a method: not cash";
  EXPECT_EQ(day_end->drawer_cash_out, 0);
  EXPECT_EQ(day_end->unpaid_expenses_total, 80);
  ASSERT_EQ(day_end->expense_items.size(), 1u);
  EXPECT_EQ(day_end->expense_items[0].key, "") << "no vendor";
  auto const ledger = veradazud_db::cash_register::cash_ledger::get_cash_ledger(
      c, d, veradazud_types::types::insight::CashLedgerGranularity::Day, 0, 6, methods);
  ASSERT_TRUE(ledger) << ledger.error();
  EXPECT_EQ(ledger->total.income, 800);
  // Only Soap's 120 is an expense here; the unpaid 80 for Tea stays out.
  EXPECT_EQ(ledger->total.expense, 120);
  auto const summary = tq::get_reporting_summary(c, t, 0, 6);
  ASSERT_TRUE(summary) << summary.error();
  // The NULL cashier and station add no empty entry to these lists.
  EXPECT_EQ(summary->cashiers, (std::vector<std::string>{"ana"}));
  EXPECT_EQ(summary->hostnames, (std::vector<std::string>{"AA:01"}));
  // For this report and the next, it is enough that NULL columns cause no error.
  EXPECT_TRUE(tq::get_revenue_stats(c, d, 0, 6));
  EXPECT_TRUE(veradazud_db::cash_register::queries::get_cashier_stats(c, d, 0, 6));
  auto const vat = veradazud_db::cash_register::tax_report::get_tax_report(c, d, 0, 6);
  ASSERT_TRUE(vat) << vat.error();
  EXPECT_EQ(vat->gross_total, 800);
  auto const usage = tq::get_computer_usage_stats(c, d, 0, 6);
  ASSERT_TRUE(usage) << usage.error();
  auto const earnings = tq::get_computers_usage(c, t, "total_amount", 0, 6);
  ASSERT_TRUE(earnings) << earnings.error();
  ASSERT_EQ(earnings->size(), 1u) << "rows without a station are in no station's line";
  // "soap" occurs only as an expense title, so the search has to get past the NULL notes and end
  // with no match, not an error.
  auto const page = tq::get_transactions_page(c, t, std::string("soap"), std::nullopt, 0, 6);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 0u);
}

}  // namespace
