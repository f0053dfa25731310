// The analytics queries over a fixture ledger and fixture sessions in a real
// database file, in the Berlin time zone: every figure is worked out from
// the rows beside a plain SQL sum over the same rows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/analytics/key_figures.hpp"
#include "veradazud_db/analytics/queries.hpp"
#include "veradazud_db/local_time.hpp"

namespace {

using namespace vz_test;
namespace aq = veradazud_db::analytics::queries;
using veradazud_types::types::insight::CandleTimeframe;


// Turns a wall clock time into a UTC timestamp in the zone in force, so a ZoneGuard must already
// be alive when it is called. Tests state their rows in local time, because the queries group by
// local hour and day.
std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
  using namespace std::chrono;
  auto const t = veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, s);
  // A time inside the hour skipped in spring has no UTC value. Throwing fails the test at once
  // instead of storing a row at a wrong time.
  if (!t) throw std::runtime_error("no such local time");
  return *t;
}

// One ledger row with defaults for the rarer columns, so a fixture line names only what sets it
// apart. The net is written as a positive amount also for a refund; the flag carries the sign.
struct LedgerRow {
  std::int64_t ts;
  char const* type;
  char const* method;
  std::int64_t net;
  bool refund = false;
  bool deleted = false;
  char const* mac = nullptr;
};

// Stores one amount as base, gross, net and total with no VAT. Ids follow the order of insertion,
// and plain_sum relies on that when it picks rows by number.
void add_ledger(Connection& c, LedgerRow const& r) {
  std::optional<std::string> mac;
  // Going through an optional binds a missing mac as SQL NULL.
  if (r.mac) mac = r.mac;
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
              "gross_amount, net_amount, amount, currency, is_refund, deleted, mac) VALUES (?1, ?2, ?3, ?4, 0, ?4, ?4, "
              "?4, 'EUR', ?5, ?6, ?7)",
              r.ts, r.type, r.method, r.net, r.refund ? 1 : 0, r.deleted ? 1 : 0, mac));
}

// The plain sum of the signed net of the rows whose ids are listed.
std::int64_t plain_sum(Connection& c, std::string const& ids) {
  auto const v = c.query_int64("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0) "
                               "FROM transactions WHERE id IN (" + ids + ")");
  // A failed query gives a figure that no test here expects, so the comparison fails instead of
  // reading an empty result.
  return v && *v ? **v : -999999;
}

// Ten rows around one period, each testing a rule: business day start, refund sign, internal
// payment methods, empty method, deletion and the inclusive end. The zone guard is declared first,
// so it is in force before the database is opened and before SetUp works out local times.
class AnalyticsLedger : public ::testing::Test {
 protected:
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  std::int64_t from = 0, to = 0;

  void SetUp() override {
    auto& c = db.c();
    must(c.exec("PRAGMA foreign_keys = OFF"));
    from = local(2024, 3, 1, 0, 0);
    to = local(2024, 3, 2, 20, 0);
    LedgerRow const rows[] = {
        {local(2024, 3, 2, 5, 59), "sessions", "cash", 1000},                // 1: business day 1 March at six
        {local(2024, 3, 2, 10, 0), "orders", "card", 500},                   // 2
        {local(2024, 3, 2, 10, 20), "orders", "cash", 200, true},            // 3: a refund
        {local(2024, 3, 2, 11, 0), "sessions", "On_Account", 700},           // 4: internal
        {local(2024, 3, 2, 11, 5), "sessions", "MEMBER_WALLET", 300},        // 5: internal
        {local(2024, 3, 2, 11, 10), "sessions", "prepaid_time", 400},        // 6: internal
        {local(2024, 3, 2, 12, 0), "sessions", "", 250},                     // 7: empty method counts
        {local(2024, 3, 2, 12, 30), "sessions", "cash", 900, false, true},   // 8: deleted
        {to, "products", "cash", 250},                                       // 9: at `to`
        {to + 1, "products", "cash", 999},                                   // 10: after `to`
    };
    // The array order becomes ids 1 to 10, matching the numbers beside the rows; a row put in the
    // middle would shift every id list in the tests.
    for (auto const& r : rows) add_ledger(c, r);
  }
};

