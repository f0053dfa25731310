/*
 * Checks how period keys become inclusive start and end timestamps on the business day, and how
 * the plain ledger list applies such a period with its filters. The first test passes the business
 * date in, so its results do not depend on the day it runs, and compares against ends computed by
 * two small helpers. The second fills a temporary ledger and changes one filter object step by
 * step, so each expectation builds on the fields set or reset before it.
 */
#include "veradazud_db/transactions/periods.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace q = veradazud_db::transactions::queries;
using namespace std::chrono;
using money_test::TempDb;

namespace {

std::int64_t start_of(year_month_day d, unsigned h) { return *veradazud_db::local_date_to_utc_timestamp(d, h, 0, 0); }
// Gives the last second of business day d: the start hour of the next calendar day minus one.
// Going through sys_days carries over month and year ends, so 31 December leads to 1 January.
std::int64_t end_of(year_month_day d, unsigned h) {
  return *veradazud_db::local_date_to_utc_timestamp(year_month_day{sys_days{d} + days{1}}, h, 0, 0) - 1;
}

}  // namespace

TEST(BusinessPeriods, NamedKeysResolveOnTheBusinessDate) {
  // A Wednesday in February of a leap year.
  year_month_day const t = 2024y / February / 14;
  unsigned const h = 6;
  struct Case {
    char const* key;
    std::uint32_t week_start;
    year_month_day first, last;
  };
  // Ranges count both end days: last7Days on the 14th begins on the 8th, and last30Days takes 16
  // days of January plus 14 of February. Running periods end at t, finished ones at their own last
  // day.
  Case const cases[] = {
      {"today", 0, t, t},
      {"yesterday", 0, 2024y / February / 13, 2024y / February / 13},
      {"thisWeek", 0, 2024y / February / 12, t},  // Monday
      {"thisWeek", 6, 2024y / February / 11, t},  // the Sunday before
      {"thisWeek", 9, 2024y / February / 11, t},  // above 6 acts as 6
      {"lastWeek", 0, 2024y / February / 5, 2024y / February / 11},
      {"last7Days", 0, 2024y / February / 8, t},
      {"last30Days", 0, 2024y / January / 16, t},
      {"thisMonth", 0, 2024y / February / 1, t},
      {"lastMonth", 0, 2024y / January / 1, 2024y / January / 31},
      {"thisQuarter", 0, 2024y / January / 1, t},
      {"lastQuarter", 0, 2023y / October / 1, 2023y / December / 31},
      {"thisYear", 0, 2024y / January / 1, t},
      {"lastYear", 0, 2023y / January / 1, 2023y / December / 31},
  };
  for (auto const& c : cases) {
    auto const r = q::get_date_range_on(c.key, c.week_start, h, t);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(r->first, start_of(c.first, h)) << c.key << " " << c.week_start;
    EXPECT_EQ(r->second, end_of(c.last, h)) << c.key << " " << c.week_start;
  }
  // March of a leap year: last month ends on the 29th.
  EXPECT_EQ(q::get_date_range_on("lastMonth", 0, 0, 2024y / March / 3)->second, end_of(2024y / February / 29, 0));
  // Keys are matched by exact case, so "Today" yields no range, just like the two keys that name
  // no fixed period.
  for (auto const* key : {"custom", "all", "Today"}) EXPECT_FALSE(q::get_date_range_on(key, 0, 0, t)) << key;
  // An hour of 30 acts as 23 in the ranges; the day end alone refuses it.
  EXPECT_EQ(q::get_date_range_on("today", 0, 30, t)->first, start_of(t, 23));
  EXPECT_FALSE(q::business_day_end(t, 30));
  // Before the start hour the business date is the day before.
  EXPECT_EQ(q::business_date_for_local_clock(2024y / January / 1, 5, 6), 2023y / December / 31);
  // The start hour itself already belongs to the new business day.
  EXPECT_EQ(q::business_date_for_local_clock(2024y / January / 1, 6, 6), 2024y / January / 1);
}

TEST(BusinessPeriods, PlainLedgerListOfAPeriod) {
  TempDb t;
  auto c = t.conn();
  for (int i = 0; i < 5; ++i) {
    // Rows get timestamps 100 to 104. Even ones are sessions and odd ones orders; the first three
    // are ana's, and the last is deleted.
    ASSERT_TRUE(c->exec(
        "INSERT INTO transactions (timestamp, transaction_type, cashier_id, base_amount, vat_amount, gross_amount, "
        "net_amount, currency, payment_method, deleted) VALUES (?1, ?2, ?3, 10, 0, 10, 10, 'TRY', 'cash', ?4)",
        100 + i, i % 2 ? "orders" : "sessions", i < 3 ? "ana" : "bob", i == 4));
  }
  veradazud_types::types::general::TransactionFilter f;
  f.date_key = "custom";
  f.from = 100;
  // A custom period needs both ends; a start alone is refused.
  EXPECT_EQ(q::get_transactions(*c, f, 0, 0).error(), q::MISSING_TO);
  f.to = 104;
  auto const all = *q::get_transactions(*c, f, 0, 0);
  ASSERT_EQ(all.size(), 4u);  // the deleted row is left out
  EXPECT_EQ(all[0].timestamp, 103);
  EXPECT_EQ(all[3].timestamp, 100);  // both bounds included
  f.cashier_id = "ana";
  f.category = "sessions";
  // Filters are combined: ana has 100, 101 and 102, of which 100 and 102 are sessions.
  EXPECT_EQ(q::get_transactions(*c, f, 0, 0)->size(), 2u);
  f.cashier_id.reset();
  f.category.reset();
  f.offset = 2;  // an offset without a limit skips nothing
  EXPECT_EQ(q::get_transactions(*c, f, 0, 0)->size(), 4u);
  f.limit = 1;
  // The list runs newest first, so skipping 103 and 102 leaves 101.
  EXPECT_EQ((*q::get_transactions(*c, f, 0, 0))[0].timestamp, 101);
  f.date_key = "all";
  EXPECT_EQ(q::get_transactions(*c, f, 0, 0).error(), q::INVALID_DATE_KEY);
}
