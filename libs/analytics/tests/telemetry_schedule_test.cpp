// Which contribution reports are due: the periods the push log lacks, in
// their order, a refused period skipped between two that are sent, the
// bounds of a day and a month, and the warning limit.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/telemetry/queries.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/telemetry/schedule.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace tel = veradazud_server::models::telemetry;
namespace an = veradazud_server::models::analytics;
namespace tq = veradazud_db::telemetry::queries;

TEST(TelemetrySchedule, DayAndMonthBounds) {
  ZoneGuard berlin{"Europe/Berlin"};
  auto const at = [](int y, unsigned m, unsigned d, unsigned h) {
    return *veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, 0, 0);
  };
  EXPECT_EQ(tel::daily_bounds(year{2026} / 3 / 10, 6), std::pair(at(2026, 3, 10, 6), at(2026, 3, 11, 6)));
  // March crosses the change to summer time: one hour short.
  auto const march = tel::monthly_bounds(year{2026} / 3 / 1, 30);
  ASSERT_TRUE(march);
  EXPECT_EQ(*march, std::pair(at(2026, 3, 1, 23), at(2026, 4, 1, 23)));
  EXPECT_EQ(march->second - march->first, 31 * 86400 - 3600);
  EXPECT_EQ(tel::telemetry_pc_currency(std::nullopt), "");
  EXPECT_EQ(tel::telemetry_pc_currency("EUR"), "EUR");
}

TEST(TelemetrySchedule, OneWarningPerFiveMinutes) {
  std::atomic<std::int64_t> last{0};
  EXPECT_TRUE(tel::should_emit_rate_limited_warning(last));
  EXPECT_FALSE(tel::should_emit_rate_limited_warning(last));
  last = last.load() - 300;
  EXPECT_TRUE(tel::should_emit_rate_limited_warning(last));
}

TEST(TelemetrySchedule, TheDuePeriodsInOrderWithARefusedOneSkipped) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb file;
  auto db = *veradazud_db::DbConn::open(file.path().string());
  auto const now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  auto const today = *an::business_date_for_epoch(now, 6);
  auto const day = [&](int back) { return *an::add_days(today, -back); };
  year_month const this_month{today.year(), today.month()};
  auto const month_key = [&](int back) { return an::date_text((this_month - months(back)) / 1); };
  {
    auto c = db->get_conn();
    must(c->exec("PRAGMA foreign_keys = OFF"));
    for (int back = 1; back <= 31; ++back)
      if (back != 31 && back != 5 && back != 1) ASSERT_TRUE(tq::record_push(*c, "daily", an::date_text(day(back)), true, {}));
    // A refusal or a failed attempt leaves the period due.
    ASSERT_TRUE(tq::record_push(*c, "daily", an::date_text(day(1)), false, "serverRejected"));
    ASSERT_TRUE(tq::record_push(*c, "monthly", month_key(2), true, {}));
    ASSERT_TRUE(tq::record_push(*c, "monthly", month_key(3), true, {}));
    // Five days back the member revenue exceeds the day's total: refused.
    auto const noon = *veradazud_db::local_date_to_utc_timestamp(day(5), 12, 0, 0);
    must(c->exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                 "gross_amount, net_amount, amount, currency, is_refund, deleted, member_id) VALUES (?1, 'sessions', "
                 "'cash', 100, 0, 100, 100, 100, 'EUR', 0, 0, 'm1')",
                 noon));
    must(c->exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                 "gross_amount, net_amount, adjustment_amount, amount, currency, is_refund, deleted) VALUES (?1, "
                 "'orders', 'cash', 0, 0, 0, -500, 500, 0, 'EUR', 0, 0)",
                 noon + 60));
  }
  auto const due = tel::collect_due_reports(*db, "DE", " eur ", 6, {});
  ASSERT_TRUE(due) << due.error();
  std::vector<std::string> got;
  for (auto const& r : *due) got.push_back(r.period_type + " " + r.metric_date);
  EXPECT_EQ(got, (std::vector<std::string>{"daily " + an::date_text(day(31)), "daily " + an::date_text(day(1)),
                                           "monthly " + month_key(1)}));
  ASSERT_FALSE(due->empty());
  EXPECT_EQ((*due)[0].country, "DE");
  EXPECT_EQ((*due)[0].currency, "EUR");

  {
    auto c = db->get_conn();
    ASSERT_TRUE(tq::record_push(*c, "daily", an::date_text(day(31)), true, {}));
    ASSERT_TRUE(tq::record_push(*c, "daily", an::date_text(day(1)), true, {}));
    ASSERT_TRUE(tq::record_push(*c, "monthly", month_key(1), true, {}));
  }
  auto const rest = tel::collect_due_reports(*db, std::nullopt, std::nullopt, 6, {});
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_TRUE(rest->empty());
}

}  // namespace
