// The site statistics page through the dispatcher, against the station server
// on loopback with a simulated station and a real database file: what a
// station's connection batch visited shows in the summary once the counts'
// 5-second flush has run, read through the summary's own connection.

#include <gtest/gtest.h>

#include "veradazud_server/models/site_stats.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace ss = veradazud_server::models::site_stats;
namespace cs = veradazud_types::types::client_server;
namespace al = veradazud_types::types::access_log;

namespace {

TEST(SiteStatsStation, AVisitedSiteShowsUnderItsDomainAfterTheFlush) {
  WindowCafe cafe;
  ss::set_config(true, true, true);
  (void)ss::flush(*cafe.h.app->db);
  {
    auto c = cafe.h.app->db->get_conn();
    ASSERT_TRUE(c->execute("DELETE FROM site_visits"));
  }
  cafe.sign_in(cafe.add_cashier("boss", rt::Admin{}));
  std::string const mac = "02:5b:00:00:00:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);

  al::AccessConnectionBatchV3 b;
  b.generated_at = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  b.entries.push_back({b.generated_at, "tcp", "93.184.216.34", 443, 50000, "News.Example.COM.", "browser.exe"});
  auto const r = cafe.h.run(st->request(e2e::srv::Command{cs::command::AccessConnectionBatchV3{b}}));
  ASSERT_TRUE(r && e2e::srv::response_ok(*r));

  auto const day = ss::today();
  Json const q = {{"date_from", day}, {"date_to", day}, {"limit", 10}};
  Json shown;
  // The background slot flushes every 5 s; here each look runs that pass.
  bool const seen = e2e::eventually([&] {
    (void)ss::flush(*cafe.h.app->db);
    bool ok = false;
    shown = cafe.call("get_site_stats_summary", {{"query", q}}, &ok);
    return ok && shown["top_domains"].size() == 1;
  });
  ASSERT_TRUE(seen) << shown;
  EXPECT_EQ(shown["top_domains"][0]["site_key"], "example.com");
  EXPECT_EQ(shown["top_domains"][0]["hits"], 1);
  EXPECT_EQ(shown["active_stations"], 1);
  ASSERT_EQ(shown["top_stations"].size(), 1u);
  EXPECT_EQ(shown["top_stations"][0]["client_mac"], mac);
}

}  // namespace
