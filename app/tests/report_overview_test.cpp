// The analytics overview and the statistics rows beside it through the
// dispatcher on a real database file, in the Berlin time zone: what each
// cashier's report rights let through, beside plain SQL sums of the rows.

#include <gtest/gtest.h>

#include <ctime>

#include "commands/till/till_support.hpp"
#include "report_test_support.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/site_stats.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using namespace report_test;

// Reads the clock and the business day once, when the fixture is built. Rows, requests and
// expected sums within a test then share the same bounds, even if time moves on between the calls.
struct Overview : Reports {
  std::int64_t const now = static_cast<std::int64_t>(std::time(nullptr));
  std::pair<std::int64_t, std::int64_t> const today = *veradazud_db::transactions::queries::get_date_range(
      "today", 0, VeradAzud::commands::reporting_day_start_hour());

  // vendor is put in quotes here, but cashier is pasted in as SQL. A caller must pass an id with
  // its own quotes, as in "'c2'", while the default becomes a real NULL.
  void expense(std::int64_t at, std::int64_t amount, char const* vendor, char const* cashier = "NULL") {
    exec("INSERT INTO expenses (title, amount, vendor, created_at, cashier_id) VALUES ('x', " + std::to_string(amount) +
         ", '" + vendor + "', " + std::to_string(at) + ", " + cashier + ")");
  }
};

bool has_kind(Json const& list, char const* kind) {
  for (auto const& i : list)
    if (i["kind"] == kind) return true;
  return false;
}

// One set of rows is read under four levels of rights. Figures that draw on days before the
// permitted period must vanish for the today-only role and stay unchanged for a role with the
// whole history.
TEST(ReportOverview, RedactedForATodayOnlyRole) {
  Overview t;
  // Today, and the four weeks before it: a rising trend and a growing vendor.
  t.sale(t.today.first + 60, 700);
  // The range starts 13 days before today, so this sale and the older expense fall just outside
  // it, into the stretch used for comparison. They feed the trend and the vendor's growth but not
  // the totals.
  t.sale(t.today.first - 14 * 86400, 300);
  t.expense(t.today.first + 60, 200, "Power");
  t.expense(t.today.first - 14 * 86400, 100, "Power");
  Json const range = {{"from", t.today.first - 13 * 86400}, {"to", t.now}};
  bool ok = false;

  auto admin = t.call("get_analytics_overview", range, &ok);
  ASSERT_TRUE(ok) << admin;
  EXPECT_EQ(admin["net_revenue"], t.plain_net(t.today.first - 13 * 86400, t.now));
  EXPECT_EQ(admin["net_revenue"], 700);
  EXPECT_EQ(admin["total_expenses"], 200);
  ASSERT_TRUE(admin["trend_pct"].is_number()) << admin;
  // 700 now against 300 before gives 400 / 300 * 100, about 133.3 percent.
  EXPECT_DOUBLE_EQ(admin["trend_pct"].get<double>(), (700.0 - 300.0) / 300.0 * 100.0);
  EXPECT_FALSE(admin["monthly_series"].empty());
  EXPECT_EQ(admin["forecast_next7"].size(), 7u);
  EXPECT_TRUE(has_kind(admin["insights"], "RevenueTrend"));
  EXPECT_TRUE(has_kind(admin["suggestions"], "CutExpense"));
  EXPECT_EQ(admin["hour_heatmap"].size(), 24u);

  t.as_role("history", 0x1 | 0x2);
  auto full = t.call("get_analytics_overview", range, &ok);
  ASSERT_TRUE(ok) << full;
  EXPECT_EQ(full["trend_pct"], admin["trend_pct"]);
  EXPECT_EQ(full["monthly_series"], admin["monthly_series"]);

  // Last month asked, today's business day given, history-derived figures out.
  t.as_role("today", 0x1 | 0x4);
  auto mine = t.call("get_analytics_overview", {{"from", t.today.first - 40 * 86400}, {"to", t.today.first - 30 * 86400}}, &ok);
  ASSERT_TRUE(ok) << mine;
  EXPECT_EQ(mine["net_revenue"], t.plain_net(t.today.first, t.today.second));
  EXPECT_TRUE(mine["trend_pct"].is_null());
  EXPECT_TRUE(mine["monthly_series"].empty());
  EXPECT_TRUE(mine["forecast_next7"].empty());
  EXPECT_FALSE(has_kind(mine["insights"], "RevenueTrend"));
  EXPECT_FALSE(has_kind(mine["suggestions"], "CutExpense"));
  // BestDay can be worked out from today's rows alone, so it remains while the insights built on
  // history go.
  EXPECT_TRUE(has_kind(mine["insights"], "BestDay"));
  // The key figures are not redacted.
  auto kpis = t.call("get_analytics_kpis", range, &ok);
  ASSERT_TRUE(ok) << kpis;
  EXPECT_EQ(kpis["forecast_next7"].size(), 7u);

  t.as_role("reports", 0x1);
  EXPECT_EQ(t.call("get_analytics_overview", range), "cashierPermissionDenied");
  // The administrator is signed in for the range checks, since the role before would be refused
  // for its rights and never show the date error.
  t.sign_in(t.add_cashier("boss2", rt::Admin{}));
  EXPECT_EQ(t.call("get_analytics_overview", {{"from", t.now}, {"to", t.now - 86400}}), "invalidDateRange");
  EXPECT_EQ(t.call("get_analytics_overview", {{"from", t.today.first - 400 * 86400}, {"to", t.now}}),
            "invalidDateRange");
  EXPECT_EQ(t.call("get_stats_forecast", {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}, {"horizonDays", 14}}),
            "unsupportedForecastHorizon");
}