TEST_F(AnalyticsLedger, RevenueSeriesCountCollectedRowsByTheLocalClock) {
  auto& c = db.c();
  // Collected rows of the period: 1, 2, 3 (refund), 7 and 9.
  std::int64_t const total = plain_sum(c, "1,2,3,7,9");
  // Pins the helper itself to hand-worked figures, 1800 in all, before it is used as the yardstick
  // for the queries.
  ASSERT_EQ(total, 1000 + 500 - 200 + 250 + 250);

  auto const hourly = aq::get_hourly_revenue(c, from, to);
  ASSERT_TRUE(hourly) << hourly.error();
  using HourNet = std::pair<std::uint8_t, std::int64_t>;
  // Hours without collected revenue are left out, not given as zero: hour 11 holds only internal
  // payments and is missing. Hour 12 shows 250 because the deleted 900 does not count.
  EXPECT_EQ(*hourly, (std::vector<HourNet>{{5, plain_sum(c, "1")}, {10, plain_sum(c, "2,3")}, {12, 250}, {20, 250}}));
  EXPECT_EQ((*hourly)[1].second, 300);  // the refund lowers its hour by its net amount

  auto const by_type = aq::get_revenue_by_category(c, from, to);
  ASSERT_TRUE(by_type) << by_type.error();
  using TypeNet = std::pair<std::string, std::int64_t>;
  // The categories are the transaction types, largest net first: sessions 1000 + 250 = 1250,
  // orders 500 - 200 = 300, products 250.
  EXPECT_EQ(*by_type, (std::vector<TypeNet>{{"sessions", plain_sum(c, "1,7")}, {"orders", 300}, {"products", 250}}));

  // The same rows cut at different day starts. A daily point holds date, net and number of rows,
  // where a refund lowers the net but still adds to the number. At six, 2 March has 500 - 200 +
  // 250 + 250 = 800 from 4 rows. The weekday counts Friday as 5 and Saturday as 6.
  struct DayCase {
    std::uint8_t day_start;
    std::vector<aq::DailyRevenuePt> daily;
    std::vector<std::tuple<std::uint8_t, std::string, std::int64_t>> weekday;
  };
  for (auto const& k : std::vector<DayCase>{
           // 05:59 on 2 March is 1 March's (a Friday) when the day starts at six.
           {6, {{"2024-03-01", 1000, 1}, {"2024-03-02", plain_sum(c, "2,3,7,9"), 4}},
            {{5, "2024-03-01", 1000}, {6, "2024-03-02", 800}}},
           {0, {{"2024-03-02", total, 5}}, {{6, "2024-03-02", total}}},
           // 30 is taken as 23: every row before 23:00 on 2 March is 1 March's.
           {30, {{"2024-03-01", total, 5}}, {{5, "2024-03-01", total}}},
           {23, {{"2024-03-01", total, 5}}, {{5, "2024-03-01", total}}},
       }) {
    auto const daily = aq::get_daily_revenue_series(c, from, to, k.day_start);
    ASSERT_TRUE(daily) << daily.error();
    EXPECT_EQ(*daily, k.daily) << int(k.day_start);
    auto const wd = aq::get_daily_revenue_with_weekday(c, from, to, k.day_start);
    ASSERT_TRUE(wd) << wd.error();
    EXPECT_EQ(*wd, k.weekday) << int(k.day_start);
  }
  // The month of 05:59 on 1 March moves back to February at a day start of six.
  add_ledger(c, {local(2024, 3, 1, 5, 0), "sessions", "cash", 40});
  // The added row lies at 05:00 on 1 March, so a day start of six gives it to 29 February. It
  // becomes id 11, and `total`, summed earlier by id, still holds for March.
  auto const monthly = aq::get_monthly_revenue_series(c, from, to, 6);
  ASSERT_TRUE(monthly) << monthly.error();
  EXPECT_EQ(*monthly, (std::vector<aq::MonthlyRevenuePt>{{"2024-02", 40, 1}, {"2024-03", total, 5}}));

  // Bounds are inclusive: row 9 at `to` is in, row 10 at `to` + 1 only when
  // the period reaches it.
  auto const wider = aq::get_hourly_revenue(c, from, to + 1);
  ASSERT_TRUE(wider);
  // The row one second later falls in the same hour 20 and raises it to 1249.
  EXPECT_EQ(wider->back(), (HourNet{20, 250 + 999}));

  auto const earliest = aq::earliest_transaction_timestamp(c);
  ASSERT_TRUE(earliest);
  // This is the row added just above, now older than all the fixture's rows.
  EXPECT_EQ(*earliest, local(2024, 3, 1, 5, 0));
}

