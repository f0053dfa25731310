// Console statistics on a real database file, the expected figures worked
// out by hand from the sessions each case writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "console_store_support.hpp"
#include "veradazud_db/consoles/queries.hpp"

namespace {

namespace cq = veradazud_db::consoles::queries;
using veradazud_types::types::insight::ConsoleStats;
using veradazud_types::types::insight::ConsoleUsageRow;
using veradazud_types::types::insight::DailyDataPoint;
using veradazud_types::types::insight::StatsFilter;

// Runs every case in UTC so that local dates are the dates written here.
class ScopedTz {
 public:
  // Copies the old value before setting the new one, because the text returned by getenv may
  // change or become invalid after setenv.
  explicit ScopedTz(char const* zone = "UTC") {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  // Restores the zone for whatever runs next in the process. A variable that was not set before is
  // removed, since an empty TZ is not the same as none.
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  // Empty when TZ was not set at all, which the destructor must tell apart from a TZ set to an
  // empty text.
  std::optional<std::string> old_;
};

// Session times, durations and period bounds in these cases are all in seconds.
constexpr std::int64_t H = 3600;
constexpr std::int64_t DAY = 86400;
// 2026-03-10 00:00:00 UTC.
constexpr std::int64_t MAR10 =
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 10}.time_since_epoch().count() * DAY;
// Thirty days after the sessions, so that a period is not cut short by the current time unless a
// case passes an earlier one.
constexpr std::int64_t NOW = MAR10 + 30 * DAY;

// Both bounds are inclusive, which is why a period of one whole day ends at DAY - 1.
StatsFilter custom(std::int64_t from, std::int64_t to) {
  StatsFilter f;
  f.date_key = "custom";
  f.from = from;
  f.to = to;
  return f;
}

class ConsoleStatsTest : public ::testing::Test {
 protected:
  ConsoleStatsTest() : console_(vz_test::add_console_row(db_.c(), "PS-1", "PS5")) {}

  // Takes the current time as an argument, so the figures do not depend on the real clock. An
  // error is recorded as a failure and answered with empty statistics, because a fatal check
  // cannot be used in a function that returns a value.
  ConsoleStats stats(StatsFilter const& f, std::uint32_t day_start = 0, std::int64_t now = NOW) {
    auto r = cq::get_console_stats_at(db_.c(), f, 0, day_start, now);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ConsoleStats{};
  }
  // Returns a reference into s, so the statistics must outlive it. A console that is missing
  // throws, which gtest reports as a failure of the test.
  ConsoleUsageRow const& row(ConsoleStats const& s, std::int64_t id) {
    for (auto const& r : s.consoles)
      if (r.console_id == id) return r;
    throw std::runtime_error("no row for console " + std::to_string(id));
  }

