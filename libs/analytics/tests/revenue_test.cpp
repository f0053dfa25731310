// Candles, metrics and forecasts over fixture ledgers and sessions in a real
// database file, in the Berlin time zone; each figure is worked out from the
// rows beside a plain SQL sum over the same rows.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/analytics/kpis.hpp"
#include "veradazud_server/models/analytics/revenue.hpp"
#include "veradazud_server/models/analytics_forecast/forecast.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace an = veradazud_server::models::analytics;
namespace af = veradazud_server::models::analytics_forecast;
using veradazud_types::types::insight::CandleTimeframe;

std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  auto const t = veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, s);
  if (!t) throw std::runtime_error("no such local time");
  return *t;
}

void add_sale(Connection& c, std::int64_t ts, std::int64_t net, bool refund = false) {
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
              "gross_amount, net_amount, amount, currency, is_refund, deleted) VALUES (?1, 'orders', 'cash', ?2, 0, ?2, "
              "?2, ?2, 'EUR', ?3, 0)",
              ts, net, refund ? 1 : 0));
}

std::int64_t plain_net(Connection& c, std::int64_t from, std::int64_t to) {
  auto const v = c.query_int64(
      "SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0) FROM transactions "
      "WHERE deleted = 0 AND timestamp BETWEEN ?1 AND ?2",
      from, to);
  return v && *v ? **v : -999999;
}

class Revenue : public ::testing::Test {
 protected:
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  void SetUp() override { must(db.c().exec("PRAGMA foreign_keys = OFF")); }
};

TEST_F(Revenue, HourlyCandleOfThreeRows) {
  auto& c = db.c();
  add_sale(c, local(2026, 3, 10, 10, 5), 300);
  add_sale(c, local(2026, 3, 10, 10, 20), 50, true);
  add_sale(c, local(2026, 3, 10, 10, 50), 200);
  auto const from = local(2026, 3, 10, 0, 0), to = local(2026, 3, 10, 23, 59, 59);
  auto candles = an::compute_revenue_candles(c, CandleTimeframe::Hourly, from, to, 6);
  ASSERT_TRUE(candles) << candles.error();
  ASSERT_EQ(candles->size(), 1u);
  auto const& k = candles->front();
  EXPECT_EQ(k.period_label, "2026-03-10 10");
  EXPECT_EQ(k.period_start, local(2026, 3, 10, 10, 0));
  EXPECT_EQ(k.open, 300);
  EXPECT_EQ(k.high, 300);
  EXPECT_EQ(k.low, -50);
  EXPECT_EQ(k.close, 200);
  EXPECT_EQ(k.volume, 450);
  EXPECT_EQ(k.volume, plain_net(c, from, to));
  EXPECT_EQ(k.tx_count, 3);
  EXPECT_FALSE(k.ma_short);
  // A reversed range is no error for candles, but is for the metrics.
  EXPECT_TRUE(an::compute_revenue_candles(c, CandleTimeframe::Daily, to, from, 6)->empty());
  auto reversed = an::compute_revenue_metrics(c, to, from, 6);
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error(), "invalidDateRange");
}