TEST_F(AnalyticsLedger, CandlesFromSubBucketsAndBadPeriods) {
  auto& c = db.c();
  auto const hourly = aq::get_revenue_candles(c, from, to, CandleTimeframe::Hourly, 6);
  ASSERT_TRUE(hourly) << hourly.error();
  // One candle for each hour with revenue: 5, 10, 12 and 20. Quiet hours give no empty candle.
  ASSERT_EQ(hourly->size(), 4u);
  auto const& five = (*hourly)[0];  // one sub-bucket: 05:45
  EXPECT_EQ(five.period_label, "2024-03-02 05");
  // The start is the beginning of the hour, not the time of the first sale at 05:59.
  EXPECT_EQ(five.period_start, local(2024, 3, 2, 5, 0));
  for (auto v : {five.open, five.high, five.low, five.close, five.volume}) EXPECT_EQ(v, 1000);
  // An hour is built from quarter hours. Open and close are the nets of the first and last quarter
  // with rows, and high and low the extremes, none of them a running sum; so the close is -200
  // while the volume is 500 - 200 = 300.
  auto const& ten = (*hourly)[1];  // 10:00 sale 500, 10:15 refund 200
  EXPECT_EQ(ten.open, 500);
  EXPECT_EQ(ten.close, -200);
  EXPECT_EQ(ten.high, 500);
  EXPECT_EQ(ten.low, -200);
  EXPECT_EQ(ten.volume, plain_sum(c, "2,3"));
  EXPECT_EQ(ten.tx_count, 2);
  for (auto const& k : *hourly) EXPECT_FALSE(k.ma_short);  // fewer than seven candles

  auto const daily = aq::get_revenue_candles(c, from, to, CandleTimeframe::Daily, 6);
  ASSERT_TRUE(daily) << daily.error();
  ASSERT_EQ(daily->size(), 2u);
  EXPECT_EQ((*daily)[0].period_label, "2024-03-01");
  // The label carries only the date, while the start includes the day start of six o'clock.
  EXPECT_EQ((*daily)[0].period_start, local(2024, 3, 1, 6, 0));
  EXPECT_EQ((*daily)[1].volume, plain_sum(c, "2,3,7,9"));
  // A daily candle is built from hours, so the open is the net of a whole hour, 500 - 200, and not
  // the first sale.
  EXPECT_EQ((*daily)[1].open, 300);  // the 10 o'clock hour
  EXPECT_EQ((*daily)[1].close, 250);  // the 20 o'clock hour

  auto const weekly = aq::get_revenue_candles(c, from, to, CandleTimeframe::Weekly, 6);
  ASSERT_TRUE(weekly) << weekly.error();
  ASSERT_EQ(weekly->size(), 1u);
  EXPECT_EQ((*weekly)[0].period_label, "2024-02-26");  // the Monday of that week
  EXPECT_EQ((*weekly)[0].volume, plain_sum(c, "1,2,3,7,9"));
  // A weekly candle is built from business days. The 05:59 sale belongs to 1 March, which makes
  // that day's 1000 the open.
  EXPECT_EQ((*weekly)[0].open, 1000);

  // A period whose start is after its end, and one ending at the largest
  // time, give no rows and every row after `from`.
  auto const backwards = aq::get_daily_revenue_series(c, to, from, 0);
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
  // A query that worked with `to` + 1 would overflow at this bound. The last day here is 2 March
  // with all six collected rows: 1800 + 999 = 2799.
  auto const open_end = aq::get_daily_revenue_series(c, from, std::numeric_limits<std::int64_t>::max(), 0);
  ASSERT_TRUE(open_end);
  EXPECT_EQ(open_end->back().net, plain_sum(c, "1,2,3,7,9,10"));
}

