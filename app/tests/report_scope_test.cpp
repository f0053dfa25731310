// The business-day calendar and the scope functions of the report commands:
// which day an instant belongs to, and how a request is narrowed by the
// cashier's report rights.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "commands/reports/scope.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace {

using namespace std::chrono;
namespace cmd = VeradAzud::commands;
namespace gen = veradazud_types::types::general;
namespace rt = gen::cashier_role_type;

// Points the whole process at one time zone for as long as the object lives; tzset makes the C
// library take up the new TZ. The destructor unsets TZ instead of putting an earlier value back,
// so these objects do not nest.
struct Zone {
  explicit Zone(char const* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

// Turns a wall-clock time in the current zone into a timestamp. A Zone has to be alive first, or
// the result depends on the machine's own setting. The result is dereferenced unchecked, so pass
// only times that convert.
std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  return *veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, s);
}

cmd::CashierAccessContext admin() {
  cmd::CashierAccessContext ctx;
  ctx.cashier.id = "c-admin";
  ctx.cashier.role = rt::Admin{};
  return ctx;
}

// Without the row, the cashier still refers to role 7 but the context carries no rights for it, as
// when a role has been deleted under its cashier.
cmd::CashierAccessContext role(std::uint64_t report_mask, bool with_row = true) {
  cmd::CashierAccessContext ctx;
  ctx.cashier.id = "c-role";
  ctx.cashier.role = rt::Role{7};
  if (with_row) {
    gen::CashierRole r;
    r.id = 7;
    r.report_mask = report_mask;
    ctx.role = r;
  }
  return ctx;
}

cmd::CashierAccessContext plain() {
  cmd::CashierAccessContext ctx;
  ctx.cashier.id = "c-plain";
  ctx.cashier.role = rt::Default{};
  return ctx;
}

TEST(ReportScope, BusinessDateFollowsTheDayStartHour) {
  Zone z{"Europe/Berlin"};
  // Each pair sits on either side of a day start: with hour 4, 03:59 on 10 March still counts as 9
  // March and 04:00 as 10 March. The New Year case steps back over a month and a year at once.
  struct Case {
    std::int64_t instant;
    std::uint32_t hour;
    year_month_day expected;
  } const cases[] = {
      {local(2026, 3, 10, 3, 59), 4, 2026y / March / 9},
      {local(2026, 3, 10, 4, 0), 4, 2026y / March / 10},
      {local(2026, 1, 1, 2, 0), 4, 2025y / December / 31},
      {local(2026, 3, 10, 5, 59), 6, 2026y / March / 9},
      {local(2026, 3, 10, 6, 0), 6, 2026y / March / 10},
      {local(2026, 3, 10, 0, 0), 0, 2026y / March / 10},
      // A stored hour of 30 acts as 23.
      {local(2026, 3, 10, 22, 59), 30, 2026y / March / 9},
      {local(2026, 3, 10, 23, 0), 30, 2026y / March / 10},
  };
  for (auto const& c : cases) {
    auto const got = cmd::report_business_date(c.instant, c.hour);
    ASSERT_TRUE(got) << c.instant;
    EXPECT_EQ(*got, c.expected) << c.instant << " hour " << c.hour;
  }
  // An instant too large for a calendar date has to give an empty result. Hour 0 leaves the
  // instant as the only possible reason.
  EXPECT_FALSE(cmd::report_business_date(std::numeric_limits<std::int64_t>::max(), 0));
}

