// Local calendar time to UTC, including the hours skipped and repeated at
// summer-time changes.

#include "veradazud_db/local_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "local_time_zone.hpp"

using namespace std::chrono;
using veradazud_db::detail::local_date_to_utc_timestamp_in;

namespace {

// Counts seconds from the epoch with plain calendar arithmetic and no zone rules, so expected
// values do not depend on the code under test. For 1969-12-31 23:59:59 it adds 86399 seconds to a
// day number of -1, which gives -1.
std::int64_t utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return (sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s}).time_since_epoch().count();
}

// Does not check the date, so 2023-02-29 can be built and handed on as an invalid value.
year_month_day ymd(int y, unsigned mo, unsigned d) { return year{y} / month{mo} / day{d}; }

// An empty expected value means the conversion must give no answer; the last field is the text
// printed when a row fails.
struct Case {
  char const* zone;
  year_month_day date;
  std::uint32_t h, m, s;
  std::optional<std::int64_t> expected;
  char const* what;
};

// Sets TZ for the life of the object and restores it afterwards.
class ScopedTz {
 public:
  // TZ belongs to the whole process, so an object of this class affects all code that reads the
  // zone while it lives.
  explicit ScopedTz(char const* value) {
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv.
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value, 1);
  }
  // A variable that was not set before is removed again, since an empty TZ is not the same as
  // none.
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(LocalTime, ZoneRulesTableOfCases) {
  // A time in the gap is read with the offset from before the change: Berlin 02:30 at +01:00 is
  // 01:30 UTC, which clocks there show as 03:30. A repeated time has two answers, 00:30 UTC at
  // +02:00 and 01:30 UTC at +01:00 for Berlin 02:30, and the later one is expected.
  Case const cases[] = {
      // Berlin: clocks forward 2024-03-31 02:00 -> 03:00, back 2024-10-27 03:00 -> 02:00.
      {"Europe/Berlin", ymd(2024, 1, 15), 0, 0, 0, utc(2024, 1, 14, 23, 0, 0), "ordinary winter midnight"},
      {"Europe/Berlin", ymd(2024, 7, 1), 12, 0, 0, utc(2024, 7, 1, 10, 0, 0), "ordinary summer noon"},
      {"Europe/Berlin", ymd(2024, 3, 31), 1, 59, 59, utc(2024, 3, 31, 0, 59, 59), "last second before the gap"},
      {"Europe/Berlin", ymd(2024, 3, 31), 2, 30, 0, utc(2024, 3, 31, 1, 30, 0), "in the gap: 03:30 summer time"},
      {"Europe/Berlin", ymd(2024, 3, 31), 3, 0, 0, utc(2024, 3, 31, 1, 0, 0), "first summer-time instant"},
      {"Europe/Berlin", ymd(2024, 10, 27), 2, 30, 0, utc(2024, 10, 27, 1, 30, 0),
       "repeated hour: the second occurrence"},
      {"Europe/Berlin", ymd(2024, 10, 27), 1, 59, 59, utc(2024, 10, 26, 23, 59, 59), "before the repeated hour"},
      {"Europe/Berlin", ymd(2024, 10, 27), 3, 0, 0, utc(2024, 10, 27, 2, 0, 0), "after the repeated hour"},
      // New York: forward 2024-03-10 02:00 -> 03:00, back 2024-11-03 02:00 -> 01:00.
      {"America/New_York", ymd(2024, 3, 10), 2, 30, 0, utc(2024, 3, 10, 7, 30, 0), "in the gap: 03:30 EDT"},
      {"America/New_York", ymd(2024, 11, 3), 1, 30, 0, utc(2024, 11, 3, 6, 30, 0),
       "repeated hour: the standard-time occurrence"},
      {"America/New_York", ymd(2024, 6, 1), 0, 0, 0, utc(2024, 6, 1, 4, 0, 0), "ordinary summer midnight"},
      // No summer time: always the fixed offset.
      {"Asia/Tokyo", ymd(2024, 3, 31), 2, 30, 0, utc(2024, 3, 30, 17, 30, 0), "fixed +09:00"},
      {"Etc/UTC", ymd(1969, 12, 31), 23, 59, 59, -1, "before the epoch"},
      // Samoa skipped 2011-12-30 entirely: an hour earlier does not exist either.
      {"Pacific/Apia", ymd(2011, 12, 30), 12, 0, 0, std::nullopt, "skipped interval longer than an hour"},
      // Out-of-range times and dates.
      {"Europe/Berlin", ymd(2024, 1, 15), 23, 59, 60, std::nullopt, "leap second"},
      {"Europe/Berlin", ymd(2024, 1, 15), 24, 0, 0, std::nullopt, "hour 24"},
      {"Europe/Berlin", ymd(2024, 1, 15), 12, 60, 0, std::nullopt, "minute 60"},
      {"Europe/Berlin", ymd(2023, 2, 29), 12, 0, 0, std::nullopt, "not a date"},
      {"Europe/Berlin", ymd(2024, 2, 29), 12, 0, 0, utc(2024, 2, 29, 11, 0, 0), "leap day"},
      {"No/Such_Zone", ymd(2024, 1, 15), 0, 0, 0, std::nullopt, "unknown zone name"},
  };
  // EXPECT lets the loop go on after a failing row, so one run shows every row that is wrong.
  for (auto const& c : cases) {
    EXPECT_EQ(local_date_to_utc_timestamp_in(c.zone, c.date, c.h, c.m, c.s), c.expected) << c.zone << ": " << c.what;
  }
}

// Three zones follow one another in one process, so a zone remembered from the first call would
// fail the later blocks. Each block ends the life of its object before the next one sets TZ.
TEST(LocalTime, UsesTheZoneTheProcessRunsIn) {
  {
    ScopedTz tz("America/New_York");
    EXPECT_EQ(veradazud_db::local_date_to_utc_timestamp(ymd(2024, 3, 10), 2, 30, 0), utc(2024, 3, 10, 7, 30, 0));
  }
  {
    // The leading colon is a form that TZ allows in front of a zone name, and it must lead to the
    // same rules as the bare name.
    ScopedTz tz(":Europe/Berlin");
    EXPECT_EQ(veradazud_db::local_date_to_utc_timestamp(ymd(2024, 10, 27), 2, 30, 0), utc(2024, 10, 27, 1, 30, 0));
  }
  {
    ScopedTz tz("Etc/UTC");
    EXPECT_EQ(veradazud_db::local_date_to_utc_timestamp(ymd(2024, 1, 15), 0, 0, 0), utc(2024, 1, 15, 0, 0, 0));
    // Hour 24 is refused through this entry point too, not carried over into the next day.
    EXPECT_EQ(veradazud_db::local_date_to_utc_timestamp(ymd(2024, 1, 15), 24, 0, 0), std::nullopt);
  }
}