TEST(AnalyticsCandles, TheRepeatedHourAtAClockChangeIsOneCandleAtTheEarlierInstant) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  constexpr std::int64_t OCT27 = 1729987200;  // 2024-10-27 00:00 UTC, 02:00 summer time
  add_ledger(c, {OCT27 + 1800, "sessions", "cash", 100});  // 02:30 summer time
  add_ledger(c, {OCT27 + 5400, "sessions", "cash", 40});   // 02:30 winter time
  // The period runs from 01:00 summer time to 03:00 winter time, so both passes through the two
  // o'clock hour lie inside it.
  auto const k = aq::get_revenue_candles(c, OCT27 - 3600, OCT27 + 7200, CandleTimeframe::Hourly, 0);
  ASSERT_TRUE(k) << k.error();
  // Candles are grouped by their local label, and both sales read "2024-10-27 02", so two hours of
  // real time merge into one candle of 100 + 40.
  ASSERT_EQ(k->size(), 1u);
  EXPECT_EQ((*k)[0].period_label, "2024-10-27 02");
  EXPECT_EQ((*k)[0].period_start, OCT27);
  EXPECT_EQ((*k)[0].volume, 140);
  EXPECT_EQ((*k)[0].tx_count, 2);
  // An unreadable key, and the hour skipped when the clocks go forward.
  EXPECT_EQ(aq::candle_from_bucket_group("yesterday", {{"x", "y", 1, 1}}, CandleTimeframe::Hourly, 0).period_start, 0);
  // The hour from two to three does not exist on that day in Berlin. The start falls back to 0, as
  // it does for a key that cannot be parsed; the call itself does not fail.
  EXPECT_EQ(aq::candle_from_bucket_group("2024-03-31 02", {{"x", "y", 1, 1}}, CandleTimeframe::Hourly, 0).period_start,
            0);
  EXPECT_EQ(aq::candle_from_bucket_group("2024-13-01", {{"x", "y", 1, 1}}, CandleTimeframe::Daily, 0).period_start, 0);
}

TEST(AnalyticsCandles, MovingAveragesStartAtTheSeventhAndThirtiethCandle) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  // Day d earns 10 times d, so an average over a run of days is easy to work out and a window
  // shifted by one day gives a different figure.
  for (unsigned d = 1; d <= 31; ++d) add_ledger(c, {local(2024, 1, d, 12, 0), "sessions", "cash", 10 * d});
  auto const k = aq::get_revenue_candles(c, local(2024, 1, 1, 0, 0), local(2024, 2, 1, 0, 0), CandleTimeframe::Daily,
                                         0);
  ASSERT_TRUE(k) << k.error();
  ASSERT_EQ(k->size(), 31u);
  // An average needs its full window, the candle itself included: index 6 is the seventh candle
  // and index 29 the thirtieth. Before that it is empty instead of being taken over fewer days.
  for (std::size_t i = 0; i < 31; ++i) {
    EXPECT_EQ((*k)[i].ma_short.has_value(), i >= 6) << i;
    EXPECT_EQ((*k)[i].ma_long.has_value(), i >= 29) << i;
  }
  // The sums are small whole numbers and exact in a double, so plain equality is enough: 280 / 7 =
  // 40 here and 1960 / 7 = 280 at the end.
  EXPECT_EQ((*k)[6].ma_short, (10.0 + 20 + 30 + 40 + 50 + 60 + 70) / 7);
  EXPECT_EQ((*k)[30].ma_short, (250.0 + 260 + 270 + 280 + 290 + 300 + 310) / 7);
  EXPECT_EQ((*k)[29].ma_long, 10.0 * (1 + 30) / 2);  // days 1 to 30
  // The window slides: day 1 drops out and day 31 comes in, which moves the average from 155 to
  // 165.
  EXPECT_EQ((*k)[30].ma_long, 10.0 * (2 + 31) / 2);
  EXPECT_EQ((*k)[30].period_start, local(2024, 1, 31, 0, 0));
}

