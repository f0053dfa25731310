// The report commands through the dispatcher on a real database file, in
// the Berlin time zone: the analytics figures beside plain SQL sums over the
// same ledger rows, and the period each cashier's report rights allow.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "commands/till/till_support.hpp"
#include "report_test_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace {

using namespace report_test;
using namespace std::chrono;

// Candles and metrics are checked twice: against literals worked out by hand, and against
// plain_net over the same rows. The second check catches a command that filters or signs rows
// differently from the ledger. The window runs to 23:59:59 on the 13th so that the sale at noon
// that day counts.
TEST(ReportCommands, CandlesAndMetricsBesidePlainSums) {
  Reports t;
  t.sale(local(2026, 3, 10, 10, 5), 300);
  // The third argument makes this a refund, which enters the figures as -50. It becomes the low of
  // the 10 o'clock candle and reduces its volume: 300 - 50 + 200 = 450. It still adds to tx_count,
  // which is why that is 3.
  t.sale(local(2026, 3, 10, 10, 20), 50, true);
  t.sale(local(2026, 3, 10, 10, 50), 200);
  t.sale(local(2026, 3, 11, 12, 0), 30);
  t.sale(local(2026, 3, 12, 12, 0), 40);
  t.sale(local(2026, 3, 13, 12, 0), 10);
  auto const from = local(2026, 3, 10, 0, 0), to = local(2026, 3, 13, 23, 59, 59);
  bool ok = false;
  auto candles = t.call("get_revenue_candles", {{"timeframe", "Hourly"}, {"from", from}, {"to", to}}, &ok);
  ASSERT_TRUE(ok) << candles;
  // Four candles for a window of 96 hours: an hour without sales yields no candle, so a caller
  // can't take an index as an offset in hours.
  ASSERT_EQ(candles.size(), 4u);
  EXPECT_EQ(candles[0]["period_label"], "2026-03-10 10");
  EXPECT_EQ(candles[0]["open"], 300);
  EXPECT_EQ(candles[0]["high"], 300);
  EXPECT_EQ(candles[0]["low"], -50);
  EXPECT_EQ(candles[0]["close"], 200);
  EXPECT_EQ(candles[0]["volume"], 450);
  EXPECT_EQ(candles[0]["volume"], t.plain_net(local(2026, 3, 10, 10, 0), local(2026, 3, 10, 10, 59, 59)));
  EXPECT_EQ(candles[0]["tx_count"], 3);
  // Daily net: 450, 30, 40, 10 → sorted 10, 30, 40, 450: median 30.
  auto m = t.call("get_revenue_metrics", {{"from", from}, {"to", to}}, &ok);
  ASSERT_TRUE(ok) << m;
  EXPECT_EQ(m["total"], t.plain_net(from, to));
  EXPECT_EQ(m["data_points"], 4);
  EXPECT_EQ(m["median"], 30);
  // With four values the 90th percentile is the largest one, 450. Both this and the median pick a
  // value that occurs in the data and do not interpolate, unlike the duration figures of
  // get_session_stats.
  EXPECT_EQ(m["p90"], 450);
  // No sale lies before 10 March, so there is no earlier revenue to set the total against and the
  // trend is null, not zero or infinite.
  EXPECT_TRUE(m["trend_pct"].is_null());
}

// An even number of days has two middle values. Sorted, the totals are 10, 20, 30, 40 and the
// lower middle, 20, is expected, not the average of 25. The mean is 100 / 4 = 25.0, so the two
// figures can't be confused here.
TEST(ReportCommands, MedianOfFourDays) {
  Reports t;
  std::int64_t const values[] = {40, 10, 30, 20};
  // The amounts go in unsorted, one per day from 1 to 4 April. A median taken in date order would
  // read 10 or 30 in the middle and fail.
  for (unsigned i = 0; i < 4; ++i) t.sale(local(2026, 4, 1 + i, 15, 0), values[i]);
  auto const from = local(2026, 4, 1, 0, 0), to = local(2026, 4, 4, 23, 59, 59);
  bool ok = false;
  auto m = t.call("get_revenue_metrics", {{"from", from}, {"to", to}}, &ok);
  ASSERT_TRUE(ok) << m;
  EXPECT_EQ(m["median"], 20);
  EXPECT_EQ(m["total"], t.plain_net(from, to));
  EXPECT_EQ(m["mean"], 25.0);
}