  // Declared first, so the zone is set before the database is opened and restored after it is
  // closed. console_ comes last because its value is inserted through db_.
  ScopedTz utc_;
  vz_test::SettlementDb db_;
  std::int64_t console_;
};

TEST_F(ConsoleStatsTest, ANightSessionLandsOnItsBusinessDay) {
  // 20:00 on the 10th to 04:00 on the 11th, played throughout.
  vz_test::add_console_session(db_.c(), console_, MAR10 + 20 * H, MAR10 + 28 * H, 8 * H);
  // From the start of the 9th to the last second of the 12th: four whole days.
  auto const period = custom(MAR10 - DAY, MAR10 + 3 * DAY - 1);

  // With days starting at 06:00, the 10th runs until 06:00 on the 11th and holds all eight hours.
  auto const six = stats(period, 6);
  EXPECT_EQ(six.daily_series, (std::vector<DailyDataPoint>{{"2026-03-10", 8 * H, 1}}));
  EXPECT_EQ(row(six, console_).total_duration, 8 * H);

  // With days starting at midnight, the play is split into four hours before and four after. The
  // session itself is counted once, on the day it began, so the 11th shows time but no session.
  auto const midnight = stats(period, 0);
  EXPECT_EQ(midnight.daily_series,
            (std::vector<DailyDataPoint>{{"2026-03-10", 4 * H, 1}, {"2026-03-11", 4 * H, 0}}));
  EXPECT_EQ(midnight.total_sessions, 1u);
  // Utilisation against the four days of the period.
  EXPECT_DOUBLE_EQ(row(midnight, console_).utilization_pct, 8.0 * H / (4.0 * DAY) * 100.0);
}

TEST_F(ConsoleStatsTest, ASessionBegunBeforeThePeriodAddsOnlyItsSecondsInside) {
  auto const from = MAR10;
  // It began before the period, so its takings of 1000, its charge of 300 and its count all stay
  // out. Only the hour after `from` is added.
  auto const early = vz_test::add_console_session(db_.c(), console_, from - H, from + H, 2 * H, 300);
  vz_test::add_console_ledger(db_.c(), early, 1000);
  // Begun inside, ended after `to`: counted and paid in full, time cut at `to`.
  auto const late = vz_test::add_console_session(db_.c(), console_, from + 5 * H, from + 7 * H, 2 * H, 200);
  vz_test::add_console_ledger(db_.c(), late, 800);
  // The inclusive end makes the period six full hours, so the late session contributes just its
  // first hour, from 5 h to 6 h.
  auto const s = stats(custom(from, from + 6 * H - 1));
  auto const& r = row(s, console_);
  EXPECT_EQ(r.session_count, 1u);
  EXPECT_EQ(r.total_revenue, 800);
  EXPECT_EQ(r.equipment_amount, 200);
  EXPECT_EQ(r.total_duration, H + H);
  EXPECT_EQ(s.total_duration, 2 * H);
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2026-03-10", 2 * H, 1}}));
}

TEST_F(ConsoleStatsTest, RevenueCountsRefundsNegativeAndIgnoresDeletedAndOtherRows) {
  auto const other = vz_test::add_console_row(db_.c(), "XB-1", "Xbox");
  auto const table = vz_test::add_console_row(db_.c(), "Table 1", "Table", true);
  auto const a = vz_test::add_console_session(db_.c(), console_, MAR10 + H, MAR10 + 2 * H, H, -50);
  vz_test::add_console_ledger(db_.c(), a, 1000);
  // The refund lowers the takings to 1000 - 300 = 700. The deleted 500 and the 700 booked under
  // the kind "pc" must not change that.
  vz_test::add_console_ledger(db_.c(), a, 300, true);
  vz_test::add_console_ledger(db_.c(), a, 500, false, true);
  vz_test::add_console_ledger(db_.c(), a, 700, false, false, "pc");
  auto const b = vz_test::add_console_session(db_.c(), other, MAR10 + H, MAR10 + 2 * H, H, 150);
  vz_test::add_console_ledger(db_.c(), b, 900);
  // A table is no console for these figures: its 5000, its hour and its session are missing from
  // every total below.
  auto const t = vz_test::add_console_session(db_.c(), table, MAR10 + H, MAR10 + 2 * H, H);
  vz_test::add_console_ledger(db_.c(), t, 5000);
  // Not completed: never read.
  vz_test::add_console_session(db_.c(), other, MAR10 + 3 * H, MAR10 + 4 * H, H, 0, false);

  auto const s = stats(custom(MAR10, MAR10 + DAY - 1));
  ASSERT_EQ(s.consoles.size(), 2u);
  EXPECT_EQ(s.consoles[0].console_id, other);  // the larger takings first
  EXPECT_EQ(s.consoles[0].total_revenue, 900);
  EXPECT_EQ(s.consoles[1].total_revenue, 700);
  EXPECT_EQ(s.consoles[1].equipment_amount, 0);  // a negative charge counts 0
  EXPECT_EQ(s.total_revenue, 1600);
  EXPECT_EQ(s.total_equipment, 150);
  EXPECT_EQ(s.total_sessions, 2u);
  EXPECT_EQ(s.total_consoles, 2u);
  // One hour from each of the two consoles. The table's hour or the uncompleted session would
  // raise it.
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2026-03-10", 2 * H, 2}}));
}

TEST_F(ConsoleStatsTest, SegmentsCountOnlyWhenTheyAddUpExactly) {
  // A two-hour session played for one hour; the period holds its second hour.
  struct Case {
    char const* what;
    std::int64_t segment_end;
    // Seconds of play expected inside the second hour of the session.
    std::int64_t in_period;
  };
  for (auto const& k : {Case{"exact: all play in the first hour", MAR10 + H, 0},
                        Case{"one second short: even spread", MAR10 + H - 1, H / 2}}) {
    SCOPED_TRACE(k.what);
    // Each case has its own database, which hides the fixture's, so the first case's session
    // cannot add to the second.
    vz_test::SettlementDb db;
    auto const id = vz_test::add_console_row(db.c(), "C");
    auto const s = vz_test::add_console_session(db.c(), id, MAR10, MAR10 + 2 * H, H);
    // In the exact case the segment is 3600 seconds, equal to the used time, so it is trusted and
    // nothing falls in the second hour. One second less and the segments are ignored: 3600 seconds
    // are spread evenly over 7200, and half of them, 1800, fall in the period.
    vz_test::add_console_segment(db.c(), s, MAR10, k.segment_end);
    auto const r = cq::get_console_stats_at(db.c(), custom(MAR10 + H, MAR10 + 2 * H - 1), 0, 0, NOW);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->consoles.at(0).total_duration, k.in_period);
  }
}