// The average is rounded to a whole amount: 8/7 gives 1, 29/7 gives 4 and -8/7 gives -1. The 27/7
// case tells rounding from cutting off, which would give 3. With six values there is no average at
// all.
TEST(AnalyticsOverviewPoints, SevenPointMovingAverageRoundsHalvesAwayFromZero) {
  struct Case {
    std::vector<std::int64_t> values;
    std::optional<std::int64_t> last_ma7;
  };
  for (auto const& k : std::vector<Case>{
           {{1, 1, 1, 1, 1, 1, 2}, 1},
           {{4, 4, 4, 4, 4, 4, 5}, 4},
           {{-1, -1, -1, -1, -1, -1, -2}, -1},
           {{3, 4, 4, 4, 4, 4, 4}, 4},  // 27/7 = 3.86
           {{1, 1, 1, 1, 1, 2}, std::nullopt},
       }) {
    std::vector<aq::DailyRevenuePt> rows;
    for (std::size_t i = 0; i < k.values.size(); ++i) rows.push_back({"d" + std::to_string(i), k.values[i], 1});
    auto const pts = aq::overview_daily_points(rows);
    ASSERT_EQ(pts.size(), rows.size());
    // Stops before the last point, which the next line checks against the case; the bound on the
    // size also keeps the six-value case within range.
    for (std::size_t i = 0; i + 1 < pts.size() && i < 6; ++i) EXPECT_FALSE(pts[i].ma7);
    EXPECT_EQ(pts.back().ma7, k.last_ma7);
    EXPECT_EQ(pts.back().revenue_minor, k.values.back());
    EXPECT_EQ(pts.back().date_label, rows.back().day);
  }
}

// An empty end or billed time is stored as NULL. The busy time query needs a closed session with
// an end and a billed time above zero, and the callers leave these out one at a time.
void add_pc_session(Connection& c, std::int64_t start, std::optional<std::int64_t> end,
                    std::optional<std::int64_t> billed_min, bool open = false) {
  must(c.exec("INSERT INTO sessions (session_type, is_open, start_time, end_time, duration_minutes) "
              "VALUES ('pc', ?1, ?2, ?3, ?4)",
              open ? 1 : 0, start, end, billed_min));
}

