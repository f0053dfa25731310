// What stations log at the server, over loopback against a real database
// file: connection batches counted into the site statistics under the
// station's own identity, and log bundles of asked days shipped to a loopback
// double of the cloud.

#include "harness.hpp"

#include "../../../libs/server/tests/cloud_double.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/access_log.hpp"
#include "veradazud_server/models/log_shipping.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/site_stats.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace al = veradazud_types::types::access_log;
namespace ss = veradazud_server::models::site_stats;
namespace ls = veradazud_server::models::log_shipping;

namespace {

struct LogsHarness : Harness {
  LogsHarness() {
    ss::set_config(true, true, true);
    veradazud_server::models::access_log::set_config(false, false, false, "");
    (void)ss::flush(*app->db);
    exec("DELETE FROM site_visits");
  }
  ~LogsHarness() { ss::set_config(true, true, true); }
  std::vector<std::string> rows(std::string const& sql) {
    std::vector<std::string> out;
    auto c = app->db->get_conn();
    auto s = c->prepare(sql);
    EXPECT_TRUE(s) << sql;
    while (s && *s->step()) out.push_back(s->text(0));
    return out;
  }
  std::vector<std::string> site_rows() {
    return rows("SELECT kind || ' ' || site_key || ' ' || client_mac || ' ' || member_id || ' ' || hits || ' ' || "
                "last_seen FROM site_visits ORDER BY kind, site_key");
  }
  // Flushes until the table shows `want` (the counting runs beside the answer).
  bool sites_become(std::vector<std::string> const& want) {
    return eventually([&] {
      (void)ss::flush(*app->db);
      return site_rows() == want;
    });
  }
  veradazud_types::Result<srv::ServerResponse> ask(fake_station::FakeStation& st, srv::Command c) {
    return run(st.request(std::move(c)));
  }
};

al::AccessConnectionBatchV3 batch_v3(std::vector<std::pair<std::string, std::string>> const& sites,
                                     std::int64_t observed_at = 1000) {
  al::AccessConnectionBatchV3 b;
  b.mac_address = "66:66:66:66:66:66";  // what the station claims is never used
  b.session_id = "forged";
  b.generated_at = 500;
  for (auto const& [domain, ip] : sites) b.entries.push_back({observed_at, "tcp", ip, 443, 50000, domain, "x.exe"});
  return b;
}

}  // namespace

TEST(StationLogs, ConnectionBatchesCountSitesUnderTheStationAndItsMember) {
  LogsHarness h;
  std::string const mac = "02:5a:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  {
    veradazud_types::types::general::Member m;
    m.id = "m-7";
    m.display_name = "Ann";
    auto rec = (*h.record(mac))->lock_blocking();
    rec->member = m;
  }
  auto b = batch_v3({{"www.Example.com", "93.184.216.34"},
                     {"cdn.example.com", "93.184.216.35"},
                     {"localhost", "10.0.0.5"},
                     {"", "127.0.0.1"}});
  b.entries[1].observed_at = 0;  // counted at the batch's time
  b.entries[0].observed_at = 1200;
  auto r = h.ask(*st, srv::Command{cmd::AccessConnectionBatchV3{b}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_TRUE(h.sites_become({"address 10.0.0.5 " + mac + " m-7 1 1000", "domain example.com " + mac + " m-7 2 1200"}));

  // A first-version batch has no domains: only the address counts.
  al::AccessConnectionBatch v1;
  v1.generated_at = 2000;
  v1.entries.push_back({0, "udp", "10.0.0.5", 53, 5000});
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::AccessConnectionBatch{v1}}));
  EXPECT_TRUE(h.sites_become({"address 10.0.0.5 " + mac + " m-7 2 2000", "domain example.com " + mac + " m-7 2 1200"}));

  // Of a batch of 6,000 entries the first 5,000 count.
  al::AccessConnectionBatchV2 big;
  for (int i = 0; i < 6000; ++i) big.entries.push_back({1300, "tcp", "1.1.1.1", 443, 1, "example.com"});
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::AccessConnectionBatchV2{big}}));
  EXPECT_TRUE(h.sites_become({"address 10.0.0.5 " + mac + " m-7 2 2000", "domain example.com " + mac + " m-7 5002 1300"}));

  // Switched off, a batch is answered and counts nothing.
  ss::set_config(false, true, true);
  r = h.ask(*st, srv::Command{cmd::AccessConnectionBatchV3{batch_v3({{"other.org", "8.8.8.8"}})}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ss::flush(*h.app->db), 0u);
  EXPECT_EQ(h.site_rows().size(), 2u);
}

TEST(StationLogs, LogBundlesOfAskedDaysAreShippedAndTheServersOwnNameIsRefused) {
  LogsHarness h;
  vz_cloud_double::CloudDouble cloud({200});
  {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url()));
    ASSERT_TRUE(
        veradazud_db::app_settings::set(*c, veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, "tok-e2e-77"));
  }
  auto const days = ls::on_demand_dates(ls::today_utc());
  std::string const mac = "02:5b:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  ls::note_asked(mac, {days[1], days[2]});
  veradazud_types::types::client_logs::ClientLogBundle bundle;
  bundle.requested_dates = {days[1], days[2]};
  bundle.files.push_back({days[1], {1, 2, 3}, 3, true});
  auto r = h.ask(*st, srv::Command{cmd::ClientLogs{bundle}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_TRUE(eventually([&] { return h.rows("SELECT log_date FROM log_ship_log").size() == 2; }));
  ASSERT_EQ(cloud.seen().size(), 1u);
  EXPECT_NE(cloud.seen()[0].find("X-Log-Version: fake-1.0\r\n"), std::string::npos);
  EXPECT_NE(cloud.seen()[0].find("X-Log-Truncated: 1\r\n"), std::string::npos);
  EXPECT_EQ(h.rows("SELECT log_date || ' ' || ok || ' ' || had_file || ' ' || byte_size FROM log_ship_log "
                   "WHERE source = '" + mac + "' ORDER BY log_date DESC"),
            (std::vector<std::string>{days[1] + " 1 1 3", days[2] + " 1 0 0"}));

  // A station calling itself "SERVER" ships nothing under the server's name.
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "SERVER";
  auto fake = h.station(o);
  ASSERT_TRUE(fake);
  ls::note_asked("SERVER", {days[1]});
  r = h.ask(*fake, srv::Command{cmd::ClientLogs{bundle}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_TRUE(captured().wait_for("log_shipping: refusing client bundle with reserved source mac=SERVER"));
  EXPECT_EQ(cloud.seen().size(), 1u);
  EXPECT_EQ(h.rows("SELECT source FROM log_ship_log WHERE source <> '" + mac + "'").size(), 0u);
  // Asking a station for its logs is answered and changes nothing.
  r = h.ask(*st, srv::Command{cmd::RequestClientLogs{{}}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_EQ(captured().count("tok-e2e-77"), 0u);
}
