// The application statistics worked out by hand on a real database file: the
// window's share of each interval, business-day and hourly curves, the
// summary with its observations, browsers, pages and sites, and one
// program's detail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "money_test_db.hpp"
#include "veradazud_db/app_usage/queries.hpp"
#include "veradazud_db/usage/browsers.hpp"
#include "veradazud_db/usage/detail.hpp"
#include "veradazud_db/usage/series.hpp"
#include "veradazud_db/usage/summary.hpp"
#include "veradazud_db/usage/window.hpp"

namespace {

namespace cs = veradazud_types::types::client_server;
namespace g = veradazud_types::types::general;
namespace br = veradazud_db::usage::browsers;
namespace se = veradazud_db::usage::series;
namespace su = veradazud_db::usage::summary;
namespace de = veradazud_db::usage::detail_stats;
namespace wi = veradazud_db::usage::window;
using money_test::TempDb;

constexpr std::int64_t MAX64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MAR_02 = 1709337600;  // 2024-03-02 00:00 UTC
constexpr std::int64_t H = 3600;

class Utc {
 public:
  Utc() {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", "UTC", 1);
  }
  ~Utc() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

struct Row {
  std::string app;
  std::string exec;
  std::int64_t start;
  std::int64_t end;
  std::uint64_t used;
  std::string mac = "aa:01";
  std::string session = "s-1";
  std::string title = "";
  bool unknown = false;
  std::optional<std::string> member = std::nullopt;
};

// Stores the rows through the batch writer, one delta batch each.
void store(veradazud_db::Connection& c, std::vector<Row> const& rows) {
  for (auto const& r : rows) {
    cs::AppUsageBatchPayload b;
    b.kind = cs::AppUsageBatchKind::Delta;
    b.session_id = r.session;
    b.mac_address = r.mac;
    b.member_id = r.member;
    b.generated_at = r.end;
    cs::AppUsageEntryPayload e;
    e.app_name = r.app;
    e.app_exec = r.exec;
    e.app_title = r.title;
    e.used_time = r.used;
    e.run_time = r.used * 2;
    e.start_time = r.start;
    e.end_time = r.end;
    e.is_unknown = r.unknown;
    b.entries = {e};
    auto s = veradazud_db::app_usage::queries::persist_app_usage_batch(c, b);
    ASSERT_TRUE(s) << s.error();
  }
}

g::AppStatsFilter custom(std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
  g::AppStatsFilter f;
  f.date_key = "custom";
  f.from = from;
  f.to = to;
  return f;
}

std::string points(std::vector<g::AppStatsSeriesPoint> const& ps) {
  std::string out;
  for (auto const& p : ps) {
    if (!out.empty()) out += ' ';
    out += p.bucket + "=" + std::to_string(p.used_time) + "/" + std::to_string(p.sessions_count);
  }
  return out;
}

}  // namespace

TEST(UsageWindow, EachRowKeepsItsShareOfTheWindow) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute("INSERT INTO apps (id, app_name, app_exec, display_name) VALUES "
                         "('a', 'UnityPlayer', 'u.exe', 'Galaxy Racer'), ('b', 'Tool', 't.exe', ''), "
                         "('i', 'Shell', 's.exe', NULL), ('d', 'Noise', 'n.exe', NULL)"));
  ASSERT_TRUE(c->execute_batch("UPDATE apps SET \"ignore\" = 1 WHERE id = 'i'; UPDATE apps SET \"drop\" = 1 WHERE id = 'd'"));
  ASSERT_TRUE(c->execute(
      "INSERT INTO app_usage (id, session_id, mac_address, app_id, used_time, run_time, start_time, end_time) VALUES "
      "(1, 's', 'm', 'a', 50, 0, 100, 200), (2, 's', 'm', 'b', 10, 0, 100, 103), (3, 's', 'm', 'b', 0, 7, 100, 100), "
      "(4, 's', 'm', 'i', 5, 5, 100, 200), (5, 's', 'm', 'd', 5, 5, 100, 200), (6, 's', 'm', 'b', -5, 0, 150, 160)"));
  auto st = c->prepare(wi::statement("SELECT group_concat(id || ':' || app_name || ':' || used_time || ':' || run_time "
                                     "|| ':' || window_start_time || ':' || window_end_time, ' ') FROM "
                                     "(SELECT * FROM windowed_usage au ORDER BY id)",
                                     g::AppStatsFilter{}));
  ASSERT_TRUE(st) << st.error().message;
  struct Case {
    std::int64_t from, end;
    char const* rows;
  };
  Case const cases[] = {
      {150, 300, "1:Galaxy Racer:25:0:150:200 6:Tool:0:0:150:160"},
      {0, 150, "1:Galaxy Racer:25:0:100:149 2:Tool:10:0:100:103 3:Tool:0:7:100:100"},
      {101, 102, "1:Galaxy Racer:1:0:101:101 2:Tool:3:0:101:101"},
      {100, 101, "1:Galaxy Racer:0:0:100:100 2:Tool:3:0:100:100 3:Tool:0:7:100:100"},
      {101, 140, "1:Galaxy Racer:20:0:101:139 2:Tool:7:0:101:103"},
      {200, 300, ""},
      {150, 150, ""},
  };
  for (auto const& k : cases) {
    st->reset();
    st->bind(1, k.from);
    st->bind(2, k.end);
    for (int i = 3; i <= 5; ++i) st->bind(i, std::nullopt);
    auto has = st->step();
    ASSERT_TRUE(has && *has);
    EXPECT_EQ(st->opt_text(0).value_or(""), k.rows) << k.from << ".." << k.end;
  }
}