TEST(AnalyticsKeyFigures, BusyTimeIsProRatedToThePeriod) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  auto const at = [](unsigned h, unsigned m = 0, unsigned s = 0) { return local(2024, 3, 2, h, m, s); };
  add_pc_session(c, at(10), at(12), 60);             // 3600 used seconds spread over two hours
  add_pc_session(c, at(10), at(10, 30), 90);         // billed beyond its wall time: 1800 seconds
  add_pc_session(c, at(10), std::nullopt, 60);       // no end: not counted
  add_pc_session(c, at(10), at(11), 60, true);       // open: not counted
  add_pc_session(c, at(10), at(11), 0);              // nothing billed: not counted
  must(c.exec("INSERT INTO consoles (id, name, console_type, pricing_type, price, is_table) VALUES "
              "(1, 'PS5', 'ps5', 'hourly', 100, 0), (2, 'Pool', 'table', 'hourly', 100, 1)"));
  // Only the first of the three counts towards busy time: the second runs on a pool table and the
  // third is not completed. Its 600 used seconds lie within 20 minutes of wall time.
  must(c.exec("INSERT INTO console_sessions (device_id, start_time, end_time, used_time, completed) VALUES "
              "(1, ?1, ?2, 600, 1), (2, ?1, ?2, 600, 1), (1, ?1 + 60, ?2, 600, 0)",
              at(9), at(9, 20)));
  must(c.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'PC-1', 0, 0), "
              "('BB', 'PC-2', 0, 0)"));

  // Used time is spread evenly over a session's wall time and the share inside the period is
  // counted, with `to` as a full second. For 10:00 to 10:14:59 that is 900 seconds: 900 * 3600 /
  // 7200 = 450 from the two-hour session and 900 from the half-hour one. A session counts as
  // started only when its start lies in the period, hence 0 started but 1800 busy from eleven.
  struct Case {
    std::int64_t from, to;
    std::uint32_t started;
    std::int64_t busy;
  };
  for (auto const& k : std::vector<Case>{
           {at(11), at(11, 59, 59), 0, 1800},          // half of the two-hour session
           {at(9), at(13), 3, 3600 + 1800 + 600},      // both station sessions and the console
           {at(10), at(10, 14, 59), 2, 450 + 900},     // the first 15 minutes of both station sessions
           {at(13), at(9), 0, 0},                      // from after to
       }) {
    auto const a = aq::get_completed_session_activity(c, k.from, k.to);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->started_count, k.started) << k.from << ".." << k.to;
    EXPECT_EQ(a->busy_seconds, k.busy) << k.from << ".." << k.to;
  }
  // The largest time as end checks that the inclusive bound does not overflow; the result is the
  // full 3600 + 1800 + 600.
  auto const open_end = aq::get_completed_session_activity(c, at(9), std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(open_end);
  EXPECT_EQ(open_end->busy_seconds, 6000);

  auto const occ = aq::get_occupancy_data(c, at(11), at(11, 59, 59));
  ASSERT_TRUE(occ) << occ.error();
  // The fields are busy minutes, PCs and consoles. The PC count comes from the two client rows,
  // not from the sessions.
  EXPECT_EQ(*occ, (aq::OccupancyData{30, 2, 1}));  // 1800 s; the pool table is no seat

  add_ledger(c, {at(10, 5), "sessions", "cash", 300});
  add_ledger(c, {at(14), "orders", "card", 500});
  add_ledger(c, {at(14, 30), "orders", "card", 100, true});
  add_ledger(c, {at(15), "sessions", "member_wallet", 9000});
  auto const kpis = aq::get_analytics_kpis_data(c, at(0), at(23));
  ASSERT_TRUE(kpis) << kpis.error();
  EXPECT_EQ(kpis->revenue_minor, plain_sum(c, "1,2,3"));
  // A hand-worked figure beside the SQL sum: 300 + 500 - 100. The wallet row is the largest but
  // does not count as revenue.
  EXPECT_EQ(kpis->revenue_minor, 700);
  EXPECT_EQ(kpis->peak_hour, 14u);  // 400 against 300; the wallet hour is not collected
  EXPECT_EQ(kpis->busy_minutes, 6000 / 60);
  EXPECT_EQ(kpis->session_count, 3u);
  EXPECT_EQ(kpis->pc_count, 2u);
  EXPECT_EQ(kpis->console_count, 1u);
  // A period without rows is a success with no peak hour, which keeps it apart from a peak at
  // midnight, hour 0. The number of PCs does not depend on the period.
  auto const empty = aq::get_analytics_kpis_data(c, at(16), at(17));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->peak_hour);
  EXPECT_EQ(empty->revenue_minor, 0);
  EXPECT_EQ(empty->pc_count, 2u);
}

