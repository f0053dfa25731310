// The cafeteria sales statistics: which orders count, the totals, products,
// categories and business days, the median order (the mean of the middle
// two for an even count) and the histogram of order totals.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/orders/stats.hpp"

namespace {

using namespace vz_test;
namespace oq = veradazud_db::orders::queries;
namespace insight = veradazud_types::types::insight;

// A closed cafeteria order opened at `at` with one line per amount; its
// total is their sum.
std::int64_t sale(Connection& c, std::int64_t at, std::vector<std::int64_t> lines,
                  std::optional<std::int64_t> product = std::nullopt) {
  // The row is written as closed at once, without the store's closing step, so the total has to be
  // set by hand below.
  auto const id = add_order_row(c, OrderSpec{}.created(at).with_status("closed"));
  std::int64_t total = 0;
  for (auto const l : lines) {
    add_line(c, id, product, 1, l);
    total += l;
  }
  must(c.exec("UPDATE orders SET total_amount = ?1 WHERE id = ?2", total, id));
  return id;
}

// Leaves date_key unset. The statistics then take from and to as they stand, which is why a filter
// with neither fails on the missing from.
insight::StatsFilter period(std::int64_t from, std::int64_t to) {
  insight::StatsFilter f;
  f.from = from;
  f.to = to;
  return f;
}

TEST(OrderSalesStats, MedianOfOddAndEvenCounts) {
  SettlementDb db;
  auto& c = db.c();
  // With no orders the median is 0 and the call still succeeds.
  EXPECT_EQ(oq::closed_order_amounts(c, 0, 1000, std::nullopt)->median, 0);
  // Stored as 100, 300, 200, so taking the middle row without sorting by amount would give 300.
  sale(c, 100, {100});
  sale(c, 110, {300});
  sale(c, 120, {200});
  auto three = oq::closed_order_amounts(c, 0, 1000, std::nullopt);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->count, 3);
  EXPECT_EQ(three->largest, 300);
  EXPECT_EQ(three->median, 200);

  // 100 and 201: 150.5, half away from zero.
  auto two = oq::closed_order_amounts(c, 0, 105, std::nullopt);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->count, 1);
  sale(c, 130, {201});
  auto pair = oq::closed_order_amounts(c, 95, 135, std::nullopt);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->count, 4);
  // The middle amounts 200 and 201 average 200.5, which rounds to 201.
  EXPECT_EQ(pair->median, 201);  // 100, 200, 201, 300
  // Cancelled orders drop out, which leaves 100 and 201 as the two middle amounts.
  must(c.exec("UPDATE orders SET status = 'cancelled' WHERE total_amount IN (200, 300)"));
  pair = oq::closed_order_amounts(c, 0, 1000, std::nullopt);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->count, 2);
  EXPECT_EQ(pair->median, 151);
}

TEST(OrderSalesStats, OnlyClosedCafeteriaOrdersOfThePeriodAndCashierCount) {
  SettlementDb db;
  auto& c = db.c();
  add_cashier_row(c, "ann");
  must(c.exec("INSERT INTO products (name, category, unit, in_stock, sale_price) VALUES ('Tea', 'Drinks', 'pcs', 0, 50)"));
  auto const tea = c.last_insert_rowid();
  // Two lines of one product in a single order tell the quantity sold, 2, from the number of
  // orders, 1. The category count below also goes by orders.
  auto const a = sale(c, 1000, {50, 50}, tea);
  must(c.exec("UPDATE order_items SET product_name = 'Tea' WHERE order_id = ?1", a));
  // This line has no product, so its revenue cannot be traced to a category and lands under
  // "Unknown".
  auto const b = sale(c, 2000, {125});
  must(c.exec("UPDATE orders SET cashier_id = 'ann' WHERE id = ?1", b));
  // Not counted: an open order, a service charge, one outside the period.
  add_order_row(c, OrderSpec{}.created(1500));
  // Closed and inside the period, so its source alone keeps it out.
  auto const usb = sale(c, 1500, {999});
  must(c.exec("UPDATE orders SET source = 'usb_copy' WHERE id = ?1", usb));
  sale(c, 99999, {777});

  auto s = oq::get_sales_stats(c, period(0, 5000), 0, 0);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->total_sales, 225);
  EXPECT_EQ(s->total_orders, 2u);
  EXPECT_EQ(s->avg_order_value, 113);  // 112.5 rounded half away from zero
  ASSERT_EQ(s->top_products.size(), 2u);
  EXPECT_EQ(s->top_products[0].product_name, "item");
  EXPECT_EQ(s->top_products[0].total_revenue, 125);
  EXPECT_EQ(s->top_products[1].product_name, "Tea");
  EXPECT_DOUBLE_EQ(s->top_products[1].qty_sold, 2);
  EXPECT_EQ(s->top_products[1].order_count, 1u);
  ASSERT_EQ(s->by_category.size(), 2u);
  EXPECT_EQ(s->by_category[0].name, "Unknown");
  EXPECT_DOUBLE_EQ(s->by_category[0].percentage, 125.0 / 225.0 * 100.0);
  EXPECT_EQ(s->by_category[1].name, "Drinks");
  EXPECT_EQ(s->by_category[1].count, 1u);
  // The date labels depend on the machine's time zone, so the test checks the sum over the days
  // and not the dates.
  std::int64_t days = 0;
  for (auto const& d : s->daily_series) days += d.value;
  EXPECT_EQ(days, 225);
  // These statistics leave the histogram empty; order_basket_histogram builds it from a width and
  // a number of buckets.
  EXPECT_TRUE(s->basket_histogram.empty());

  auto f = period(0, 5000);
  f.cashier_id = "ann";
  s = oq::get_sales_stats(c, f, 0, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_sales, 125);
  EXPECT_EQ(oq::closed_order_amounts(c, 0, 5000, std::string("ann"))->median, 125);

  insight::StatsFilter missing;
  EXPECT_EQ(oq::get_sales_stats(c, missing, 0, 0).error(), "Missing 'from' timestamp");
  // The unknown key is reported ahead of the from that is still missing.
  missing.date_key = "someday";
  EXPECT_EQ(oq::get_sales_stats(c, missing, 0, 0).error(), "Invalid or unsupported date_key");
}