TEST(UsageWindow, TheCashierFilterFindsRunningAndOlderSessions) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute("PRAGMA foreign_keys = OFF"));
  ASSERT_TRUE(c->execute("INSERT INTO sessions (id, runtime_session_id, session_type, cashier_id) VALUES "
                         "(42, NULL, 'pc', 'cash-a'), (7, 'run-7', 'pc', 'cash-b')"));
  ASSERT_TRUE(c->execute("INSERT INTO apps (id, app_name, app_exec) VALUES ('a', 'A', 'a.exe')"));
  ASSERT_TRUE(c->execute(
      "INSERT INTO app_usage (id, session_id, mac_address, app_id, used_time, start_time, end_time) VALUES "
      "(1, '42', 'm', 'a', 1, 10, 20), (2, 'run-7', 'm', 'a', 1, 10, 20), (3, '4a2', 'm', 'a', 1, 10, 20), "
      "(4, '', 'm', 'a', 1, 10, 20)"));
  g::AppStatsFilter with_cashier;
  with_cashier.cashier_id = "";
  auto st = c->prepare(
      wi::statement("SELECT group_concat(id) FROM (SELECT id FROM windowed_usage au ORDER BY id)", with_cashier));
  ASSERT_TRUE(st);
  for (auto [cashier, rows] : {std::pair{"cash-a", "1"}, {"cash-b", "2"}, {"nobody", ""}}) {
    st->reset();
    g::AppStatsFilter f;
    f.cashier_id = cashier;
    wi::bind_window(*st, 0, 100, f);
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->opt_text(0).value_or(""), rows) << cashier;
  }
}

TEST(UsageSeries, BusinessDaysAndHoursShareIntervalsExactly) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  // 05:00-07:00 on 2 March with a day start at 6: half on each business day,
  // counted where it started. 10:00-13:00 with 10 s: 3, 3 and 4 by the hour.
  store(*c, {{"Game", "g.exe", MAR_02 + 5 * H, MAR_02 + 7 * H, 7200, "aa:01", "s-1"},
             {"Game", "g.exe", MAR_02 + 10 * H, MAR_02 + 13 * H, 10, "aa:01", "s-2"}});
  auto pair = se::get_usage_series_pair(*c, g::AppStatsFilter{}, MAR_02 - 86400, MAR_02 + 86399, std::nullopt, 6);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(points(pair->first), "2024-03-01=3600/1 2024-03-02=3610/1");
  EXPECT_EQ(points(pair->second), "05=3600/1 06=3600/0 10=3/1 11=3/0 12=4/0");
  // A day start of 30 counts as 23.
  auto late = se::get_usage_series_pair(*c, g::AppStatsFilter{}, MAR_02, MAR_02 + 86399, std::nullopt, 30);
  ASSERT_TRUE(late);
  EXPECT_EQ(points(late->first), "2024-03-01=7210/2");
  // A row that started before the window adds its share but no count.
  auto from_six = se::get_usage_series_pair(*c, g::AppStatsFilter{}, MAR_02 + 6 * H, MAR_02 + 86399, std::nullopt, 6);
  ASSERT_TRUE(from_six);
  EXPECT_EQ(points(from_six->first), "2024-03-02=3610/1");
}