TEST_F(Revenue, MetricsOfFourDaysAndTheirTrend) {
  auto& c = db.c();
  // Previous four days: 20 in all; current four: 10, 20, 30, 40.
  add_sale(c, local(2026, 3, 6, 12, 0), 5);
  add_sale(c, local(2026, 3, 8, 12, 0), 15);
  std::int64_t const values[] = {30, 10, 40, 20};
  for (unsigned i = 0; i < 4; ++i) add_sale(c, local(2026, 3, 10 + i, 12, 0), values[i]);
  auto const from = local(2026, 3, 10, 0, 0), to = local(2026, 3, 13, 23, 59, 59);
  auto m = an::compute_revenue_metrics(c, from, to, 0);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->data_points, 4u);
  EXPECT_EQ(m->total, plain_net(c, from, to));
  EXPECT_EQ(m->total, 100);
  EXPECT_DOUBLE_EQ(m->mean, 25.0);
  EXPECT_EQ(m->median, 20);
  EXPECT_EQ(m->p25, 10);
  EXPECT_EQ(m->p50, 20);
  EXPECT_EQ(m->p75, 30);
  EXPECT_EQ(m->p90, 40);
  EXPECT_EQ(m->min, 10);
  EXPECT_EQ(m->max, 40);
  EXPECT_NEAR(m->std_dev, 12.909944, 1e-6);
  auto const prev_total = plain_net(c, local(2026, 3, 6, 0, 0), local(2026, 3, 9, 23, 59, 59));
  ASSERT_EQ(prev_total, 20);
  ASSERT_TRUE(m->trend_pct);
  EXPECT_DOUBLE_EQ(*m->trend_pct, (100.0 - 20.0) / 20.0 * 100.0);
  // A single day: no spread; a previous period without revenue: no trend.
  auto one = an::compute_revenue_metrics(c, local(2026, 3, 13, 0, 0), local(2026, 3, 13, 23, 0), 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->std_dev, 0.0);
  EXPECT_EQ(one->min, 20);
  EXPECT_EQ(one->max, 20);
  EXPECT_EQ(one->p90, 20);
  EXPECT_FALSE(an::compute_revenue_metrics(c, local(2026, 3, 6, 0, 0), local(2026, 3, 6, 1, 0), 0)->trend_pct);
  // An empty period: zeros.
  auto none = an::compute_revenue_metrics(c, local(2025, 1, 1, 0, 0), local(2025, 1, 2, 0, 0), 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, veradazud_types::types::insight::RevenueMetrics{});
}

TEST(RevenueCalendar, PreviousPeriodCountsBusinessDays) {
  ZoneGuard berlin{"Europe/Berlin"};
  struct Case {
    std::int64_t from, to;
    std::uint8_t hour;
    std::int64_t prev_from, prev_to;
  } const cases[] = {
      {local(2026, 3, 1, 0, 0), local(2026, 3, 31, 23, 59, 59), 0, local(2026, 1, 29, 0, 0),
       local(2026, 2, 28, 23, 59, 59)},
      {local(2026, 3, 10, 6, 0), local(2026, 3, 11, 5, 59, 59), 6, local(2026, 3, 9, 6, 0),
       local(2026, 3, 10, 5, 59, 59)},
  };
  for (auto const& c : cases) {
    auto const p = an::previous_business_period(c.from, c.to, c.hour);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->first, c.prev_from);
    EXPECT_EQ(p->second, c.prev_to);
  }
  EXPECT_FALSE(an::previous_business_period(10, 5, 0));
}

TEST(ForecastModel, SameWeekdayMeanInsideTheCalendar) {
  auto const first = 2026y / March / 1;
  auto const last = 2026y / March / 28;  // four weeks
  std::vector<af::DailyRecord> records = {
      {100, 3, 2026y / March / 2}, {300, 5, 2026y / March / 9}, {0, 0, 2026y / March / 16},
      {201, 2, 2026y / March / 23}, {999, 9, 2026y / April / 30},  // outside the calendar: ignored
  };
  auto points = af::compute_forecast(records, first, last, 2026y / March / 30, 7);
  ASSERT_TRUE(points);
  ASSERT_EQ(points->size(), 7u);
  auto const& monday = points->front();
  EXPECT_EQ(monday.date, "2026-03-30");
  EXPECT_EQ(monday.day_of_week, 0);
  EXPECT_EQ(monday.sample_count, 4);
  EXPECT_EQ(monday.revenue_minor, 150);  // (100 + 300 + 0 + 201) / 4 = 150.25
  EXPECT_EQ(monday.session_count, 3);    // 10 / 4 = 2.5 rounds away from zero
  auto bad = af::compute_forecast(records, first, last, 2026y / March / 30, 14);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupportedForecastHorizon");
  EXPECT_TRUE(af::compute_forecast(records, last, first, 2026y / March / 30, 7)->empty());
}

TEST_F(Revenue, ForecastOfAnEmptyLedger) {
  auto& c = db.c();
  auto f = an::compute_revenue_forecast(c, 0, 5);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->size(), 7u);
  for (auto const& d : *f) {
    EXPECT_EQ(d.forecast_amount, 0);
    EXPECT_EQ(d.sample_count, 8);
    EXPECT_DOUBLE_EQ(d.confidence, 1.0);
  }
  EXPECT_EQ(f->front().date, an::date_text(*an::business_date_for_epoch(std::time(nullptr), 5)));
  EXPECT_FALSE(an::compute_revenue_forecast(c, 4000000000u, 5));
  EXPECT_TRUE(an::build_forecast_response(c, std::time(nullptr), 5, 7)->empty());
  auto bad = an::build_forecast_response(c, std::time(nullptr), 5, 14);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unsupportedForecastHorizon");
}

