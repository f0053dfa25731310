// The owner's overview over a fixture week in a real database file, in the
// Berlin time zone: money against plain SQL sums of the same rows, the
// observations and advice with their tie rules, and the written form of
// the tagged observations.

#include <gtest/gtest.h>

#include <chrono>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/analytics/overview.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace an = veradazud_server::models::analytics;
namespace insight = veradazud_types::types::insight;
namespace jc = veradazud_types::json_codec;

// Throws on a date or time that does not exist, so a mistyped fixture time fails the test instead
// of shifting a row to another day.
std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
  auto const t = veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, s);
  if (!t) throw std::runtime_error("no such local time");
  return *t;
}

// Each test writes its rows through sale and expense, computes the overview for the fixed week and
// compares it with hand-worked figures, some of them also with plain SQL sums.
class Overview : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in order of declaration, and from, to and
  // now below are already converted in the Berlin zone.
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  // Business days start at 06:00; the week of Monday 9 March 2026 and the
  // week before it.
  std::int64_t const from = local(2026, 3, 9, 6), to = local(2026, 3, 16, 5, 59, 59);
  // A fixed time well after the period, so the whole week counts as past on whatever day the test
  // runs.
  std::int64_t const now = local(2026, 6, 1, 12);
  void SetUp() override { must(db.c().exec("PRAGMA foreign_keys = OFF")); }

  // Writes the same value as base, gross, net and total amount with no VAT, so expected sums can
  // be read straight off the calls. The placeholders bind by number: ?3 is the type although it
  // stands before ?2.
  void sale(std::int64_t ts, std::int64_t net, char const* type = "orders") {
    must(db.c().exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                     "gross_amount, net_amount, amount, currency, is_refund, deleted) VALUES (?1, ?3, 'cash', ?2, 0, "
                     "?2, ?2, ?2, 'EUR', 0, 0)",
                     ts, net, std::string(type)));
  }
  // The vendor is what the expense breakdown later shows as the category; the title plays no part
  // in the checks.
  void expense(std::int64_t ts, std::int64_t amount, char const* vendor) {
    must(db.c().exec("INSERT INTO expenses (title, amount, vendor, created_at) VALUES ('x', ?1, ?2, ?3)", amount,
                     std::string(vendor), ts));
  }
  // SUM over no rows is NULL. That case and a failed query both give -999999, a value no test
  // expects, so the comparison fails instead of dereferencing nothing.
  std::int64_t plain(char const* sql, std::int64_t a, std::int64_t b) {
    auto const v = db.c().query_int64(sql, a, b);
    return v && *v ? **v : -999999;
  }
  // One line of JSON per entry, so a single string comparison checks the entries, their order and
  // the order of their keys.
  static std::string kinds(auto const& list) {
    std::string out;
    for (auto const& i : list) out += jc::to_json<jc::OrderedJson>(i).dump() + "\n";
    return out;
  }
};