TEST(UsageSeries, SingleInstantsAndNegativeTimes) {
  Utc utc;
  se::Series s;
  std::int64_t const to = MAR_02 + 100;
  se::add_usage_row_to_series(s, {"a", 5, 5, to + 1, to + 1}, MAR_02, to + 1, true, 0);
  EXPECT_TRUE(s.empty());
  se::add_usage_row_to_series(s, {"a", 5, -3, to, to - 10}, MAR_02, to + 1, true, 0);
  se::add_usage_row_to_series(s, {"b", -9, -9, MAR_02, MAR_02 + 50}, MAR_02, to + 1, true, 0);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s["00"].used, 5);
  EXPECT_EQ(s["00"].run, 0);
  EXPECT_EQ(s["00"].count, 2u);
  EXPECT_EQ(s["00"].sessions.size(), 2u);
  // A window that reaches the signed limit still buckets.
  auto b = se::series_bucket_and_next(MAR_02 + 90, false, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->first, "2024-03-02");
  EXPECT_EQ(b->second, MAR_02 + 86400);
  EXPECT_FALSE(se::series_bucket_and_next(MAX64, true, 0));
}

TEST(UsageSeries, TopListsAndAMembersDays) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  store(*c, {{"Game", "g.exe", MAR_02 + H, MAR_02 + 2 * H, 100, "aa:01", "s-1", "", false, "m-1"},
             {"Tool", "t.exe", MAR_02 + H, MAR_02 + 2 * H, 40, "aa:01", "s-1", "", false, "m-1"},
             {"Game", "g.exe", MAR_02 + 86400 + H, MAR_02 + 86400 + 2 * H, 30, "aa:01", "s-2", "", false, "m-1"},
             {"Game", "g.exe", MAR_02 + H, MAR_02 + 2 * H, 999, "aa:02", "s-3", "", false, "m-2"}});
  auto by_run = se::get_top_apps_by_run_time(*c, MAR_02, MAR_02 + 3 * 86400, 1);
  ASSERT_TRUE(by_run) << by_run.error();
  ASSERT_EQ(by_run->size(), 1u);
  EXPECT_EQ(by_run->front().app_name, "Game");
  EXPECT_EQ(by_run->front().run_time, 2 * (100 + 30 + 999));
  EXPECT_EQ(by_run->front().row_count, 3);
  auto by_use = se::get_top_apps_by_used_time(*c, MAR_02, MAR_02 + 3 * 86400, 5);
  ASSERT_TRUE(by_use);
  ASSERT_EQ(by_use->size(), 2u);
  EXPECT_EQ((*by_use)[1], (std::pair<std::string, std::int64_t>{"Tool", 40}));
  auto days = se::get_member_app_usage_daily(*c, "m-1", MAR_02, MAR_02 + 3 * 86400, 0, 10);
  ASSERT_TRUE(days) << days.error();
  ASSERT_EQ(days->size(), 3u);
  EXPECT_EQ((*days)[0].day, "2024-03-03");
  EXPECT_EQ((*days)[1].app_name, "Game");
  EXPECT_EQ((*days)[1].total_seconds, 100);
  EXPECT_EQ((*days)[2].app_name, "Tool");
  auto one = se::get_member_app_usage_daily(*c, "m-1", MAR_02, MAR_02 + 3 * 86400, 0, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().day, "2024-03-03");
}