TEST_F(Revenue, ForecastFromThreeDaysOfHistory) {
  auto& c = db.c();
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  auto const today = *an::business_date_for_epoch(now, 0);
  auto const first = *an::add_days(today, -3);
  add_sale(c, *veradazud_db::local_date_to_utc_timestamp(first, 12, 0, 0), 700);
  must(c.exec("INSERT INTO sessions (session_type, mac, start_time, is_open) VALUES ('pc', 'AA', ?1, 0)",
              *veradazud_db::local_date_to_utc_timestamp(first, 13, 0, 0)));
  auto points = an::build_forecast_response(c, now, 0, 7);
  ASSERT_TRUE(points) << points.error();
  // Only the days four, five and six after today reach back a week into the
  // three known days.
  ASSERT_EQ(points->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*points)[i].date, an::date_text(*an::add_days(today, 4 + static_cast<int>(i))));
    EXPECT_EQ((*points)[i].sample_count, 1);
  }
  EXPECT_EQ((*points)[0].revenue_minor, 700);
  EXPECT_EQ((*points)[0].session_count, 1);
  EXPECT_EQ((*points)[1].revenue_minor, 0);
}

}  // namespace

namespace {

TEST(KeyFigures, OccupancyOfTheElapsedSpan) {
  struct Case {
    std::int64_t from, to, now, busy;
    std::uint32_t stations;
    std::optional<double> pct;
  } const cases[] = {
      {0, 5999, 1'000'000, 60, 2, 60.0 / (2 * 100) * 100},  // 100 minutes, two stations
      {0, 5999, 2999, 60, 2, 60.0 / (2 * 50) * 100},        // only the elapsed 50 minutes count
      {0, 5999, 1'000'000, 60, 0, std::nullopt},            // no stations
      {0, 58, 1'000'000, 1, 1, std::nullopt},               // under a minute
      {100, 5999, 50, 1, 1, std::nullopt},                  // not begun
      {0, 59, 1'000'000, 5, 1, 500.0},                      // not capped
  };
  for (auto const& c : cases) EXPECT_EQ(an::occupancy_pct(c.from, c.to, c.now, c.busy, c.stations), c.pct) << c.to;
}

TEST_F(Revenue, KeyFiguresBesidePlainSums) {
  auto& c = db.c();
  auto const from = local(2026, 3, 10, 8, 0), to = local(2026, 3, 10, 17, 59, 59);
  add_sale(c, local(2026, 3, 10, 9, 0), 400);
  add_sale(c, local(2026, 3, 10, 15, 10), 800);
  add_sale(c, local(2026, 3, 10, 15, 40), 100, true);
  must(c.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'pc1', 0, 0), ('BB', 'pc2', 0, 0)"));
  must(c.exec("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open) VALUES "
              "('pc', 'AA', ?1, ?2, 60, 0), ('pc', 'BB', ?3, ?4, 30, 0)",
              local(2026, 3, 10, 9, 0), local(2026, 3, 10, 10, 0), local(2026, 3, 10, 12, 0),
              local(2026, 3, 10, 12, 30)));
  auto k = an::compute_analytics_kpis_at(c, from, to, 6, to + 86400);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->net_revenue, plain_net(c, from, to));
  EXPECT_EQ(k->net_revenue, 1100);
  EXPECT_EQ(k->session_count, 2u);
  ASSERT_TRUE(k->arps);
  EXPECT_DOUBLE_EQ(*k->arps, 550.0);
  EXPECT_EQ(k->capacity_units, 2u);
  ASSERT_TRUE(k->occupancy_pct);
  EXPECT_DOUBLE_EQ(*k->occupancy_pct, 90.0 / (2 * 600) * 100);
  EXPECT_EQ(k->peak_hour, 15u);
  EXPECT_EQ(k->forecast_next7.size(), 7u);
}

}  // namespace
