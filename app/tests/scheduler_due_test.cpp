// The due rule of the calendar-scheduled jobs and its calendar helpers.

#include <gtest/gtest.h>

#include "scheduler/scheduler_due.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/schema.hpp"

namespace {

namespace sch = VeradAzud::scheduler;
using F = veradazud_types::types::maintenance::MaintenanceFrequency;
using S = sch::LocalStamp;

// A job is due when the hour of `now` has reached `hour` and the last run lies in an earlier day,
// ISO week or month. No last run counts as earlier.
TEST(SchedulerDue, PeriodsAndHours) {
  struct Case {
    std::optional<S> last;
    S now;
    std::uint32_t hour;
    F freq;
    bool due;
  };
  // Stamps are year, month, day, hour. The rows with a last run in 2031 show that periods are
  // compared by order: a merely different period is not enough, it has to be older.
  Case const cases[] = {
      {std::nullopt, {2024, 5, 6, 0}, 0, F::Daily, true},
      {S{2024, 5, 5, 23}, {2024, 5, 6, 0}, 0, F::Daily, true},      // hour 0: first tick of the day
      {S{2024, 5, 6, 0}, {2024, 5, 6, 22}, 0, F::Daily, false},     // once per day
      {std::nullopt, {2024, 5, 6, 3}, 4, F::Daily, false},          // waits for its hour
      {std::nullopt, {2024, 5, 6, 23}, 24, F::Daily, false},        // no such hour
      {S{2020, 12, 27, 10}, {2020, 12, 28, 5}, 4, F::Weekly, true},  // Sunday, then Monday
      {S{2024, 12, 29, 10}, {2024, 12, 30, 5}, 4, F::Weekly, true},  // week 52, then week 1 of 2025
      {S{2024, 5, 6, 4}, {2024, 5, 12, 23}, 4, F::Weekly, false},   // Monday, Sunday of the same week
      {S{2024, 1, 31, 4}, {2024, 2, 1, 4}, 4, F::Monthly, true},
      {S{2024, 1, 3, 4}, {2024, 1, 28, 9}, 4, F::Monthly, false},
      {S{2031, 1, 1, 4}, {2024, 1, 28, 9}, 4, F::Monthly, false},   // a last run in the future
      {S{2031, 1, 1, 4}, {2024, 1, 28, 9}, 4, F::Daily, false},
  };
  for (auto const& k : cases)
    EXPECT_EQ(sch::due_at(k.last, k.now, k.hour, k.freq), k.due)
        << k.now.year << "-" << k.now.month << "-" << k.now.day << " h" << k.now.hour;
}

TEST(SchedulerDue, ReadsTheLastRunFromAppSettings) {
  auto c = veradazud_db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE(veradazud_db::schema::create_tables(**c));
  auto const now_secs = static_cast<std::int64_t>(std::time(nullptr));
  // The stamp and the run stored below come from the same second, so they share a local day and
  // month in any time zone.
  auto const now = *sch::local_stamp(now_secs);
  EXPECT_TRUE(sch::due(**c, "db.backup.last_run_ts", now, 0, F::Daily));  // never run
  // Text that is no number counts as never run, so a damaged setting does not stop the job.
  ASSERT_TRUE(veradazud_db::app_settings::set(**c, "db.backup.last_run_ts", "garbage"));
  EXPECT_TRUE(sch::due(**c, "db.backup.last_run_ts", now, 0, F::Daily));
  // Hour 0 is reached at any time of day, so only the run just stored can make these two answers
  // false.
  ASSERT_TRUE(veradazud_db::app_settings::set_i64(**c, "db.backup.last_run_ts", now_secs));
  EXPECT_FALSE(sch::due(**c, "db.backup.last_run_ts", now, 0, F::Daily));
  EXPECT_FALSE(sch::due(**c, "db.backup.last_run_ts", now, 0, F::Monthly));
}

TEST(SchedulerDue, ClockTimesAndIsoWeeks) {
  struct Case {
    char const* text;
    // Minutes since midnight, or nullopt where the text must be refused.
    std::optional<std::uint32_t> minutes;
  };
  // 7:05 is 7 x 60 + 5 = 425. Outer spaces and plus signs are accepted; hour 24, minute 60, a
  // minus sign and anything but two parts are not.
  Case const cases[] = {{"  7:05 ", 425}, {"+7:+05", 425}, {"07:60", std::nullopt}, {"24:00", std::nullopt},
                        {"7", std::nullopt}, {"7:5:1", std::nullopt}, {"-1:00", std::nullopt},
                        {"a:00", std::nullopt}, {"0:00", 0u}, {"23:59", 1439u}};
  for (auto const& k : cases) EXPECT_EQ(sch::parse_hhmm(k.text), k.minutes) << k.text;
  // An ISO week belongs to the year of its Thursday: here 2 January 2025, hence week 1 of 2025.
  EXPECT_EQ(sch::iso_week_key(2024, 12, 30), (std::pair<int, unsigned>{2025, 1}));
  // The other way round: this Friday's week has its Thursday on 31 December 2020, so it is still
  // week 53 of 2020.
  EXPECT_EQ(sch::iso_week_key(2021, 1, 1), (std::pair<int, unsigned>{2020, 53}));
  EXPECT_EQ(sch::iso_week_key(2024, 5, 6), (std::pair<int, unsigned>{2024, 19}));
}

}  // namespace