TEST(UsageBrowsers, NamesPagesAndSitesFromTitles) {
  struct Detect {
    char const* name;
    char const* exec;
    char const* title;
    char const* browser;
  };
  std::string const long_tail = "a - " + std::string(41, 'w');
  Detect const detects[] = {
      {"Google Chrome", "firefox.exe", "", "Chrome"},     {"Web", "C:\\msedge.exe", "", "Edge"},
      {"File manager", "explorer.exe", "", "Explorer"},   {"Word", "word.exe", "Report - Word", "Word"},
      {"Word", "word.exe", "Report", ""},                 {"X", "x.exe", long_tail.c_str(), ""},
      {"Safari", "", "", "Safari"},
  };
  for (auto const& k : detects)
    EXPECT_EQ(br::detect_browser_name(k.name, k.exec, k.title).value_or(""), k.browser) << k.name << k.exec;
  struct Page {
    char const* title;
    char const* browser;
    char const* page;
  };
  Page const pages[] = {
      {"Inbox - Mozilla Firefox", "Firefox", "Inbox"}, {"Inbox - Firefox - Mozilla Firefox", "Firefox", "Inbox - Firefox"},
      {"firefox", "Firefox", ""},                      {"Mozilla Firefox", "Firefox", "Mozilla Firefox"},
      {"News - Opera", "Opera", "News - Opera"},       {"Chrome - Chrome", "Chrome", ""},
      {"  ", "Chrome", ""},
  };
  for (auto const& k : pages) EXPECT_EQ(br::normalize_page_title(k.title, k.browser).value_or(""), k.page) << k.title;
  struct Site {
    char const* title;
    char const* site;
  };
  Site const sites[] = {
      {"Search - Google Chrome", "Google Chrome"},
      {"Report - Word", "Word"},
      {"see https://www.example.com/path?q=1 now", "example.com"},
      {"a.b", ""},
      {"localhost", ""},
      {"localhost/x.y", "localhost"},
      {"(news.site.org)", "news.site.org"},
      {"page - x", ""},
      {"  ", ""},
  };
  for (auto const& k : sites) EXPECT_EQ(br::extract_site_from_title(k.title).value_or(""), k.site) << k.title;
}

TEST(UsageSummary, TotalsTopListsAndTheThreeObservations) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('aa:01', 'PC-1', 0, 0)"));
  std::int64_t const at = MAR_02 + 10 * H;
  std::vector<Row> rows;
  // 600 of 1000 used seconds in one program: exactly 60 %.
  rows.push_back({"Game", "g.exe", at, at + 60, 300, "aa:01", "s-1", "Level 1"});
  rows.push_back({"Game", "g.exe", at + 60, at + 120, 300, "aa:02", "s-2", "Level 2, hard"});
  // 18 other rows, 3 of them unknown: 3 of 20 rows, exactly 15 %.
  for (int i = 0; i < 18; ++i)
    rows.push_back({"Firefox", "firefox.exe", at + 200 + i, at + 201 + i, i < 16 ? 25u : 0u, "aa:01", "s-1",
                    i % 2 ? "Inbox - Mozilla Firefox" : "Docs - Mozilla Firefox", i < 3});
  // Not counted: the desktop shell and the station program, however spelled.
  rows.push_back({" Windows Explorer ", "C:\\Windows\\explorer.exe", at, at + 10, 5000, "aa:01", "s-1"});
  rows.push_back({"Client", "C:\\Program Files\\VeradAzud\\VeradAzud-Client.exe", at, at + 10, 5000, "aa:01", "s-1"});
  store(*c, rows);
  auto s = su::get_app_stats_summary(*c, custom(MAR_02, MAR_02 + 86399), 0, 6);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->total_used_time, 1000);
  EXPECT_EQ(s->total_run_time, 2000);
  EXPECT_EQ(s->total_usage_rows, 20u);
  EXPECT_EQ(s->total_sessions, 2u);
  EXPECT_EQ(s->unique_apps, 2u);
  EXPECT_EQ(s->unique_devices, 2u);
  EXPECT_EQ(s->unknown_app_count, 3u);
  ASSERT_EQ(s->top_apps.size(), 2u);
  EXPECT_EQ(s->top_apps[0].app_name, "Game");
  EXPECT_EQ(s->top_apps[0].share_percent, 60.0);
  EXPECT_EQ(s->top_apps[0].app_titles, (std::vector<std::string>{"Level 1", "Level 2", "hard"}));
  EXPECT_EQ(s->top_apps[0].last_used_at, at + 120);
  ASSERT_EQ(s->top_devices.size(), 2u);
  EXPECT_EQ(s->top_devices[0].mac_address, "aa:01");
  EXPECT_EQ(s->top_devices[0].display_name, std::optional<std::string>("PC-1"));
  EXPECT_EQ(s->top_devices[0].used_time, 700);
  EXPECT_FALSE(s->top_devices[1].display_name);
  ASSERT_EQ(s->browser_pages.size(), 2u);
  EXPECT_EQ(s->browser_pages[0].page_title, "Docs");  // 8 x 25 each: equal, then by title
  EXPECT_EQ(s->browser_pages[0].hits, 9u);
  EXPECT_EQ(s->browser_pages[1].page_title, "Inbox");
  ASSERT_EQ(s->browser_sites.size(), 1u);
  EXPECT_EQ(s->browser_sites[0].site, "Mozilla Firefox");
  EXPECT_EQ(s->browser_sites[0].hits, 18u);
  EXPECT_EQ(points(s->hourly_series), "10=1000/2");
  ASSERT_EQ(s->insights.size(), 3u);
  EXPECT_EQ(s->insights[0].code, "top_app_dominance");
  EXPECT_EQ(s->insights[0].app_name, std::optional<std::string>("Game"));
  EXPECT_EQ(s->insights[1].code, "peak_hour_load");
  EXPECT_EQ(s->insights[1].hour, std::optional<std::uint32_t>(10));
  EXPECT_EQ(s->insights[2].code, "unknown_apps_ratio");
  EXPECT_EQ(s->insights[2].severity, "high");
  EXPECT_EQ(s->insights[2].ratio, std::optional<double>(15.0));

  // Limits: an offset without a limit is ignored; a limit of 0 empties the lists.
  auto f = custom(MAR_02, MAR_02 + 86399);
  f.offset = 1;
  auto unshifted = su::get_app_stats_summary(*c, f, 0, 6);
  ASSERT_TRUE(unshifted);
  EXPECT_EQ(unshifted->top_apps.size(), 2u);
  f.limit = 1;
  auto shifted = su::get_app_stats_summary(*c, f, 0, 6);
  ASSERT_TRUE(shifted);
  ASSERT_EQ(shifted->top_apps.size(), 1u);
  EXPECT_EQ(shifted->top_apps[0].app_name, "Firefox");
  EXPECT_EQ(shifted->insights.size(), 2u);
  f.limit = 0;
  f.offset.reset();
  auto none = su::get_app_stats_summary(*c, f, 0, 6);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->top_apps.empty() && none->top_devices.empty() && none->browser_pages.empty() &&
              none->browser_sites.empty());
}