// The cashier filter has no effect on expenses: the request names c2, yet the 150 booked without a
// cashier is included, 250 + 150 = 400. Neither row is marked as paid, so both count as unpaid.
TEST(ReportOverview, ExpenseStatsCountEveryCashier) {
  Overview t;
  t.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c2', 'c2', 'x', 0)");
  t.expense(t.today.first + 60, 250, "Power", "'c2'");
  t.expense(t.today.first + 120, 150, "Water");
  bool ok = false;
  auto r = t.call("get_expense_stats", {{"filter", {{"date_key", "today"}, {"cashier_id", "c2"}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["total_expenses"], t.count(("SELECT SUM(amount) FROM expenses WHERE created_at BETWEEN " +
                                          std::to_string(t.today.first) + " AND " + std::to_string(t.today.second))
                                             .c_str()));
  EXPECT_EQ(r["total_expenses"], 400);
  EXPECT_EQ(r["unpaid_count"], 2);
  t.as_role("reports", 0x1);
  EXPECT_EQ(t.call("get_expense_stats", {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}}), "cashierPermissionDenied");
}

TEST(ReportOverview, AverageSessionOfTheLastWeek) {
  Overview t;
  bool ok = false;
  // Without sessions the answer is a plain 0 and the call succeeds, so the average never divides
  // by zero rows.
  EXPECT_EQ(t.call("get_average_session_seconds", Json::object(), &ok), 0);
  EXPECT_TRUE(ok);
  auto const session = [&](std::int64_t start, int minutes, int open = 0) {
    t.exec("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open) VALUES ('pc', "
           "'AA', " + std::to_string(start) + ", " + std::to_string(start + 60) + ", " + std::to_string(minutes) +
           ", " + std::to_string(open) + ")");
  };
  session(t.now - 3600, 40);
  session(t.now - 7200, 45);
  session(t.now - 8 * 86400, 500);  // older than a week
  session(t.now - 600, 0);          // no length
  session(t.now - 600, 900, 1);     // still open
  // (40 + 45) / 2 = 42.5 → 43 minutes; no cashier needed.
  t.state->server->lock_blocking()->replace_cashier(std::nullopt);
  // Rounding happens in minutes, before the change to seconds: 42.5 becomes 43, and 43 * 60 =
  // 2580. Unrounded it would be 2550. Any of the three rows left out above would shift the
  // average.
  EXPECT_EQ(t.call("get_average_session_seconds", Json::object(), &ok), 2580);
  EXPECT_TRUE(ok);
}

TEST(ReportOverview, ReportingCategoriesByRole) {
  Overview t;
  t.sale(t.today.first + 60, 100);
  // This row is 20 days old and flagged as deleted, yet its type still appears in the
  // administrator's list. For the today-only role it drops out through its age.
  t.exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, gross_amount, "
         "net_amount, amount, currency, is_refund, deleted) VALUES (" + std::to_string(t.today.first - 20 * 86400) +
         ", 'sessions', 'cash', 5, 0, 5, 5, 5, 'EUR', 0, 1)");
  bool ok = false;
  EXPECT_EQ(t.call("get_reporting_categories", Json::object(), &ok), Json::array({"orders", "sessions"}));
  t.as_role("today", 0x1 | 0x4);
  EXPECT_EQ(t.call("get_reporting_categories", Json::object(), &ok), Json::array({"orders"}));
  t.as_role("reports", 0x1);
  EXPECT_EQ(t.call("get_reporting_categories"), "cashierPermissionDenied");
}

TEST(ReportOverview, AppStatsKeepTheApplicationUnderTheScope) {
  Overview t;
  bool ok = false;
  auto s = t.call("get_app_stats_summary", {{"filter", {{"date_key", "last30Days"}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << s;
  EXPECT_EQ(s["total_usage_rows"], 0);
  t.as_role("today", 0x1 | 0x4);
  // The role swaps lastMonth for its own period, but the application's name and executable must
  // pass through unchanged. They come back even though no usage was recorded.
  auto d = t.call("get_app_stats_app_detail",
                  {{"request", {{"filter", {{"date_key", "lastMonth"}}}, {"app_name", "Game"}, {"app_exec", "game.exe"}}},
                   {"weekDay", 0}},
                  &ok);
  ASSERT_TRUE(ok) << d;
  EXPECT_EQ(d["app_name"], "Game");
  EXPECT_EQ(d["app_exec"], "game.exe");
  // A filter without its period key is refused by the decoder.
  t.call("get_app_stats_summary", {{"filter", Json::object()}, {"weekDay", 0}}, &ok);
  EXPECT_FALSE(ok);
  t.call("get_app_stats_app_detail", {{"request", {{"filter", {{"date_key", "today"}}}, {"app_exec", "x"}}}, {"weekDay", 0}},
         &ok);
  EXPECT_FALSE(ok);
}

// The today-only cashier asks for last year and gets today, limited to their own sales: 400 of the
// 1300 taken. The administrator then reads the same day and sees both cashiers.
TEST(ReportOverview, TaxReportOfATodayOnlyCashierIsTheirOwn) {
  Overview t;
  t.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES ('c2', 'c2', 'x', 0)");
  std::string const own = t.as_role("today", 0x1 | 0x4);
  t.sale(t.today.first + 60, 400, false, own);
  t.sale(t.today.first + 120, 900, false, "c2");
  bool ok = false;
  auto r = t.call("get_tax_report", {{"filter", {{"date_key", "lastYear"}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["from"], t.today.first);
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["gross_total"], 400);
  t.sign_in(t.add_cashier("boss2", rt::Admin{}));
  r = t.call("get_tax_report", {{"filter", {{"date_key", "today"}}}, {"weekDay", 0}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["gross_total"], t.plain_net(t.today.first, t.today.second));
  EXPECT_EQ(r["gross_total"], 1300);
}

// The stored settings and the running configuration are two separate states. They are made to
// disagree, stored off and running on, so that the module can end up disabled only if the command
// copies the stored value over.
TEST(ReportOverview, SiteStatisticsOptionsApplyAtOnce) {
  namespace ss = veradazud_server::models::site_stats;
  namespace vs = veradazud_types::types::settings;
  Overview t;
  auto const saved = vs::global_settings()->snapshot();
  auto changed = saved;
  changed.site_stats.enabled = false;
  vs::global_settings()->replace(changed);
  ss::set_config(true, true, true);
  bool ok = false;
  EXPECT_TRUE(t.call("apply_site_stats_settings", Json::object(), &ok).is_null());
  EXPECT_TRUE(ok);
  EXPECT_FALSE(ss::is_enabled());
  // The stored settings are shared by the process and are put back here. The running configuration
  // is a separate state and is switched on again at the end of the test.
  vs::global_settings()->replace(saved);
  t.as_role("history", 0x1 | 0x2);
  // Even the role with the whole history is refused: changing this option takes an administrator,
  // not a report right.
  EXPECT_EQ(t.call("apply_site_stats_settings"), "adminRequired");
  ss::set_config(true, true, true);
}

}  // namespace
