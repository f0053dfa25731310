// The application statistics records: requests read from the window, results
// written to it, window titles and the order of browser pages and sites.
#include <gtest/gtest.h>

#include "veradazud_types/types/general/usage_stats.hpp"

namespace {

namespace g = veradazud_types::types::general;

// The filter is read from an object or from an array in field order. In the object only `date_key`
// has to be there; a missing `from` and a null `mac` both end up as absent.
TEST(AppStatsRequests, FilterAndDetailRequestReaders) {
  auto f = g::app_stats_filter_from_json(R"({"date_key":"custom","to":100,"offset":5,"mac":null})");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->to, 100);
  EXPECT_FALSE(f->from);
  EXPECT_FALSE(f->limit);
  EXPECT_EQ(f->offset, 5u);
  EXPECT_FALSE(f->mac);

  struct Case {
    char const* json;
    char const* error;
  };
  // In the fourth row "dateKey" is merely an unknown key and is passed over; the error comes from
  // the second `date_key`. A negative or fractional limit is refused rather than rounded, and a
  // number in quotes is not converted.
  for (auto const& c : std::vector<Case>{
           {R"({"from":1})", "missing field `date_key`"},
           {R"({"date_key":"today","limit":-1})", "invalid value: integer `-1`"},
           {R"({"date_key":"today","limit":1.5})", "invalid type: floating point"},
           {R"({"date_key":"today","dateKey":"x","date_key":"y"})", "duplicate field `date_key`"},
           {R"({"date_key":"today","from":"1"})", "invalid type: string"},
       }) {
    auto const r = g::app_stats_filter_from_json(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // The limit stands at place 6 and the offset at place 7.
  auto array = g::app_stats_filter_from_json(R"(["today",null,null,null,null,null,10,0])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->limit, 10u);

  auto req = g::app_stats_detail_request_from_json(R"({"filter":{"date_key":"today"},"app_name":"A","app_exec":"a.exe"})");
  ASSERT_TRUE(req) << req.error();
  EXPECT_EQ(req->app_exec, "a.exe");
  // The nested filter alone is not enough: a detail request without `app_exec` is refused.
  auto missing = g::app_stats_detail_request_from_json(R"({"filter":{"date_key":"today"},"app_name":"A"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `app_exec`"), std::string::npos);
}

TEST(AppStatsResults, WrittenWithEveryKeyAndFloatsWithAFraction) {
  g::AppStatsSummary s;
  s.date_key = "today";
  g::TopAppStat app;
  app.app_name = "Docs";
  // A whole number on purpose: percentages and ratios are floating point and must be written as
  // 60.0, not 60.
  app.share_percent = 60;
  s.top_apps.push_back(app);
  g::AppStatsInsight i;
  i.code = "top_app_dominance";
  i.severity = "medium";
  i.app_name = "Docs";
  i.ratio = 60;
  s.insights.push_back(i);
  auto const text = g::app_stats_summary_json(s);
  EXPECT_EQ(text.rfind(R"({"date_key":"today","from":0,"to":0,"total_used_time":0,"total_run_time":0,)"
                       R"("total_sessions":0,"total_usage_rows":0,"unique_apps":0,"unique_devices":0,)"
                       R"("unique_members":0,"unknown_app_count":0,"top_apps":[{"app_name":"Docs","app_exec":"",)"
                       R"("app_titles":[],"used_time":0,"run_time":0,"sessions_count":0,"unique_devices":0,)"
                       R"("unique_members":0,"unknown_count":0,"last_used_at":0,"share_percent":60.0}],)",
                       0),
            0u)
      << text;
  // The closing brackets in the pattern show that `insights` is the last key. The absent hour is
  // written as null.
  EXPECT_NE(text.find(R"("insights":[{"code":"top_app_dominance","severity":"medium","app_name":"Docs",)"
                      R"("ratio":60.0,"hour":null}]})"),
            std::string::npos)
      << text;

  g::DeviceEarnings e;
  e.mac = "AA";
  // A negative total keeps its sign. The average stays at its default of 0, so the writer prints
  // stored members and works nothing out from the total. `avg_duration` is floating point and
  // shows 0.0, `avg_amount` a whole number.
  e.total_amount = -100;
  EXPECT_EQ(g::device_earnings_json({e}),
            R"([{"mac":"AA","total_sessions":0,"total_duration":0,"total_amount":-100,"avg_duration":0.0,)"
            R"("avg_amount":0,"device_type":null}])");
  // Once set, the device type is written by its name instead of null.
  e.device_type = g::DeviceType::PC;
  EXPECT_NE(g::device_earnings_json({e}).find(R"("device_type":"PC")"), std::string::npos);
}

TEST(AppStatsResults, WindowTitlesAndBrowserOrder) {
  // The joined text is cut at the commas, each piece is trimmed, and empty pieces are dropped.
  // Seven pieces thus give five titles. Repeats stay: "Docs" appears twice.
  EXPECT_EQ(g::app_titles_from_joined(std::string("Docs, Sheet ,Docs,, ,a,b")),
            (std::vector<std::string>{"Docs", "Sheet", "Docs", "a", "b"}));
  EXPECT_TRUE(g::app_titles_from_joined(std::nullopt).empty());

  // The fourth value decides first, largest on top, so "low" with 10 comes last despite its 9 in
  // the third place. Among the three with 50, the larger third value leads, 5 before 1. The two
  // rows with equal numbers are expected in the order given.
  std::vector<g::BrowserPageStat> pages{{"B", "low", 9, 10, 0, 1}, {"B", "few hits", 1, 50, 0, 1},
                                        {"B", "many hits", 5, 50, 0, 1}, {"B", "tie 1", 5, 50, 0, 1}};
  g::sort_browser_pages(pages);
  EXPECT_EQ(pages[0].page_title, "many hits");
  EXPECT_EQ(pages[1].page_title, "tie 1");
  EXPECT_EQ(pages[2].page_title, "few hits");
  EXPECT_EQ(pages[3].page_title, "low");
  // Sites follow the same pattern: 7 in the third place beats 5, then 3 in the second place beats
  // 1, which gives c, b, a.
  std::vector<g::BrowserSiteStat> sites{{"a", 1, 5, 0, 1}, {"b", 3, 5, 0, 1}, {"c", 0, 7, 0, 1}};
  g::sort_browser_sites(sites);
  EXPECT_EQ(sites[0].site, "c");
  EXPECT_EQ(sites[1].site, "b");
  EXPECT_EQ(sites[2].site, "a");
}

}  // namespace