TEST(ReportScope, StatsFilterByRole) {
  // Every field gets a value of its own, so one that is dropped or replaced shows up in the
  // comparisons below.
  veradazud_types::types::insight::StatsFilter asked;
  asked.date_key = "lastMonth";
  asked.from = 100;
  asked.to = 200;
  asked.cashier_id = "c2";
  asked.limit = 5;
  // Bit 0x1 is not enough alone: with 0x2 the request passes unchanged, with 0x4 it is cut to
  // today, and with both the wider right wins.
  struct Case {
    char const* name;
    cmd::CashierAccessContext ctx;
    bool refused;
    bool narrowed;
  } const cases[] = {
      {"admin", admin(), false, false},
      {"all periods", role(0x1 | 0x2), false, false},
      {"both bits", role(0x1 | 0x2 | 0x4), false, false},
      {"today only", role(0x1 | 0x4), false, true},
      {"reports alone", role(0x1), true, false},
      {"role row gone", role(0x1 | 0x2, false), true, false},
      {"no role", plain(), true, false},
  };
  for (auto const& c : cases) {
    auto const f = cmd::scoped_stats_filter(c.ctx, asked);
    // The three scope functions must refuse the same callers, so a missing right cannot be
    // sidestepped by asking through another one.
    if (c.refused) {
      ASSERT_FALSE(f) << c.name;
      EXPECT_EQ(f.error(), "cashierPermissionDenied") << c.name;
      EXPECT_FALSE(cmd::scoped_report_date(c.ctx, "2026-01-01", 0)) << c.name;
      EXPECT_FALSE(cmd::scoped_report_epoch_range(c.ctx, 0, 10, 0)) << c.name;
      continue;
    }
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->cashier_id, asked.cashier_id) << c.name;
    EXPECT_EQ(f->limit, asked.limit) << c.name;
    // Narrowing replaces only the period. The explicit bounds 100 to 200 must go along with the
    // date key, while the cashier and limit checked above survive.
    if (c.narrowed) {
      EXPECT_EQ(f->date_key, "today") << c.name;
      EXPECT_FALSE(f->from) << c.name;
      EXPECT_FALSE(f->to) << c.name;
    } else {
      EXPECT_EQ(*f, asked) << c.name;
    }
  }
}

TEST(ReportScope, DateByRole) {
  Zone z{"Europe/Berlin"};
  auto const today = cmd::current_business_date(6);
  // The outer dereference unwraps the permission result, the inner optional is the date itself: an
  // unrestricted caller who names no date gets none filled in.
  EXPECT_EQ(*cmd::scoped_report_date(admin(), std::nullopt, 6), std::nullopt);
  EXPECT_EQ(*cmd::scoped_report_date(admin(), "2020-02-02", 6), "2020-02-02");
  // A today-only role gets the current business day both in place of another date and where none
  // was given.
  EXPECT_EQ(*cmd::scoped_report_date(role(0x1 | 0x4), "2020-02-02", 6), today);
  EXPECT_EQ(*cmd::scoped_report_date(role(0x1 | 0x4), std::nullopt, 6), today);
  EXPECT_EQ(cmd::current_calendar_date_label(), cmd::today_local());
}

TEST(ReportScope, EpochRangeChecks) {
  Zone z{"Europe/Berlin"};
  auto const leap_from = local(2024, 1, 1, 0, 0);
  auto const leap_to = local(2024, 12, 31, 23, 59, 59);
  // The limit counts business days touched, both ends included, not elapsed time. With the day at
  // six, 1 January 05:59 to 31 December 06:00 lasts 365 days and a minute yet is refused, while 1
  // January 06:00 to the next 1 January 05:59 lasts almost a day longer and passes.
  struct Case {
    char const* name;
    std::int64_t from, to;
    std::uint32_t hour;
    bool accepted;
  } const cases[] = {
      {"a leap year is 366 days", leap_from, leap_to, 0, true},
      {"one day more", leap_from, local(2025, 1, 1, 0, 0), 0, false},
      {"367 days", leap_from, local(2025, 1, 1, 12, 0), 0, false},
      {"from equal to", leap_from, leap_from, 0, true},
      {"reversed", leap_to, leap_from, 0, false},
      // With the day at six, 1 January 05:59 belongs to 31 December: 367 days.
      {"day start widens the span", local(2024, 1, 1, 5, 59), local(2024, 12, 31, 6, 0), 6, false},
      {"day start keeps 366", local(2024, 1, 1, 6, 0), local(2025, 1, 1, 5, 59), 6, true},
  };
  for (auto const& c : cases) {
    auto const r = cmd::scoped_report_epoch_range(admin(), c.from, c.to, c.hour);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.name;
    // An accepted range comes back exactly as asked, not rounded out to day boundaries.
    if (r) {
      EXPECT_EQ(*r, std::pair(c.from, c.to)) << c.name;
    } else {
      EXPECT_EQ(r.error(), "invalidDateRange") << c.name;
    }
  }
  // Today-only: today's business day, whatever was asked.
  auto const today = veradazud_db::transactions::queries::get_date_range("today", 0, 6);
  // At hour 6 this range touches 367 days, from 31 December 2023 to 31 December 2024, so success
  // also shows that the asked range is replaced and not measured against the limit.
  auto const r = cmd::scoped_report_epoch_range(role(0x1 | 0x4), leap_from, leap_to, 6);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, *today);
}

}  // namespace