// One period limit and three levels of rights are tried in turn. Later calls run under the role
// set last, so the order of the blocks matters: the length checks come first, while the fixture's
// first sign-in still has the whole history.
TEST(ReportCommands, PeriodByReportRights) {
  Reports t;
  auto const from = local(2025, 1, 1, 0, 0);
  // When the business day begins after midnight, 00:00 on 1 January still belongs to 31 December.
  // The period then touches 366 business days, the longest that is accepted; the next call ends
  // one day later and is refused.
  auto const leap_to = local(2025, 12, 31, 23, 59, 59);
  bool ok = false;
  t.call("get_revenue_metrics", {{"from", from}, {"to", leap_to}}, &ok);
  EXPECT_TRUE(ok);
  // 367 business days.
  EXPECT_EQ(t.call("get_revenue_metrics", {{"from", from}, {"to", local(2026, 1, 2, 0, 0)}}), "invalidDateRange");
  // A sale today and one last month: a today-only role sees today's alone.
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  auto const today = *veradazud_db::transactions::queries::get_date_range("today", 0, 5);
  // Both sales lie inside the 40 days asked for below. The first sits on the very start of the
  // business day, so it is in scope at whatever hour the test runs. An unclipped answer would be
  // 970 instead of 70.
  t.sale(today.first, 70);
  t.sale(today.first - 30 * 86400, 900);
  // The mask is a set of bits. In these tests 0x1 alone opens no period, 0x1 with 0x4 opens the
  // current business day, and 0x1 with 0x2 opens the whole history.
  t.as_role("today", 0x1 | 0x4);
  // A period that is too wide for the role is not refused. It is cut down to today, and the call
  // succeeds with a smaller total.
  auto m = t.call("get_revenue_metrics", {{"from", today.first - 40 * 86400}, {"to", now}}, &ok);
  ASSERT_TRUE(ok) << m;
  EXPECT_EQ(m["total"], 70);
  EXPECT_EQ(m["total"], t.plain_net(today.first, today.second));
  EXPECT_EQ(m["data_points"], 1);
  t.as_role("reports", 0x1);
  EXPECT_EQ(t.call("get_revenue_metrics", {{"from", from}, {"to", leap_to}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("get_revenue_candles", {{"timeframe", "Daily"}, {"from", from}, {"to", leap_to}}),
            "cashierPermissionDenied");
  // The forecasts take no period and so no scope.
  auto f = t.call("get_revenue_forecast", {{"daysAhead", 0}}, &ok);
  ASSERT_TRUE(ok) << f;
  EXPECT_EQ(f.size(), 7u);
  t.call("get_stats_forecast", {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}, {"horizonDays", 7}}, &ok);
  EXPECT_TRUE(ok);
}

// The same open shift is read first by an administrator and then by its own cashier, whose rights
// cover today alone. The difference between the two answers is the part of the shift that lies
// before the business day began.
TEST(ReportCommands, ShiftSummaryOfATodayOnlyCashier) {
  Reports t;
  auto const hour = VeradAzud::commands::reporting_day_start_hour();
  auto const today = *veradazud_db::transactions::queries::get_date_range("today", 0, hour);
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  auto const other = t.add_cashier("other", rt::Default{});
  // as_role creates the cashier and returns the id, which the shifts and sales need before that
  // cashier signs in. The administrator takes over on the next line to read the unclipped summary
  // first.
  std::string const own = t.as_role("today", 0x1 | 0x4);
  t.sign_in(t.add_cashier("boss2", rt::Admin{}));
  // Opened last evening, before today's business day began.
  auto const open_shift = t.shift(own, today.first - 3 * 3600, std::nullopt);
  t.sale(today.first - 1800, 300, false, own);
  // In the first ten seconds of a business day, now - 10 would fall into yesterday and the sale
  // would drop out of the clipped figures. The maximum keeps it at or after the start of today.
  t.sale(std::max(today.first, now - 10), 500, false, own);
  // This shift runs from 25 to 24 hours before today's start, so no part of it lies in the
  // permitted period and its own cashier is refused. The next shift is still open but belongs to
  // someone else, and is refused for that reason.
  auto const closed_shift = t.shift(own, today.first - 90000, today.first - 86400);
  auto const others_shift = t.shift(other, today.first - 600, std::nullopt);
  bool ok = false;
  auto whole = t.call("get_shift_summary", {{"sessionId", open_shift}}, &ok);
  ASSERT_TRUE(ok) << whole;
  EXPECT_EQ(whole["transaction_count"], 2);
  EXPECT_EQ(whole["total_revenue"], 800);
  t.sign_in(own);
  auto clipped = t.call("get_shift_summary", {{"sessionId", open_shift}}, &ok);
  ASSERT_TRUE(ok) << clipped;
  EXPECT_EQ(clipped["transaction_count"], 1);
  EXPECT_EQ(clipped["total_revenue"], 500);
  EXPECT_EQ(clipped["total_revenue"], t.plain_net(today.first, now));
  // The shift summary keeps the counted float of 1000 even when clipped. The day-end report below
  // treats the same shift differently: its opening figure adds last evening's 300 in cash and
  // comes to 1300.
  EXPECT_EQ(clipped["opening_balance"], 1000);
  EXPECT_EQ(t.call("get_shift_summary", {{"sessionId", closed_shift}}), "cashierPermissionDenied");
  EXPECT_EQ(t.call("get_shift_summary", {{"sessionId", others_shift}}), "cashierPermissionDenied");
  // The day-end report of last month for another cashier: today, own rows.
  auto day = t.call("get_day_end_summary",
                    {{"filter", {{"date_key", "lastMonth"}, {"cashier_id", other}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << day;
  // Neither part of the filter survives for this role: lastMonth becomes today, and the other
  // cashier's id gives way to the caller's own.
  EXPECT_EQ(day["from"], today.first);
  EXPECT_EQ(day["debt_outstanding"], 0);
  EXPECT_TRUE(day["drawer_counted_difference"].is_null());
  // Of the three shifts one is left. The closed one ended before today, and the third belongs to
  // the other cashier.
  ASSERT_EQ(day["shifts"].size(), 1u);
  EXPECT_EQ(day["shifts"][0]["session_id"], open_shift);
  // The drawer of the own shift as today began: its float and the cash it
  // took last evening.
  EXPECT_EQ(day["drawer_opening"], day["shifts"][0]["opening_balance"]);
  EXPECT_EQ(day["drawer_opening"], 1000 + t.plain_net(today.first - 3 * 3600, today.first - 1));
  EXPECT_EQ(day["drawer_cash_in"], day["shifts"][0]["cash_sales"]);
  for (auto const& row : day["cashiers"]) EXPECT_EQ(row["cashier_id"], own);
}

// Here a restricted role has its period changed but not its cashier filter: the today-only role
// asks for last month of c2 and gets today of c2. This differs from the day-end report, which puts
// the caller's own id in place of the one asked for.
TEST(ReportCommands, RevenueStatsByReportRights) {
  Reports t;
  auto const hour = VeradAzud::commands::reporting_day_start_hour();
  auto const today = *veradazud_db::transactions::queries::get_date_range("today", 0, hour);
  auto const last_month = *veradazud_db::transactions::queries::get_date_range("lastMonth", 0, hour);
  t.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c2', 'two', 'x', 0), ('c3', 'three', 'x', 0)");
  t.sale(today.first, 120, false, "c2");
  // Another cashier's sale on the same day shows whether the filter on c2 holds. If it were lost,
  // the today-only case would give 1119 instead of 120.
  t.sale(today.first, 999, false, "c3");
  t.sale(last_month.first, 4000, false, "c2");
  Json const args = {{"filter", {{"date_key", "lastMonth"}, {"cashier_id", "c2"}}}, {"weekDay", 0}};
  // The expected totals come from the ledger itself. COALESCE turns the NULL that SUM gives for no
  // rows into 0, and BETWEEN includes both ends of the period.
  auto const c2_sum = [&](std::pair<std::int64_t, std::int64_t> p) {
    return t.count(("SELECT COALESCE(SUM(net_amount), 0) FROM transactions WHERE cashier_id = 'c2' AND timestamp "
                    "BETWEEN " + std::to_string(p.first) + " AND " + std::to_string(p.second)).c_str());
  };
  struct Case {
    char const* name;
    std::uint64_t mask;  // 0: the administrator
    // An empty total stands for a refusal.
    std::optional<std::int64_t> total;
  } const cases[] = {
      {"admin", 0, c2_sum(last_month)},
      {"all periods", 0x1 | 0x2, c2_sum(last_month)},
      {"today only", 0x1 | 0x4, c2_sum(today)},
      {"reports alone", 0x1, std::nullopt},
  };
  for (auto const& c : cases) {
    // A mask of 0 leaves the fixture's first sign-in in place. The administrator case must
    // therefore stay first in the table, since nothing in the loop signs that cashier in again
    // after as_role.
    if (c.mask) t.as_role(c.name, c.mask);
    bool ok = false;
    auto const r = t.call("get_revenue_stats", args, &ok);
    if (!c.total) {
      EXPECT_EQ(r, "cashierPermissionDenied") << c.name;
      continue;
    }
    ASSERT_TRUE(ok) << c.name << r;
    EXPECT_EQ(r["total_revenue"], *c.total) << c.name;
  }
  // The loop compares the command with a sum over the same rows. These literals show that the sums
  // differ from zero and from each other, so the cases can tell the two periods apart.
  EXPECT_EQ(c2_sum(last_month), 4000);
  EXPECT_EQ(c2_sum(today), 120);
}

// A sale one minute before the start hour counts for the previous date. With the start at 6, 05:59
// on 10 March goes to 9 March and 06:00 opens 10 March.
TEST(ReportCommands, DayStartSixSplitsTheNight) {
  Reports t;
  namespace vs = veradazud_types::types::settings;
  auto doc = *vs::global_settings()->lock();
  // The settings are shared by the whole process, so the copy is kept to put back after the call.
  // The guard from lock() is a temporary that ends with the statement above, before replace is
  // called.
  auto const saved = doc;
  doc.system.day_start_hour = 6;
  vs::global_settings()->replace(doc);
  t.sale(local(2026, 3, 10, 5, 59), 11);
  t.sale(local(2026, 3, 10, 6, 0), 22);
  bool ok = false;
  auto r = t.call("get_revenue_stats",
                  {{"filter", {{"date_key", "custom"}, {"from", local(2026, 3, 9, 0, 0)}, {"to", local(2026, 3, 10, 23, 0)}}},
                   {"weekDay", 0}},
                  &ok);
  // The settings go back before the first ASSERT. A failed ASSERT returns from the test at once,
  // and later tests would otherwise run with a day that starts at 6.
  vs::global_settings()->replace(saved);
  ASSERT_TRUE(ok) << r;
  ASSERT_EQ(r["daily_series"].size(), 2u) << r;
  EXPECT_EQ(r["daily_series"][0]["date"], "2026-03-09");
  EXPECT_EQ(r["daily_series"][0]["value"], 11);
  EXPECT_EQ(r["daily_series"][1]["date"], "2026-03-10");
  EXPECT_EQ(r["daily_series"][1]["value"], 22);
}

// Builds a query without grouping or row limit. The empty lists are written as Json::array()
// because empty braces would not produce an empty array.
Json report_query(std::int64_t from, std::int64_t to, Json filters = Json::array()) {
  return {{"source", "sessions"},     {"measures", {"session_count", "revenue_total"}},
          {"group_by", Json::array()}, {"filters", std::move(filters)},
          {"date_range", {{"from", from}, {"to", to}}}, {"row_limit", nullptr}};
}

TEST(ReportCommands, SavedReportsKeepTheirPlaces) {
  Reports t;
  auto const q = report_query(0, 86400);
  std::vector<std::int64_t> ids;
  // Names need not be unique: three reports called the same are stored side by side, told apart by
  // id, and get the places 0, 1 and 2.
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    auto r = t.call("save_report", {{"name", "same"}, {"query", q}, {"chartKind", "bar"}}, &ok);
    ASSERT_TRUE(ok) << r;
    EXPECT_EQ(r["sort_order"], i);
    EXPECT_EQ(r["query"], q);
    ids.push_back(r["id"].get<std::int64_t>());
  }
  bool ok = false;
  auto list = t.call("list_saved_reports", Json::object(), &ok);
  ASSERT_TRUE(ok) << list;
  ASSERT_EQ(list.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i]["id"], ids[i]);
  t.call("rename_saved_report", {{"id", ids[1]}, {"name", "renamed"}}, &ok);
  EXPECT_TRUE(ok);
  t.call("delete_saved_report", {{"id", ids[0]}}, &ok);
  EXPECT_TRUE(ok);
  // An id in the arguments asks for an update of that row. The row was just deleted, so the call
  // fails and does not insert a new report, which the count of 2 below confirms.
  EXPECT_EQ(t.call("save_report", {{"id", ids[0]}, {"name", "x"}, {"query", q}}), "Query returned no rows");
  list = t.call("list_saved_reports");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "renamed");
  // Deleting the first report does not renumber the others. The second keeps place 1 although it
  // now heads the list.
  EXPECT_EQ(list[0]["sort_order"], 1);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_reports"), 2);
  // Saved reports need the whole history; running one only a date scope.
  t.as_role("today", 0x1 | 0x4);
  EXPECT_EQ(t.call("list_saved_reports"), "cashierPermissionDenied");
  EXPECT_EQ(t.call("save_report", {{"name", "n"}, {"query", q}}), "cashierPermissionDenied");
  // The range spans far more than the 366 days allowed elsewhere, yet the call succeeds. The
  // role's scope must therefore narrow the period before its length is judged.
  t.call("run_report", {{"query", report_query(0, 4'000'000'000LL)}}, &ok);
  EXPECT_TRUE(ok);
}

TEST(ReportCommands, RunReportRefusesInjectedValues) {
  Reports t;
  auto const from = local(2026, 3, 1, 0, 0), to = local(2026, 3, 31, 23, 0);
  // A filter value of text for a numeric field is refused with the text quoted in the error, and
  // never runs as part of the query. The extra pair of braces makes a list that holds one filter
  // object.
  EXPECT_EQ(t.call("run_report",
                   {{"query", report_query(from, to, {{{"field", "min_amount"}, {"op", "gte"}, {"value", "1 OR 1=1"}}})}}),
            "Invalid filter value for numeric field: '1 OR 1=1'");
  EXPECT_EQ(t.call("run_report", {{"query", report_query(to, from)}}), "invalidDateRange");
  EXPECT_EQ(t.call("run_report", {{"query", report_query(from, from + 367 * 86400)}}), "invalidDateRange");
}

TEST(ReportCommands, SessionStatsMedianAndBins) {
  Reports t;
  auto const day = local(2026, 5, 4, 12, 0);
  // end_time is always one minute after the start, whatever length is passed, so the expected
  // durations can come from duration_minutes alone. Without minutes or a cashier, the column is
  // stored as NULL.
  auto const session = [&](std::int64_t start, std::optional<int> minutes, char const* cashier) {
    t.exec("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open, amount, "
           "cashier_id) VALUES ('pc', 'AA', " + std::to_string(start) + ", " + std::to_string(start + 60) + ", " +
           (minutes ? std::to_string(*minutes) : std::string("NULL")) + ", 0, 100, " +
           (cashier ? "'" + std::string(cashier) + "'" : std::string("NULL")) + ")");
  };
  // This filter has no date_key; from and to are enough for get_session_stats. No session exists
  // yet, and the answer must still carry all seven bins and the full matrix of 7 by 24 cells,
  // filled with zeros.
  Json const empty_args = {{"filter", {{"from", day}, {"to", day + 3600}}}, {"weekDay", 0}};
  bool ok = false;
  auto none = t.call("get_session_stats", empty_args, &ok);
  ASSERT_TRUE(ok) << none;
  EXPECT_EQ(none["total_sessions"], 0);
  ASSERT_EQ(none["duration_histogram"].size(), 7u);
  for (auto const& b : none["duration_histogram"]) EXPECT_EQ(b["session_count"], 0);
  ASSERT_EQ(none["occupancy_matrix"].size(), 7u);
  for (auto const& row : none["occupancy_matrix"]) {
    ASSERT_EQ(row.size(), 24u);
    for (auto const& cell : row) EXPECT_EQ(cell["session_count"], 0);
  }
  EXPECT_TRUE(none["busiest_day"].is_null());
  // Both figures interpolate between neighbours and round to whole minutes. For 10, 20, 30, 40 the
  // 90th percentile sits at position 0.9 * 3 = 2.7, so 30 + 0.7 * 10 = 37. For 10, 11, 30 it is 11
  // + 0.8 * 19 = 26.2, given as 26. For 1 and 2 the median 1.5 rounds up to 2.
  struct Case {
    std::vector<int> minutes;
    int median, p90;
  } const cases[] = {{{10, 20}, 15, 19}, {{10, 20, 30, 40}, 25, 37}, {{10, 11, 30}, 11, 26}, {{1, 2}, 2, 2}, {{42}, 42, 42}};
  std::int64_t at = local(2026, 6, 1, 10, 0);
  for (auto const& c : cases) {
    // Moving a week ahead for each case keeps the earlier sessions out of the one-hour window.
    // Five steps from 1 June end on 6 July, well before the September sessions below.
    at += 7 * 86400;
    for (auto m : c.minutes) session(at, m, nullptr);
    auto r = t.call("get_session_stats", {{"filter", {{"from", at}, {"to", at + 3600}}}, {"weekDay", 0}}, &ok);
    ASSERT_TRUE(ok) << r;
    EXPECT_EQ(r["duration_median_min"], c.median) << c.minutes.size();
    EXPECT_EQ(r["duration_p90_min"], c.p90) << c.minutes.size();
    EXPECT_EQ(r["total_sessions"], c.minutes.size());
  }
  // Bins: 15 minutes in bin 1, 300 in bin 6, no length in none; the
  // cashier narrows the totals but not the histogram or the matrix.
  auto const start = local(2026, 9, 1, 10, 0);
  t.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c-x', 'x', 'x', 0)");
  session(start, 15, "c-x");
  session(start + 60, 300, nullptr);
  session(start + 120, std::nullopt, "c-x");
  auto all = t.call("get_session_stats", {{"filter", {{"from", start}, {"to", start + 3600}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << all;
  EXPECT_EQ(all["total_sessions"], 3);
  EXPECT_EQ(all["duration_histogram"][1]["session_count"], 1);
  EXPECT_EQ(all["duration_histogram"][1]["from_min"], 15);
  EXPECT_EQ(all["duration_histogram"][6]["session_count"], 1);
  EXPECT_TRUE(all["duration_histogram"][6]["to_min"].is_null());
  // The total is in seconds: (15 + 300) * 60 = 18900. SUM skips the NULL length, so the third
  // session counts as a session but adds no time.
  EXPECT_EQ(all["total_duration"], t.count(("SELECT SUM(duration_minutes) * 60 FROM sessions WHERE start_time "
                                            "BETWEEN " + std::to_string(start) + " AND " + std::to_string(start + 3600)).c_str()));
  auto mine = t.call("get_session_stats",
                     {{"filter", {{"from", start}, {"to", start + 3600}, {"cashier_id", "c-x"}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << mine;
  EXPECT_EQ(mine["total_sessions"], 2);
  EXPECT_EQ(mine["duration_histogram"], all["duration_histogram"]);
  EXPECT_EQ(mine["occupancy_matrix"], all["occupancy_matrix"]);
}

TEST(ReportCommands, ReportingSessionsPagesAndMoney) {
  Reports t;
  auto const day = local(2026, 2, 2, 9, 0);
  // 600 prepaid time sales a minute apart.
  t.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) INSERT INTO transactions "
         "(timestamp, transaction_type, payment_method, base_amount, vat_amount, gross_amount, net_amount, amount, "
         "currency, is_refund, deleted, note, mac) SELECT " + std::to_string(day) + " + 60 * i, 'sessions', 'cash', "
         "100, 0, 100, 100, 100, 'EUR', 0, 0, 'Session Start', 'AA' FROM n");
  Json filter = {{"date_key", "custom"}, {"from", day}, {"to", day + 86400}};
  // No limit means 100 rows, and a given one is held between 1 and 500: 0 becomes 1, 10000 becomes
  // 500, and 7 stays as it is.
  struct Case {
    std::optional<std::uint32_t> limit;
    std::size_t rows;
  } const cases[] = {{std::nullopt, 100}, {0u, 1}, {10000u, 500}, {7u, 7}};
  for (auto const& c : cases) {
    Json f = filter;
    if (c.limit) f["limit"] = *c.limit;
    bool ok = false;
    auto r = t.call("get_reporting_sessions", {{"filter", f}, {"weekDay", 0}}, &ok);
    ASSERT_TRUE(ok) << r;
    EXPECT_EQ(r.size(), c.rows);
    EXPECT_EQ(r[0]["start_time"], day + 60 * 599);  // newest first
  }
  // A post-paid session: 300 left at the stop, 200 card and 100 cash taken
  // before, a time cost of 600 → 600; a reversed 100 → 500.
  auto const at = local(2026, 2, 3, 10, 0);
  t.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, hostname, start_time, end_time, "
         "duration_minutes, is_open, is_prepaid) VALUES ('rs-1', 'pc', 'BB', 'pc-b', " + std::to_string(at) + ", " +
         std::to_string(at + 3600) + ", 60, 0, 0)");
  // The spaces around card are deliberate input. The method must be trimmed before it is merged
  // with those of the partial payments, or card would be listed twice below.
  t.exec("INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
         "charged_amount, currency, payment_method) VALUES ('rs-1', 'postpaid', 'stop', 600, 300, 'EUR', ' card ')");
  // The note ties a payment to its session by the runtime id. A reversal is stored with a positive
  // amount and is_refund set, so whoever sums the rows has to subtract it.
  auto const partial = [&](std::int64_t amount, char const* method, bool refund) {
    t.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
           "gross_amount, net_amount, amount, currency, is_refund, deleted, note) VALUES (" + std::to_string(at + 60) +
           ", 'sessions', '" + method + "', " + std::to_string(amount) + ", 0, " + std::to_string(amount) + ", " +
           std::to_string(amount) + ", " + std::to_string(amount) + ", 'EUR', " + (refund ? "1" : "0") +
           ", 0, 'partial_payment:rs-1')");
  };
  partial(200, "card", false);
  partial(100, "cash", false);
  Json const one_day = {{"date_key", "custom"}, {"from", at}, {"to", at + 1800}, {"hostname", "pc-b"}};
  auto const money = [&] {
    bool ok = false;
    auto r = t.call("get_reporting_sessions", {{"filter", one_day}, {"weekDay", 0}}, &ok);
    // EXPECT is used because the lambda returns a value; the ASSERT macros need a function that
    // returns void.
    EXPECT_TRUE(ok) << r;
    return r;
  };
  auto const paid_before = [&] {
    return t.count("SELECT SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END) FROM transactions "
                   "WHERE note = 'partial_payment:rs-1'");
  };
  auto r = money();
  ASSERT_EQ(r.size(), 1u);
  // The 300 charged at the stop is joined by what was paid before, up to the time cost: 300 +
  // min(300, 600) = 600.
  EXPECT_EQ(r[0]["amount"], 300 + std::min<std::int64_t>(paid_before(), 600));
  EXPECT_EQ(r[0]["amount"], 600);
  EXPECT_EQ(r[0]["is_prepaid"], false);
  auto const methods = r[0]["payment_method"].get<std::string>();
  EXPECT_TRUE(methods == "card,cash" || methods == "cash,card") << methods;
  // The reversal lowers the earlier payments from 300 to 200, so the session now shows 300 + 200 =
  // 500.
  partial(100, "cash", true);
  r = money();
  EXPECT_EQ(r[0]["amount"], 300 + paid_before());
  EXPECT_EQ(r[0]["amount"], 500);
  // A today-only cashier with "custom" and no bounds gets today's list.
  t.as_role("today", 0x1 | 0x4);
  bool ok = false;
  t.call("get_reporting_sessions", {{"filter", {{"date_key", "custom"}}}, {"weekDay", 0}}, &ok);
  EXPECT_TRUE(ok);
}

TEST(ReportCommands, SiteStatsSummaryBesidePlainSums) {
  Reports t;
  // The summary opens the database file the data folders name: their
  // "db" folder is the fixture's own.
  namespace paths = veradazud_server::models::app_paths;
  paths::AppPathsConfig folders;
  folders.working_root = (t.home.root() / "data").string();
  std::filesystem::create_directories(t.home.root() / "data");
  // The link makes data/db lead to the folder of the fixture's database. Its parent must exist
  // first, and paths::init has to run before the first site command so that both sides use one
  // file.
  std::filesystem::create_directory_symlink(t.home.root(), t.home.root() / "data" / "db");
  paths::init(t.home.install_root(), folders);
  t.exec("INSERT INTO site_visits (day, kind, site_key, client_mac, member_id, hits) VALUES "
         "('2026-03-01', 'domain', 'example.com', 'AA', '', 5), ('2026-03-02', 'domain', 'example.com', 'BB', '', 7), "
         "('2026-03-02', 'domain', 'other.org', 'AA', '', 1), ('2026-03-02', 'address', '10.0.0.1', 'AA', '', 4), "
         "('2026-04-09', 'domain', 'late.net', 'AA', '', 100)");
  bool ok = false;
  Json q = {{"date_from", "2026-03-01"}, {"date_to", "2026-03-31"}, {"limit", 0}};
  auto r = t.call("get_site_stats_summary", {{"query", q}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["total_hits"], t.count("SELECT SUM(hits) FROM site_visits WHERE day BETWEEN '2026-03-01' AND '2026-03-31'"));
  // 5 + 7 + 1 + 4 = 17. Visits to a plain address count as hits but not among the unique domains,
  // and the 100 hits in April lie outside the range.
  EXPECT_EQ(r["total_hits"], 17);
  EXPECT_EQ(r["unique_domains"], 2);
  EXPECT_EQ(r["top_domains"].size(), 1u);  // a limit of 0 acts as 1
  EXPECT_EQ(r["daily"].size(), 2u);
  EXPECT_EQ(r["oldest_day"], "2026-03-01");
  // The first pair is 366 days apart, one too many. The others are a reversed range, a date
  // without padding, a day that does not exist, and a valid date with a character after it.
  struct Case {
    char const* from;
    char const* to;
  } const bad[] = {{"2026-03-01", "2027-03-02"}, {"2026-03-02", "2026-03-01"}, {"2026-3-1", "2026-03-02"},
                   {"2026-02-30", "2026-03-02"}, {"2026-03-01x", "2026-03-02"}};
  for (auto const& c : bad)
    EXPECT_EQ(t.call("get_site_stats_summary", {{"query", {{"date_from", c.from}, {"date_to", c.to}, {"limit", 5}}}}),
              "invalidDateRange")
        << c.from << " " << c.to;
  t.call("get_site_stats_summary", {{"query", {{"date_from", "2025-01-01"}, {"date_to", "2025-12-31"}, {"limit", 5}}}},
         &ok);
  EXPECT_TRUE(ok);  // 365 days apart: 366 calendar days
  auto cleared = t.call("clear_site_stats", Json::object(), &ok);
  ASSERT_TRUE(ok) << cleared;
  // Clearing reports the number of deleted rows, not of hits, and takes the April row too.
  EXPECT_EQ(cleared, 5);
  EXPECT_EQ(t.count("SELECT COUNT(*) FROM site_visits"), 0);
  t.as_role("today", 0x1 | 0x4);
  t.call("clear_site_stats", Json::object(), &ok);
  EXPECT_FALSE(ok);
}

TEST(ReportCommands, BadArguments) {
  Reports t;
  // Values must match exactly in case and range: hourly, Today and MAC are refused, as is a
  // weekDay of 256. The custom filter without an end also carries a bad horizon, and the error
  // shows that the period is checked first.
  struct Case {
    char const* command;
    Json args;
    char const* error;  // nullptr: the dispatcher's own refusal
  } const cases[] = {
      {"get_revenue_candles", {{"timeframe", "hourly"}, {"from", 0}, {"to", 10}}, nullptr},
      {"get_stats_forecast", {{"filter", {{"date_key", "today"}}}, {"weekDay", 256}, {"horizonDays", 7}}, nullptr},
      {"get_stats_forecast",
       {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}, {"horizonDays", 14}},
       "unsupportedForecastHorizon"},
      {"get_stats_forecast",
       {{"filter", {{"date_key", "custom"}, {"from", 0}}}, {"weekDay", 0}, {"horizonDays", 14}},
       "Missing 'to' timestamp"},
      {"get_revenue_forecast", {{"daysAhead", 4000000000u}}, "invalidDateRange"},
      {"get_revenue_stats", {{"filter", {{"date_key", "today"}}}, {"weekDay", 256}}, nullptr},
      {"get_subscription_stats", {{"fromTs", 0}, {"toTs", 367 * 86400}}, "invalidDateRange"},
      {"get_subscription_report", {{"fromTs", 100}, {"toTs", 99}}, "invalidDateRange"},
      {"get_cashier_stats", {{"filter", {{"date_key", "Today"}}}, {"weekDay", 0}}, "Invalid or unsupported date_key"},
      {"get_cashier_stats", {{"filter", {{"date_key", "custom"}}}, {"weekDay", 0}}, "Missing 'from' timestamp"},
      {"get_computers_usage", {{"filter", {{"date_key", "today"}}}, {"sortKey", "MAC"}, {"weekDay", 0}}, "invalidSortKey"},
  };
  for (auto const& c : cases) {
    // Starting from true means that the call itself has to report the failure; a flag left
    // untouched would fail the test.
    bool ok = true;
    auto const r = t.call(c.command, c.args, &ok);
    EXPECT_FALSE(ok) << c.command << " " << c.args;
    if (c.error) {
      EXPECT_EQ(r, c.error) << c.command << " " << c.args;
    }
  }
}

}  // namespace