TEST(UsageSummary, PeriodsAndTheirLimits) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  store(*c, {{"Game", "g.exe", MAR_02, MAR_02 + 100, 50}, {"Game", "g.exe", MAX64 - 10, MAX64 - 5, 7}});
  auto missing_from = su::get_app_stats_summary(*c, custom(std::nullopt, 5), 0, 0);
  ASSERT_FALSE(missing_from);
  EXPECT_EQ(missing_from.error(), "Missing 'from' timestamp");
  auto missing_to = su::get_app_stats_summary(*c, custom(5, std::nullopt), 0, 0);
  ASSERT_FALSE(missing_to);
  EXPECT_EQ(missing_to.error(), "Missing 'to' timestamp");
  g::AppStatsFilter other_case;
  other_case.date_key = "Custom";
  auto bad = su::get_app_stats_summary(*c, other_case, 0, 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid or unsupported date_key");
  // Reversed: zeros and empty lists, the bounds returned as given.
  auto reversed = su::get_app_stats_summary(*c, custom(MAR_02 + 100, MAR_02), 0, 0);
  ASSERT_TRUE(reversed) << reversed.error();
  EXPECT_EQ(reversed->from, MAR_02 + 100);
  EXPECT_EQ(reversed->to, MAR_02);
  EXPECT_EQ(reversed->total_used_time, 0);
  EXPECT_TRUE(reversed->top_apps.empty() && reversed->daily_series.empty() && reversed->insights.empty());
  // Up to the signed limit: the last second is inside.
  auto all = su::get_app_stats_summary(*c, custom(0, MAX64), 0, 0);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->total_used_time, 57);
  EXPECT_EQ(all->total_usage_rows, 2u);
  // A named period is resolved, not taken from the filter.
  g::AppStatsFilter named;
  named.date_key = "today";
  named.from = 0;
  named.to = MAX64;
  auto today = su::get_app_stats_summary(*c, named, 0, 0);
  ASSERT_TRUE(today);
  EXPECT_NE(today->to, MAX64);
}

TEST(UsageSummary, HugeReportedTimesSaturateInsteadOfFailingThePage) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  auto const huge = std::numeric_limits<std::uint64_t>::max();
  store(*c, {{"Game", "g.exe", MAR_02, MAR_02, huge}, {"Game", "g.exe", MAR_02 + 1, MAR_02 + 1, huge}});
  auto s = su::get_app_stats_summary(*c, custom(MAR_02, MAR_02 + 10), 0, 0);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->total_used_time, MAX64);
  EXPECT_EQ(s->top_apps.at(0).used_time, MAX64);
  EXPECT_EQ(s->daily_series.at(0).used_time, MAX64);
}

