// Closed station sessions spread over local hours (the occupancy matrix and
// the completed-session report), and the refund total of a period.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "schema_test_support.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_db/sessions/occupancy.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"

namespace {

namespace q = veradazud_db::sessions::queries;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using vz_test::must;

// TZ for the life of the object.
class ScopedTz {
 public:
  // Copies the old value into a string because the pointer from getenv may no longer be valid
  // after setenv. tzset then makes the C library read the new zone.
  explicit ScopedTz(char const* value) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", value, 1);
    ::tzset();
  }
  // A variable that was not set before is removed again rather than left empty, and tzset applies
  // the restored state to later tests in the same process.
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at construction, which is different from being set to an empty
  // string.
  std::optional<std::string> old_;
};

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }
// Reads the zone in force at the time of the call, so it belongs in test bodies, where the fixture
// has already set Berlin. The result is dereferenced unchecked: pass only times that the
// conversion accepts.
std::int64_t local(year_month_day d, unsigned h, unsigned m = 0, unsigned s = 0) {
  return *veradazud_db::local_date_to_utc_timestamp(d, h, m, s);
}

// 2024-03-04 is a Monday; Berlin's clocks go forward on 2024-03-31 (02:00 to
// 03:00) and back on 2024-10-27 (03:00 to 02:00).
auto const MONDAY = ymd(2024, 3, 4);

// The zone is a member, so it is set before SetUp and the test body run and restored when the
// fixture is destroyed. Expected hours therefore do not depend on the machine's own zone.
class Occupancy : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = vz_test::memory_db();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*db_));
  }
  // The defaults make a closed PC session. An ASSERT in here ends only this helper, not the
  // calling test.
  void session(std::int64_t start, std::optional<std::int64_t> end, std::int64_t minutes, std::int64_t amount,
               char const* type = "pc", int open = 0) {
    ASSERT_TRUE(db_->exec("INSERT INTO sessions (session_type, mac, is_open, start_time, end_time, duration_minutes, "
                          "amount) VALUES (?1, 'aa', ?2, ?3, ?4, ?5, ?6)",
                          std::string_view(type), open, start, end, minutes, amount));
  }
  veradazud_db::Connection& c() { return *db_; }
  std::unique_ptr<veradazud_db::Connection> db_;
  ScopedTz tz_{"Europe/Berlin"};
};

// Hours that are not listed stay zero, so comparing with the result also checks that nothing
// landed elsewhere.
std::array<std::int64_t, 24> hours(std::initializer_list<std::pair<int, std::int64_t>> set) {
  std::array<std::int64_t, 24> a{};
  for (auto const& [h, v] : set) a[static_cast<std::size_t>(h)] = v;
  return a;
}

}  // namespace

