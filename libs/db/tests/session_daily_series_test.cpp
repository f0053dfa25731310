// The daily series of the session statistics: one row per local day with
// closed sessions, their seconds and their count, filtered and in day order.

#include <gtest/gtest.h>

#include <ctime>

#include "session_store_support.hpp"
#include "veradazud_db/sessions/daily_series.hpp"

namespace {

namespace ds = veradazud_db::sessions::daily_series;

// Noon, local time, of 2026-03-<day>.
std::int64_t noon(int day) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

void session(veradazud_db::Connection& c, std::int64_t start, std::int64_t minutes, bool open,
             std::string const& mac = "m1") {
  auto r = c.exec("INSERT INTO sessions (session_type, mac, is_open, start_time, duration_minutes) "
                  "VALUES ('pc', ?1, ?2, ?3, ?4)",
                  mac, open ? 1 : 0, start, minutes);
  ASSERT_TRUE(r) << r.error().message;
}

}  // namespace

TEST(SessionDailySeries, OneRowPerDayWithClosedSessions) {
  auto c = vz_test::schema_db();
  session(*c, noon(3), 30, false);
  session(*c, noon(3) + 60, 15, false);
  session(*c, noon(3) + 120, 99, true);  // still running: not counted
  session(*c, noon(5), 60, false, "m2");
  session(*c, noon(9), 10, false);  // outside the range

  ds::SeriesFilter f;
  f.from = noon(1);
  f.to = noon(8);
  auto days = ds::session_days(*c, f);
  ASSERT_TRUE(days) << days.error();
  EXPECT_EQ(*days, (std::vector<ds::SessionDay>{{"2026-03-03", 45 * 60, 2}, {"2026-03-05", 3600, 1}}));

  f.mac = "m2";
  days = ds::session_days(*c, f);
  ASSERT_TRUE(days);
  EXPECT_EQ(*days, (std::vector<ds::SessionDay>{{"2026-03-05", 3600, 1}}));

  // A business day that begins at 13:00 puts noon on the day before.
  f.mac.reset();
  f.day_offset_seconds = -13 * 3600;
  days = ds::session_days(*c, f);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0].day, "2026-03-02");
}

TEST(SessionDailySeries, ARowThatCannotBeReadEndsTheSeries) {
  auto c = vz_test::schema_db();
  struct Case {
    char const* sql;
    char const* error;
  };
  for (auto const& k : {Case{"SELECT NULL, 60, 1", "NULL"}, Case{"SELECT '2026-03-01', 60, 4294967296", "out of range"}}) {
    auto st = c->prepare(k.sql);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
    auto d = ds::map_session_day(*st);
    ASSERT_FALSE(d) << k.sql;
    EXPECT_NE(d.error().find(k.error), std::string::npos) << d.error();
  }
  auto st = c->prepare("SELECT '2026-03-01', 120, 4294967295");
  ASSERT_TRUE(st && st->step());
  auto d = ds::map_session_day(*st);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (ds::SessionDay{"2026-03-01", 120, 4294967295u}));
}