TEST(AnalyticsKeyFigures, ExpensesByVendorAndTopLists) {
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  auto& c = db.c();
  must(c.exec("PRAGMA foreign_keys = OFF"));
  // 22 named vendors of 100, 200, ... 2200, and three blank ones.
  for (int i = 1; i <= 22; ++i)
    must(c.exec("INSERT INTO expenses (title, amount, vendor, created_at) VALUES ('x', ?1, ?2, 50)", i * 100,
                " V" + std::to_string(i) + " "));
  must(c.exec("INSERT INTO expenses (title, amount, vendor, created_at) VALUES ('x', 1000, NULL, 50), "
              "('x', 1000, '', 50), ('x', 1000, '   ', 50), ('x', 7, 'Late', 51)"));
  auto const total = aq::get_total_expenses(c, 0, 50);
  ASSERT_TRUE(total);
  // The bound is inclusive, so the row at 51 is out. The total is 25300 from the named vendors
  // plus 3000 from the blank ones.
  auto const plain = c.query_int64("SELECT SUM(amount) FROM expenses WHERE created_at <= 50");
  EXPECT_EQ(*total, **plain);
  auto const by_vendor = aq::get_expense_breakdown(c, 0, 50);
  ASSERT_TRUE(by_vendor) << by_vendor.error();
  // There are 23 groups, the blank ones merged into one, and the list stops at 20. It therefore
  // adds up to 600 less than the total above, and the two must not be expected to match.
  ASSERT_EQ(by_vendor->size(), 20u);
  EXPECT_EQ(by_vendor->front(), (std::pair<std::string, std::int64_t>{"Unknown", 3000}));
  // The name was stored with a space on each side, so this also shows that vendors are trimmed
  // before grouping.
  EXPECT_EQ((*by_vendor)[1], (std::pair<std::string, std::int64_t>{"V22", 2200}));
  EXPECT_EQ(by_vendor->back().second, 400);  // V1, V2 and V3 are cut
  EXPECT_EQ(*aq::get_expense_breakdown_prev(c, 0, 50), *by_vendor);

  add_member_row(c, "m1");
  add_member_row(c, "m2");
  add_member_row(c, "m3");
  // Each lot tests one rule. The balance adds what remains in active lots, paid or bonus: m1 has
  // 300 + 50, m2 has nothing left and drops out, and m3's lot is marked consumed despite its 800.
  must(c.exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, status, "
              "created_at) VALUES ('l1', 'm1', 'paid', 500, 300, 'active', 10), ('l2', 'm1', 'bonus', 50, 50, "
              "'active', 10), ('l3', 'm2', 'paid', 900, 0, 'active', 10), ('l4', 'm3', 'paid', 800, 800, 'consumed', "
              "10)"));
  must(c.exec("INSERT INTO sessions (session_type, is_open, start_time, end_time, member_id) VALUES "
              "('pc', 0, 20, 30, 'm2'), ('pc', 1, 20, NULL, 'm2')"));
  using NameAmount = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(*aq::get_top_members_by_balance(c, 10), (std::vector<NameAmount>{{"m1", 350}}));
  auto const spending = aq::get_top_members_by_spending(c, 0, 100, 10);
  ASSERT_TRUE(spending) << spending.error();
  // Spending takes the full amount of active paid lots, whatever remains: 900 for m2, and 500 for
  // m1 without the bonus. The last field counts closed sessions, so m2's open one is missing.
  EXPECT_EQ(*spending, (std::vector<aq::MemberSpendingRow>{{"m2", 900, 1}, {"m1", 500, 0}}));

  must(c.exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'PC-1', 0, 0)"));
  add_ledger(c, {60, "sessions", "cash", 300, false, false, "AA"});
  add_ledger(c, {61, "sessions", "on_account", 200, false, false, "AA"});  // every method counts here
  add_ledger(c, {62, "orders", "cash", 900, false, false, "tab:4"});
  add_ledger(c, {63, "orders", "cash", 400, false, false, "CC"});
  add_ledger(c, {64, "orders", "cash", 5000});
  auto const stations = aq::get_top_stations_by_revenue(c, 0, 100, 10);
  ASSERT_TRUE(stations) << stations.error();
  // The station is grouped by mac and shown by its client name, or by the mac itself when no
  // client row exists, as for "CC". Rows under a "tab:" mac or without a mac are left out, though
  // the latter holds the largest amount.
  EXPECT_EQ(*stations, (std::vector<aq::StationRevenueRow>{{"PC-1", plain_sum(c, "1,2"), 0}, {"CC", 400, 0}}));
}

}  // namespace