// Monday, Tuesday and Wednesday each come to 2 000 on purpose, Wednesday as 1 950 + 50, so that
// the tie rules decide the best day and the weakest weekday.
TEST_F(Overview, WeekOfSalesAndExpenses) {
  sale(local(2026, 3, 9, 10, 5), 1000);
  sale(local(2026, 3, 9, 18), 1000);
  sale(local(2026, 3, 10, 10), 2000);
  sale(local(2026, 3, 11, 10, 30), 1950);
  sale(local(2026, 3, 11, 11), 50, "time");
  sale(local(2026, 3, 3, 12), 3000);  // the week before
  expense(local(2026, 3, 10, 9), 600, "Power");
  expense(local(2026, 3, 10, 9), 300, "Rent");
  expense(local(2026, 3, 4, 9), 400, "Power");
  expense(local(2026, 3, 4, 9), 300, "Rent");

  auto o = an::compute_analytics_overview_at(db.c(), now, from, to, 6);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->net_revenue, plain("SELECT SUM(net_amount) FROM transactions WHERE timestamp BETWEEN ?1 AND ?2", from, to));
  EXPECT_EQ(o->net_revenue, 6000);
  EXPECT_EQ(o->total_expenses, plain("SELECT SUM(amount) FROM expenses WHERE created_at BETWEEN ?1 AND ?2", from, to));
  EXPECT_EQ(o->net_profit, 5100);
  EXPECT_DOUBLE_EQ(o->profit_margin_pct, 85.0);
  // Figures that would divide by a missing count stay empty instead of showing 0.
  EXPECT_FALSE(o->avg_revenue_per_session);  // no sessions
  EXPECT_FALSE(o->occupancy_pct);            // no stations
  // Only days with sales enter the median; with the four empty days of the week it would be 0.
  EXPECT_EQ(o->median_daily_revenue, 2000);
  ASSERT_TRUE(o->trend_pct);
  EXPECT_DOUBLE_EQ(*o->trend_pct, 100.0);  // 6 000 against 3 000

  // The series, too, has entries only for days with sales, three instead of seven.
  ASSERT_EQ(o->daily_series.size(), 3u);
  EXPECT_EQ(o->daily_series[2].date_label, "2026-03-11");
  EXPECT_FALSE(o->daily_series[2].ma7);
  // The months reach back a year from the end, whatever the start.
  ASSERT_EQ(o->monthly_series.size(), 1u);
  EXPECT_EQ(o->monthly_series[0].month, "2026-03");
  // 6 000 from the week plus the 3 000 of 3 March, which lies before the period but in the same
  // month.
  EXPECT_EQ(o->monthly_series[0].revenue_minor, 9000);
  // No sessions were inserted: the count equals the six sales of the month.
  EXPECT_EQ(o->monthly_series[0].sessions, 6u);

  ASSERT_EQ(o->day_of_week.size(), 7u);
  // Index 0 is Monday. All seven weekdays are present, and Sunday at index 6 has 0.
  EXPECT_EQ(o->day_of_week[0].total_minor, 2000);
  EXPECT_EQ(o->day_of_week[2].median_minor, 2000);
  EXPECT_EQ(o->day_of_week[6].total_minor, 0);
  ASSERT_EQ(o->hour_heatmap.size(), 24u);
  // 1 000 + 2 000 + 1 950 from three days. With the 50 at 11:00 the pair of hours 10 and 11
  // reaches 5 000, more than 9 and 10 with 4 950, and so becomes the peak below.
  EXPECT_EQ(o->hour_heatmap[10].revenue_minor, 4950);
  EXPECT_EQ(o->hour_heatmap[18].revenue_minor, 1000);

  ASSERT_EQ(o->category_breakdown.size(), 2u);
  EXPECT_EQ(o->category_breakdown[0].label, "orders");
  EXPECT_NEAR(o->category_breakdown[1].pct, 50.0 / 6000 * 100, 1e-9);
  ASSERT_EQ(o->expense_breakdown.size(), 2u);
  EXPECT_EQ(o->expense_breakdown[0].category, "Power");
  EXPECT_NEAR(o->expense_breakdown[0].pct, 600.0 / 900 * 100, 1e-9);
  // Three days of sales are enough for a full seven-day forecast.
  EXPECT_EQ(o->forecast_next7.size(), 7u);

  // Three days of 2 000: the best day is the latest; equal weekday means
  // name Monday; hours 10 and 11 make the busiest pair.
  EXPECT_EQ(kinds(o->insights),
            "{\"kind\":\"RevenueTrend\",\"value\":100.0}\n"
            "{\"kind\":\"BestDay\",\"date_label\":\"2026-03-11\",\"amount_minor\":2000}\n"
            "{\"kind\":\"WeakestWeekday\",\"weekday\":0}\n"
            "{\"kind\":\"PeakHours\",\"from_hour\":10,\"to_hour\":12}\n"
            "{\"kind\":\"ProfitMargin\",\"pct\":85.0}\n");
  // Power grew from 400 to 600, which is 50 %, while Rent stayed at 300 and is not named. The
  // category to upsell is the smaller one, 50 of 6 000.
  EXPECT_EQ(kinds(o->suggestions),
            "{\"kind\":\"UpsellCategory\",\"category\":\"time\"}\n"
            "{\"kind\":\"CutExpense\",\"category\":\"Power\",\"growth_pct\":50.0}\n");
}

TEST_F(Overview, EmptyPeriodAfterASellingOne) {
  sale(local(2026, 3, 3, 12), 3000);
  auto o = an::compute_analytics_overview_at(db.c(), now, from, to, 6);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->net_revenue, 0);
  // Without revenue the margin is given as 0, not as the result of a division by zero.
  EXPECT_EQ(o->profit_margin_pct, 0.0);
  EXPECT_EQ(o->median_daily_revenue, 0);
  EXPECT_TRUE(o->daily_series.empty());
  ASSERT_EQ(o->day_of_week.size(), 7u);
  ASSERT_EQ(o->hour_heatmap.size(), 24u);
  for (auto const& h : o->hour_heatmap) EXPECT_EQ(h.revenue_minor, 0);
  // From 3 000 to 0 is -100 %. The best day, weakest weekday, peak hours and margin are left out
  // when the period has no sales.
  EXPECT_EQ(kinds(o->insights), "{\"kind\":\"RevenueTrend\",\"value\":-100.0}\n");
  EXPECT_TRUE(o->suggestions.empty());
}

TEST_F(Overview, ReversedPeriodAndNoPreviousRevenue) {
  // The bounds are swapped here; the call returns an error and no overview.
  auto reversed = an::compute_analytics_overview_at(db.c(), now, to, from, 6);
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error(), "invalidDateRange");
  // A refund alone before the period: nothing positive to compare with.
  must(db.c().exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                   "gross_amount, net_amount, amount, currency, is_refund, deleted) VALUES (?1, 'orders', 'cash', 500, "
                   "0, 500, 500, 500, 'EUR', 1, 0)",
                   local(2026, 3, 3, 12)));
  // Hours 22 and 23 together make 900, against 800 for 21 and 22, so the peak takes in the last
  // hour of the day.
  sale(local(2026, 3, 12, 22), 800);
  sale(local(2026, 3, 12, 23), 100);
  auto o = an::compute_analytics_overview_at(db.c(), now, from, to, 6);
  ASSERT_TRUE(o) << o.error();
  // The week before nets -500, and a percentage of that would mean nothing, so the trend stays
  // empty and has no line among the observations.
  EXPECT_FALSE(o->trend_pct);
  // The late pair 22-23 makes the peak, up to hour 24; one category gives no advice.
  EXPECT_EQ(kinds(o->insights),
            "{\"kind\":\"BestDay\",\"date_label\":\"2026-03-12\",\"amount_minor\":900}\n"
            "{\"kind\":\"WeakestWeekday\",\"weekday\":3}\n"
            "{\"kind\":\"PeakHours\",\"from_hour\":22,\"to_hour\":24}\n"
            "{\"kind\":\"ProfitMargin\",\"pct\":100.0}\n");
  // There are no expenses in either week, so no cut is suggested either.
  EXPECT_TRUE(o->suggestions.empty());
}

}  // namespace