TEST_F(ConsoleStatsTest, APeriodReachingIntoTheFutureStopsAtNow) {
  vz_test::add_console_session(db_.c(), console_, MAR10, MAR10 + 4 * H, 4 * H);
  auto const now = MAR10 + 2 * H;
  auto const s = stats(custom(MAR10, MAR10 + DAY - 1), 0, now);
  // The current second counts as elapsed: [from, now] holds 2 h + 1 s.
  EXPECT_EQ(row(s, console_).total_duration, 2 * H + 1);
  // The time available is cut at now as well: 7201 seconds played of 7201 elapsed.
  EXPECT_DOUBLE_EQ(row(s, console_).utilization_pct, 100.0);
  // A period wholly after now has no elapsed time to divide by. The console is still listed, with
  // zeros.
  auto const future = stats(custom(now + H, now + 2 * H), 0, now);
  EXPECT_EQ(row(future, console_).total_duration, 0);
  EXPECT_EQ(row(future, console_).utilization_pct, 0.0);
}

TEST(ConsoleStatsZone, BusinessDaysFollowTheLocalClockAcrossTheSpringChange) {
  // Berlin moves from 02:00 to 03:00 on 2026-03-29. A session from 22:00 on
  // the 28th to 04:00 local time on the 29th lasts five real hours: two
  // before local midnight and three after.
  ScopedTz berlin("Europe/Berlin");
  // A plain test without the fixture, which would have set the zone to UTC.
  vz_test::SettlementDb db;
  auto const id = vz_test::add_console_row(db.c(), "C");
  // 22:00 in Berlin, one hour ahead of UTC in winter. Five hours later it is 02:00 UTC, which the
  // summer clock shows as 04:00.
  auto const start = MAR10 + 18 * DAY + 21 * H;  // 2026-03-28 21:00 UTC
  vz_test::add_console_session(db.c(), id, start, start + 5 * H, 5 * H);
  // The period leaves at least a day on either side, so no second of the session is cut off by its
  // bounds.
  auto const r = cq::get_console_stats_at(db.c(), custom(start - DAY, start + 2 * DAY), 0, 0, NOW);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->daily_series,
            (std::vector<DailyDataPoint>{{"2026-03-28", 2 * H, 1}, {"2026-03-29", 3 * H, 0}}));
}

TEST_F(ConsoleStatsTest, PeriodErrorsAndAnEmptyPeriod) {
  vz_test::add_console_session(db_.c(), console_, MAR10, MAR10 + H, H);
  StatsFilter only_to;
  only_to.date_key = "custom";
  only_to.to = MAR10;
  auto const missing_from = cq::get_console_stats_at(db_.c(), only_to, 0, 0, NOW);
  ASSERT_FALSE(missing_from);
  EXPECT_EQ(missing_from.error(), "Missing 'from' timestamp");
  // date_key keeps its default here, yet a lone `from` is still read as a period whose end is
  // missing.
  StatsFilter only_from;
  only_from.from = MAR10;
  auto const missing_to = cq::get_console_stats_at(db_.c(), only_from, 0, 0, NOW);
  ASSERT_FALSE(missing_to);
  EXPECT_EQ(missing_to.error(), "Missing 'to' timestamp");
  // The bounds are valid, but they do not make up for an unknown key.
  auto unknown = custom(MAR10, MAR10 + DAY);
  unknown.date_key = "fortnight";
  auto const bad_key = cq::get_console_stats_at(db_.c(), unknown, 0, 0, NOW);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "Invalid or unsupported date_key");

  // A start after the end is not an error but an empty period: the console is listed with zeros,
  // and there are no days.
  auto const reversed = stats(custom(MAR10 + DAY, MAR10));
  ASSERT_EQ(reversed.consoles.size(), 1u);
  EXPECT_EQ(reversed.consoles[0].total_duration, 0);
  EXPECT_EQ(reversed.consoles[0].utilization_pct, 0.0);
  EXPECT_TRUE(reversed.daily_series.empty());
  EXPECT_EQ(reversed.total_sessions, 0u);

  StatsFilter today;
  today.date_key = "today";
  // This call takes no current time, so its figures depend on the day it runs, and only its
  // success can be checked.
  EXPECT_TRUE(cq::get_console_stats(db_.c(), today, 0, 6));
}

}  // namespace
