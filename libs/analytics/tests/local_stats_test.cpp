// The owner's local statistics overview over a database file in the Berlin
// time zone: an empty database, refused dates, package sales by name and the
// weekday-by-hour usage of the last 90 business days.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/telemetry/local_stats.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace tel = veradazud_server::models::telemetry;
namespace an = veradazud_server::models::analytics;

// The tests follow the real clock, so expected dates are derived from today instead of being
// written out.
class LocalStats : public ::testing::Test {
 protected:
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb file;
  std::shared_ptr<veradazud_db::DbConn> db;
  year_month_day today{};
  void SetUp() override {
    auto opened = veradazud_db::DbConn::open(file.path().string());
    ASSERT_TRUE(opened);
    db = *opened;
    sql("PRAGMA foreign_keys = OFF");
    auto const now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // The 6 is the hour at which a business day starts and must match the 6 handed to the
    // overview; at 03:00 local time, today is still the previous calendar date.
    today = *an::business_date_for_epoch(now, 6);
  }
  void sql(std::string const& text, auto const&... args) {
    auto c = db->get_conn();
    must(c->exec(text, args...));
  }
  // The local time must exist, because the result is dereferenced unchecked. The tests ask only
  // for Tuesdays and Wednesdays, while Berlin changes its clocks on Sundays.
  static std::int64_t at(year_month_day d, unsigned h, unsigned m = 0) {
    return *veradazud_db::local_date_to_utc_timestamp(d, h, m, 0);
  }
};

TEST_F(LocalStats, AnEmptyDatabase) {
  auto const o = tel::build_local_stats_overview_with_console_runtime(*db, std::nullopt, 6, {});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->yesterday.metric_date, an::date_text(*an::add_days(today, -1)));
  EXPECT_TRUE(o->campaign_sales_yesterday.empty());
  EXPECT_EQ(o->member_count, 0);
  EXPECT_EQ(o->active_member_count_30d, 0);
  // Without sessions the matrix keeps its full shape of 7 weekdays by 24 hours, filled with zeros.
  EXPECT_EQ(o->weekday_hour_matrix, std::vector<std::vector<std::int64_t>>(7, std::vector<std::int64_t>(24, 0)));
  EXPECT_EQ(o->matrix_days, 90);
  EXPECT_FALSE(o->busiest_hour || o->quietest_hour || o->busiest_weekday || o->quietest_weekday);
  // One date that is not in the calendar, one with the wrong separators and one with a two-digit
  // year; all give the same error.
  for (auto const* bad : {"2024-02-30", "2024/02/01", "24-02-01"}) {
    auto const r = tel::build_local_stats_overview_with_console_runtime(*db, std::string(bad), 6, {});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "dateRange");
  }
}

TEST_F(LocalStats, PackageSalesAndTheWeekdayHourMatrix) {
  // A Tuesday two to three weeks back.
  auto tuesday = *an::add_days(today, -14);
  while (an::weekday_from_monday(tuesday) != 1) tuesday = *an::add_days(tuesday, -1);
  // The loop above steps back at most six days, so the Tuesday lies 14 to 20 days before today,
  // inside the 90-day window.
  auto const wednesday = *an::add_days(tuesday, 1);
  sql("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open) VALUES "
      "('pc', 'AA', ?1, ?2, 105, 0), ('pc', 'AA', ?3, ?4, 60, 0)",
      at(tuesday, 21, 30), at(tuesday, 23, 15), at(wednesday, 2), at(wednesday, 3));
  sql("INSERT INTO packages (id, campaign_id, name, description, base_type, bonus_type, base_qty, bonus_qty, "
      "pay_price) VALUES (7, '1', 'Night', '', 'minutes', 'none', 60, 0, 500)");
  auto const day = at(tuesday, 12);
  // Two purchases of package 7 make 1000. The other two, one with no package id and one with an id
  // that has no package row, make 300 + 200 = 500.
  sql("INSERT INTO member_campaign_purchases (member_id, package_id, purchased_at, payment_minor, snapshot_json) VALUES "
      "('m1', 7, ?1, 500, '{}'), ('m1', 7, ?1, 500, '{}'), ('m2', NULL, ?1, 300, '{}'), ('m2', 99, ?1, 200, '{}')",
      day);
  // With a date given, the fields named after yesterday hold that date's figures.
  auto const o = tel::build_local_stats_overview_with_console_runtime(*db, an::date_text(tuesday), 6, {});
  ASSERT_TRUE(o) << o.error();
  ASSERT_EQ(o->campaign_sales_yesterday.size(), 2u);
  EXPECT_EQ(o->campaign_sales_yesterday[0], (veradazud_types::types::telemetry::LocalCampaignSaleStat{7, "Night", 2, 1000}));
  // Without a package row the purchases come together as package 0.
  EXPECT_EQ(o->campaign_sales_yesterday[1], (veradazud_types::types::telemetry::LocalCampaignSaleStat{0, "", 2, 500}));
  // 105 minutes on Tuesday evening plus 60 after midnight, which still count for Tuesday.
  EXPECT_EQ(o->yesterday.pc_occupied_minutes, 165);

  // Rows: Tuesday (1) gets 21:30–23:15 and, the night being Tuesday's
  // business day, Wednesday 02:00–03:00 in column 2.
  std::int64_t tuesdays = 0;
  // The window ends yesterday and holds 12 or 13 Tuesdays, depending on today's weekday. The
  // matrix holds averages per Tuesday, so this is the divisor.
  for (int back = 90; back >= 1; --back)
    if (an::weekday_from_monday(*an::add_days(today, -back)) == 1) ++tuesdays;
  auto const& m = o->weekday_hour_matrix;
  // Integer division drops the fraction: with 13 Tuesdays, 30 / 13 gives 2 and 60 / 13 gives 4.
  EXPECT_EQ(m[1][21], 30 / tuesdays);
  EXPECT_EQ(m[1][22], 60 / tuesdays);
  EXPECT_EQ(m[1][23], 15 / tuesdays);
  EXPECT_EQ(m[1][2], 60 / tuesdays);
  std::int64_t others = 0;
  // Had the night session been filed under its calendar date, it would show up in row 2 here.
  for (std::size_t r = 0; r < 7; ++r)
    for (std::size_t c = 0; c < 24; ++c)
      if (r != 1) others += m[r][c];
  EXPECT_EQ(others, 0);
  // Weekdays count from 1 here but from 0 in the matrix rows, so Tuesday is 2. It is also the
  // quietest, since weekdays without usage are left out.
  EXPECT_EQ(o->busiest_weekday, 2);
  EXPECT_EQ(o->quietest_weekday, 2);
  // Hours 2 and 22 tie for the busiest: the later wins; the quietest is the
  // earliest among those at least 5 % of it.
  EXPECT_EQ(o->busiest_hour, 22);
  // Hour 23 has 15 minutes against 60 in the busiest hour, well over the 5 % limit of 3; hours
  // without usage fall below it.
  EXPECT_EQ(o->quietest_hour, 23);
}

}  // namespace