TEST(OrderSalesStats, HistogramOfOrderTotals) {
  SettlementDb db;
  auto& c = db.c();
  for (std::int64_t v : {50, 120, 180, 430, 10000}) sale(c, 100, {v});
  // 10000 over 8 buckets is 1250, raised to the next round step, 2000. The histogram below is
  // given a width of 100 instead.
  auto const width = oq::basket_bucket_width(5, 10000, 8, 2);
  EXPECT_EQ(width, 2000);
  // Four buckets of 100 start at 0, 100, 200 and 300. No total falls between 200 and 300, and that
  // bucket is left out instead of being returned with a count of 0.
  auto bins = oq::order_basket_histogram(c, 0, 1000, std::nullopt, 100, 4);
  ASSERT_TRUE(bins) << bins.error();
  // 50 | 120, 180 | 430 and 10000 in the last, open bucket.
  ASSERT_EQ(bins->size(), 3u);
  EXPECT_EQ((*bins)[0], (insight::AmountBin{0, 100, 1, 50}));
  EXPECT_EQ((*bins)[1], (insight::AmountBin{100, 200, 2, 300}));
  // The last bucket keeps its nominal end of 400 although it takes everything from 300 up: 430 +
  // 10000 = 10430.
  EXPECT_EQ((*bins)[2], (insight::AmountBin{300, 400, 2, 10430}));
  EXPECT_TRUE(oq::order_basket_histogram(c, 0, 1000, std::nullopt, 0, 8)->empty());
  EXPECT_TRUE(oq::order_basket_histogram(c, 0, 1000, std::nullopt, 100, 0)->empty());
}

TEST(OrderSalesStats, BucketWidths) {
  struct Case {
    std::int64_t count, largest;
    std::uint8_t buckets, digits;
    std::int64_t width;
  };
  // The largest total is divided by the buckets and raised to the next 1, 2 or 5 times a power of
  // ten: 4730 / 8 is 591.25 and becomes 1000, 1600 / 8 is exactly 200 and stays, 1700 / 8 is 212.5
  // and becomes 500. The digits set a least width of one whole currency unit, so a largest total
  // of 0 with two digits gives 100. No orders or no buckets give 0.
  Case const cases[] = {
      {3, 500, 8, 2, 100}, {3, 4730, 8, 2, 1000}, {0, 0, 8, 2, 0},   {3, 0, 8, 2, 100},
      {3, 500, 0, 2, 0},   {3, 16, 8, 0, 2},      {3, 1600, 8, 0, 200}, {3, 1700, 8, 0, 500},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(std::to_string(k.largest) + "/" + std::to_string(k.buckets));
    EXPECT_EQ(oq::basket_bucket_width(k.count, k.largest, k.buckets, k.digits), k.width);
  }
}

TEST(OrderSalesStats, BusinessDaysAreTheDatabasesLocalDatesLessTheDayStart) {
  SettlementDb db;
  auto& c = db.c();
  // Around midnight and the day start, across a year end and a leap day.
  for (std::int64_t t : {1704063599LL, 1704063600LL, 1704081599LL, 1704081600LL, 1709164800LL, 1709251199LL,
                         1709251200LL, 946684799LL})
    sale(c, t, {10});
  for (std::uint32_t start : {0u, 5u, 23u}) {
    SCOPED_TRACE(start);
    auto s = oq::get_sales_stats(c, period(0, 2000000000), 0, start);
    ASSERT_TRUE(s) << s.error();
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (auto const& d : s->daily_series) got.emplace_back(d.date, d.count);
    // The expected days come from SQLite's own local date, so the test does not depend on the zone
    // it runs in. The start hour is taken off after the change to local time: one hour ahead of
    // UTC, 1704081599 is 04:59:59 on 1 January and with a start of 5 counts for 31 December, while
    // 1704081600 is 05:00:00 and stays on 1 January.
    std::vector<std::pair<std::string, std::int64_t>> want;
    auto st = c.prepare("SELECT date(created_at,'unixepoch','localtime',?1) AS day, COUNT(*) FROM orders "
                        "GROUP BY day ORDER BY day");
    ASSERT_TRUE(st);
    st->bind(1, "-" + std::to_string(start) + " hours");
    while (*st->step()) want.emplace_back(st->text(0), st->int64(1));
    // The query yields no row for a day without sales, so the series must not be filled up with
    // zeros.
    EXPECT_EQ(got, want);
  }
}

}  // namespace