TEST_F(Occupancy, TheWindowIsCutAtLocalHoursAcrossClockChanges) {
  struct Case {
    char const* name;
    std::int64_t from;
    std::int64_t to;
    std::array<std::int64_t, 24> window;
  };
  std::array<std::int64_t, 24> forward{};
  forward.fill(3600);
  // On the spring day hour 2 does not exist on the clock, which leaves 23 hours.
  forward[2] = 0;
  auto back = forward;
  // On the autumn day hour 2 runs twice, 2 * 3600 = 7200 seconds, for 25 hours in all.
  back[2] = 7200;
  // Both ends of the window are inclusive: 10:00:00 to 12:59:59 counts 10800 seconds, and equal
  // ends count one. Whole days therefore end one second before the next midnight.
  Case const cases[] = {
      {"10:00:00 to 12:59:59", local(MONDAY, 10), local(MONDAY, 12, 59, 59), hours({{10, 3600}, {11, 3600}, {12, 3600}})},
      {"clocks forward", local(ymd(2024, 3, 31), 0), local(ymd(2024, 4, 1), 0) - 1, forward},
      {"clocks back", local(ymd(2024, 10, 27), 0), local(ymd(2024, 10, 28), 0) - 1, back},
      {"one second", local(MONDAY, 23, 59, 59), local(MONDAY, 23, 59, 59), hours({{23, 1}})},
      {"from after to", local(MONDAY, 11), local(MONDAY, 10), {}},
  };
  for (auto const& k : cases) {
    auto const r = q::get_completed_pc_session_report(c(), k.from, k.to, 0);
    ASSERT_TRUE(r) << k.name << ": " << r.error();
    EXPECT_EQ(r->window_seconds_by_hour, k.window) << k.name;
  }
  // 02:30 before the clocks go back (the later 02:30 less one hour): the
  // next boundary is the change itself, where hour 2 starts again.
  auto const second_half_past_two = local(ymd(2024, 10, 27), 2, 30);
  auto const b = q::wall_hour_and_next_boundary(second_half_past_two - 3600);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, 2u);
  // From the first 02:30 the change is 30 minutes away, which is 1800 seconds before the second
  // 02:30.
  EXPECT_EQ(b->second, second_half_past_two - 1800);
  auto const after = q::wall_hour_and_next_boundary(second_half_past_two);
  ASSERT_TRUE(after);
  // In the second pass through hour 2 the next boundary is an ordinary 03:00.
  EXPECT_EQ(after->second, second_half_past_two + 1800);
  // The largest timestamp has to come back as a failure, not as an hour with a boundary.
  EXPECT_FALSE(q::wall_hour_and_next_boundary(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(Occupancy, BusySecondsFollowTheBilledTimeCappedByTheSpan) {
  struct Case {
    char const* name;
    unsigned start_h, start_m, end_h, end_m;
    std::int64_t minutes;
    std::array<std::int64_t, 24> busy;
  };
  // The billed time is spread evenly over the span. With 30 minutes billed on a 60 minute span
  // each second counts half, so 1800 seconds in an hour become 900. With 60 billed on 50 minutes
  // the span is the limit, 3000 seconds.
  Case const cases[] = {
      {"10:30 to 11:30, 60 billed", 10, 30, 11, 30, 60, hours({{10, 1800}, {11, 1800}})},
      {"10:00 to 10:50, 60 billed", 10, 0, 10, 50, 60, hours({{10, 3000}})},
      {"10:30 to 11:30, 30 billed", 10, 30, 11, 30, 30, hours({{10, 900}, {11, 900}})},
      {"10:20 to 10:40, 0 billed", 10, 20, 10, 40, 0, {}},
  };
  for (auto const& k : cases) {
    // Each case must see its own session only.
    must(c(), "DELETE FROM sessions");
    session(local(MONDAY, k.start_h, k.start_m), local(MONDAY, k.end_h, k.end_m), k.minutes, 0);
    auto const r = q::get_completed_pc_session_report(c(), local(MONDAY, 0), local(MONDAY, 23, 59, 59), 0);
    ASSERT_TRUE(r) << k.name << ": " << r.error();
    EXPECT_EQ(r->busy_seconds_by_hour, k.busy) << k.name;
    // The start is counted in every case, including the one with nothing billed and no busy time.
    ASSERT_EQ(r->daily_starts.size(), 1u) << k.name;
    EXPECT_EQ(r->daily_starts[0], (std::pair<std::string, std::uint32_t>{"2024-03-04", 1})) << k.name;
  }
}

TEST_F(Occupancy, TheMatrixCountsStartsOnceAndSpreadsMinutesAndMoneyOverTheHours) {
  session(local(MONDAY, 10, 30), local(MONDAY, 11, 30), 60, 600);
  // The slices are 30, 60, 60 and 30 minutes. A single minor unit is too small to divide, so the
  // early shares come to 0 and the remainder falls to the last slice, keeping the total exact.
  session(local(MONDAY, 14, 30), local(MONDAY, 17, 30), 180, 1);
  auto const m = q::session_occupancy_matrix(c(), local(MONDAY, 0), local(MONDAY, 23, 59, 59), 0);
  ASSERT_TRUE(m) << m.error();
  // Row 0 is Monday, and Sunday is row 6.
  auto const& mon = (*m)[0];
  EXPECT_EQ(mon[10], (veradazud_types::types::insight::OccupancyCell{30, 1, 300}));
  // The session runs on into this hour but began in the previous one, so it adds minutes and money
  // and no start.
  EXPECT_EQ(mon[11], (veradazud_types::types::insight::OccupancyCell{30, 0, 300}));
  EXPECT_EQ(mon[14].revenue_minor, 0);
  EXPECT_EQ(mon[15].revenue_minor, 0);
  EXPECT_EQ(mon[16].revenue_minor, 0);
  EXPECT_EQ(mon[17].revenue_minor, 1) << "one minor unit goes to the last slice";
  EXPECT_EQ(mon[14].session_count, 1u);
  std::int64_t total_minutes = 0;
  for (auto const& row : *m)
    for (auto const& cell : row) total_minutes += cell.minutes;
  // 60 + 180 minutes: none are lost or counted twice anywhere in the matrix.
  EXPECT_EQ(total_minutes, 240);
}

TEST_F(Occupancy, TheBusinessDayAndTheWindowDecideWhereASessionCounts) {
  struct Case {
    char const* name;
    std::int64_t start, end, minutes;
    char const* type;
    std::int64_t from, to;
    std::uint8_t day_start;
    // (weekday, hour, minutes, starts) expected non-zero cells
    std::vector<std::tuple<int, int, std::uint32_t, std::uint32_t>> cells;
  };
  auto const sunday_before = ymd(2024, 3, 3);
  // With the day starting at 6, the hours 2 to 5 of Monday belong to Sunday's row, and hour 6
  // opens Monday's. Hours keep their clock number; only the weekday moves. A session begun before
  // the window keeps the minutes inside it but its start is not counted.
  Case const cases[] = {
      {"Monday 02:00 with day start 6", local(MONDAY, 2), local(MONDAY, 7), 300, "pc", local(sunday_before, 0),
       local(MONDAY, 23, 59, 59), 6,
       {{6, 2, 60, 1}, {6, 3, 60, 0}, {6, 4, 60, 0}, {6, 5, 60, 0}, {0, 6, 60, 0}}},
      {"started before the window", local(MONDAY, 9), local(MONDAY, 11), 120, "pc", local(MONDAY, 10),
       local(MONDAY, 23, 59, 59), 0, {{0, 10, 60, 0}}},
      {"a console session", local(MONDAY, 10), local(MONDAY, 11), 60, "console", local(MONDAY, 0),
       local(MONDAY, 23, 59, 59), 0, {}},
      {"from after to", local(MONDAY, 10), local(MONDAY, 11), 60, "pc", local(MONDAY, 12), local(MONDAY, 11), 0, {}},
      {"to at the largest value", local(MONDAY, 10), local(MONDAY, 11), 60, "pc", local(MONDAY, 0),
       std::numeric_limits<std::int64_t>::max(), 0, {{0, 10, 60, 1}}},
  };
  for (auto const& k : cases) {
    must(c(), "DELETE FROM sessions");
    session(k.start, k.end, k.minutes, 0, k.type);
    auto const m = q::session_occupancy_matrix(c(), k.from, k.to, k.day_start);
    ASSERT_TRUE(m) << k.name << ": " << m.error();
    // Starts from an all-zero matrix, so a stray value in any cell not listed fails the case.
    // Revenue stays zero because the sessions are stored with amount 0.
    q::OccupancyMatrix want{};
    for (auto const& [w, h, minutes, starts] : k.cells) {
      want[static_cast<std::size_t>(w)][static_cast<std::size_t>(h)].minutes = minutes;
      want[static_cast<std::size_t>(w)][static_cast<std::size_t>(h)].session_count = starts;
    }
    EXPECT_EQ(*m, want) << k.name;
  }
  // An open session counts nowhere either.
  must(c(), "DELETE FROM sessions");
  // It has an end, minutes and an amount like a finished session, so the open flag alone must
  // exclude it.
  session(local(MONDAY, 10), local(MONDAY, 11), 60, 100, "pc", 1);
  EXPECT_EQ(q::session_occupancy_matrix(c(), local(MONDAY, 0), local(MONDAY, 23), 0).value(), q::OccupancyMatrix{});
  auto const r = q::get_completed_pc_session_report(c(), local(MONDAY, 0), local(MONDAY, 23), 0).value();
  EXPECT_TRUE(r.daily_starts.empty());
}

TEST(RefundTotal, SumsTheLiveRefundRowsOfThePeriod) {
  auto db = vz_test::memory_db();
  ASSERT_TRUE(veradazud_db::schema::create_tables(*db));
  // Amount, refund flag, deleted flag and cashier vary per row, so each exclusion can be traced to
  // one property.
  auto row = [&](std::int64_t at, std::int64_t amount, int refund, int deleted, char const* cashier) {
    ASSERT_TRUE(db->exec("INSERT INTO transactions (timestamp, transaction_type, base_amount, vat_amount, "
                         "gross_amount, net_amount, amount, payment_method, currency, is_refund, deleted, cashier_id) "
                         "VALUES (?1, 'pc_session', ?2, 0, ?2, ?2, ?2, 'cash', 'EUR', ?3, ?4, ?5)",
                         at, amount, refund, deleted, std::string_view(cashier)));
  };
  row(100, 700, 1, 0, "c1");
  row(150, 250, 1, 0, "c2");
  row(160, 999, 1, 1, "c1");   // deleted
  row(170, 5000, 0, 0, "c1");  // a sale
  row(300, 400, 1, 0, "c1");   // outside
  veradazud_types::types::insight::StatsFilter f;
  f.date_key = "custom";
  f.from = 100;
  f.to = 200;
  // 700 + 250 = 950. The total is positive although the rows are refunds.
  EXPECT_EQ(veradazud_db::transactions::queries::get_refund_total(*db, f, 0).value(), 950);
  f.cashier_id = "c2";
  EXPECT_EQ(veradazud_db::transactions::queries::get_refund_total(*db, f, 0).value(), 250);
  f.cashier_id.reset();
  f.from = 400;
  f.to = 500;
  // A period without rows gives 0, not an error.
  EXPECT_EQ(veradazud_db::transactions::queries::get_refund_total(*db, f, 0).value(), 0);
}