TEST(UsageDetail, OneProgramUnderItsShownName) {
  Utc utc;
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('aa:01', 'PC-1', 0, 0)"));
  ASSERT_TRUE(c->execute("INSERT INTO members (id, username, display_name) VALUES ('m-1', 'ann', ''), "
                         "('m-2', 'bob', 'Bobby')"));
  std::int64_t const at = MAR_02 + 10 * H;
  store(*c, {{"Chrome", "chrome.exe", at - 100, at + 100, 180, "aa:01", "s-1", "Mail - Google Chrome", false, "m-1"},
             {"Chrome", "chrome.exe", at + 200, at + 300, 100, "aa:02", "s-2", "News - Google Chrome", false, "m-2"},
             {"Chrome", "chrome.exe", at + 400, at + 500, 50, "aa:02", "s-3", "News - Google Chrome", true},
             {"Game", "g.exe", at, at + 10, 10, "aa:01", "s-1"},
             {"Game", "g.exe", at, at + 10, 10, "aa:02", "s-2"},
             {"Tool", "t.exe", at, at + 10, 99, "aa:02", "s-3"},
             {"Other", "o.exe", at, at + 10, 99, "aa:09", "s-9"}});
  g::AppStatsAppDetailRequest req;
  req.filter = custom(at, at + 86399);
  req.app_name = "Chrome";
  req.app_exec = "chrome.exe";
  auto d = de::get_app_stats_app_detail(*c, req, 0, 6);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->total_used_time, 90 + 100 + 50);
  EXPECT_EQ(d->usage_rows, 2u);  // the first began before the period
  EXPECT_EQ(d->unknown_rows, 1u);
  EXPECT_EQ(d->total_sessions, 2u);
  EXPECT_EQ(d->unique_members, 2u);
  ASSERT_EQ(d->devices.size(), 2u);
  EXPECT_EQ(d->devices[0].mac_address, "aa:02");
  EXPECT_EQ(d->devices[0].share_percent, 0.0);
  EXPECT_EQ(d->devices[1].display_name, std::optional<std::string>("PC-1"));
  ASSERT_EQ(d->members.size(), 3u);
  EXPECT_EQ(d->members[0].member_id, "m-2");
  EXPECT_EQ(d->members[0].display_name, std::optional<std::string>("Bobby"));
  EXPECT_EQ(d->members[1].display_name, std::optional<std::string>("ann"));
  EXPECT_EQ(d->members[2].member_id, "");
  EXPECT_FALSE(d->members[2].display_name);
  ASSERT_EQ(d->related_apps.size(), 2u);
  EXPECT_EQ(d->related_apps[0].app_name, "Game");
  EXPECT_EQ(d->related_apps[0].co_sessions_count, 2u);
  EXPECT_EQ(d->related_apps[1].app_name, "Tool");
  ASSERT_EQ(d->last_sessions.size(), 3u);
  EXPECT_EQ(d->last_sessions[0].session_id, "s-3");
  EXPECT_EQ(d->last_sessions[2].start_time, at);  // cut to the period
  ASSERT_EQ(d->browser_pages.size(), 2u);
  EXPECT_EQ(d->browser_pages[0].page_title, "News");
  EXPECT_EQ(d->browser_pages[0].hits, 2u);
  ASSERT_EQ(d->browser_sites.size(), 1u);
  EXPECT_EQ(d->browser_sites[0].site, "Google Chrome");
  EXPECT_EQ(points(d->daily_series), "2024-03-02=240/2");
  // The limit holds related programs, sessions, pages and sites, not stations or members.
  req.filter.limit = 1;
  auto limited = de::get_app_stats_app_detail(*c, req, 0, 6);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->related_apps.size(), 1u);
  EXPECT_EQ(limited->last_sessions.size(), 1u);
  EXPECT_EQ(limited->browser_pages.size(), 1u);
  EXPECT_EQ(limited->devices.size(), 2u);
  EXPECT_EQ(limited->members.size(), 3u);
  // A program without use in the period: zeros and empty lists.
  req.app_name = "Nothing";
  auto empty = de::get_app_stats_app_detail(*c, req, 0, 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->app_name, "Nothing");
  EXPECT_EQ(empty->total_used_time, 0);
  EXPECT_TRUE(empty->devices.empty() && empty->members.empty() && empty->daily_series.empty());
}
