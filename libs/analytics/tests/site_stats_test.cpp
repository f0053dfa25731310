// The site statistics: which host names count as which registrable domain,
// which remote addresses count, the observations of the three batch
// versions, and the pending counts moved into the table by a flush.

#include "veradazud_server/models/site_stats.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace ss = veradazud_server::models::site_stats;
namespace al = veradazud_types::types::access_log;

class SiteStats : public ::testing::Test {
 protected:
  void SetUp() override {
    ss::set_config(true, true, true);
    (void)ss::flush(*db_);  // whatever an earlier test left pending
    auto c = db_->get_conn();
    ASSERT_TRUE(c->execute("DELETE FROM site_visits"));
  }
  void TearDown() override { ss::set_config(true, true, true); }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto c = db_->get_conn();
    auto s = c->prepare(
        "SELECT kind || ' ' || site_key || ' ' || client_mac || ' ' || member_id || ' ' || hits || ' ' || last_seen "
        "FROM site_visits ORDER BY kind, site_key, client_mac");
    EXPECT_TRUE(s);
    while (s && *s->step()) out.push_back(s->text(0));
    return out;
  }
  static ss::SiteObservation obs(std::string host, std::string address = "", std::int64_t at = 100) {
    return {std::move(host), std::move(address), at};
  }
  money_test::TempDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.db();
};

TEST(SiteStatsDomains, HostNamesCountAsTheirRegistrableDomain) {
  struct Case {
    std::string host;
    std::optional<std::string> domain;
  };
  for (auto const& c : std::vector<Case>{
           {"News.Example.COM.", "example.com"},
           {" example.com.. ", "example.com"},
           {"a.b.c.example.co.uk", "example.co.uk"},
           {"co.uk", "co.uk"},
           {"example.com.tr", "example.com.tr"},
           {"foo.com.mx", "foo.com.mx"},
           {"foo.com.de", "com.de"},
           {".cdn..example.org", "example.org"},
           {"k12.tr", "k12.tr"},
           {"x.school.k12.tr", "school.k12.tr"},
           {"localhost", std::nullopt},
           {"my_host.example.com", std::nullopt},
           {std::string(64, 'a') + ".com", std::nullopt},
           {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
           {"münchen.de", std::nullopt},
           {"192.168.1.10", std::nullopt},
           {"2001:db8::1", std::nullopt},
           {"", std::nullopt},
           {std::string(250, 'a') + ".com", std::nullopt},
       })
    EXPECT_EQ(ss::registrable_domain(c.host), c.domain) << c.host;
  EXPECT_TRUE(ss::is_multipart_suffix("com.lb"));
  EXPECT_FALSE(ss::is_multipart_suffix("co.u"));
  EXPECT_FALSE(ss::is_multipart_suffix("example.com"));
}

TEST_F(SiteStats, ConnectionsWithoutADomainCountByTheirPublicOrPrivateAddress) {
  std::vector<ss::SiteObservation> list;
  for (auto const* a : {"::ffff:10.0.0.5", "127.0.0.1", "127.8.8.8", "0.0.0.0", "::", "::1", " 192.168.0.1 ",
                        "2001:DB8:0:0:0:0:0:1", "fe80::1", "not-an-address", "01.2.3.4"})
    list.push_back(obs("localhost", a));
  // A usable domain wins over the address.
  list.push_back(obs("www.example.com", "8.8.8.8"));
  EXPECT_EQ(ss::record_observations(" aa:bb ", "", list), 5u);
  EXPECT_EQ(ss::flush(*db_), 5u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"address 10.0.0.5 aa:bb  1 100", "address 192.168.0.1 aa:bb  1 100",
                                              "address 2001:db8::1 aa:bb  1 100", "address fe80::1 aa:bb  1 100",
                                              "domain example.com aa:bb  1 100"}));
  // With address counting off only domains count.
  ss::set_config(true, false, true);
  EXPECT_EQ(ss::record_observations("aa:bb", "", {obs("", "10.0.0.5"), obs("example.com")}), 1u);
}

TEST_F(SiteStats, CountsFoldPerDayStationAndSiteKeepingTheFirstMember) {
  EXPECT_EQ(ss::record_observations("aa:bb", "", {obs("a.example.com", "", 50)}), 1u);
  EXPECT_EQ(ss::record_observations("aa:bb", " m-1 ", {obs("b.example.com", "", 300), obs("example.com", "", 200)}),
            2u);
  EXPECT_EQ(ss::record_observations("cc:dd", "m-2", {obs("example.com")}), 1u);
  // Nothing for a blank station or while switched off.
  EXPECT_EQ(ss::record_observations("  ", "m-3", {obs("example.com")}), 0u);
  ss::set_config(false, true, true);
  EXPECT_EQ(ss::record_observations("aa:bb", "m-3", {obs("example.com")}), 0u);
  // Counts gathered before the switch-off are still stored.
  EXPECT_EQ(ss::flush(*db_), 4u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"domain example.com aa:bb m-1 3 300", "domain example.com cc:dd m-2 1 100"}));
  EXPECT_EQ(ss::flush(*db_), 0u);
  // The next flush adds to the stored row; its member stays.
  ss::set_config(true, true, true);
  ss::record_observations("aa:bb", "m-9", {obs("example.com", "", 10)});
  EXPECT_EQ(ss::flush(*db_), 1u);
  EXPECT_EQ(rows().front(), "domain example.com aa:bb m-1 4 300");
}

TEST_F(SiteStats, AFullBufferRefusesNewSitesUntilTheNextFlush) {
  std::vector<ss::SiteObservation> list;
  for (std::size_t i = 0; i < ss::MAX_PENDING_KEYS; ++i) list.push_back(obs("s" + std::to_string(i) + ".com"));
  EXPECT_EQ(ss::record_observations("aa", "", list), ss::MAX_PENDING_KEYS);
  EXPECT_EQ(ss::record_observations("aa", "", {obs("new.com"), obs("s1.com")}), 1u);
  EXPECT_EQ(ss::flush(*db_), ss::MAX_PENDING_KEYS + 1);
  EXPECT_EQ(ss::record_observations("aa", "", {obs("new.com")}), 1u);
}

TEST(SiteStatsObservations, EachVersionGivesOneObservationPerEntryUpToTheLimit) {
  al::AccessConnectionBatchV3 v3;
  v3.generated_at = 777;
  for (int i = 0; i < 6000; ++i) {
    al::AccessConnectionEntryV3 e;
    e.observed_at = i == 1 ? 0 : (i == 2 ? -5 : 1000 + i);
    e.remote_ip = "10.0.0." + std::to_string(i % 200);
    e.domain = "d" + std::to_string(i) + ".com";
    e.process = "chrome.exe";
    v3.entries.push_back(e);
  }
  auto const o3 = ss::observations_v3(v3);
  ASSERT_EQ(o3.size(), ss::MAX_BATCH_OBSERVATIONS);
  EXPECT_EQ(o3[0], (ss::SiteObservation{"d0.com", "10.0.0.0", 1000}));
  EXPECT_EQ(o3[1].seen_at, 777);
  EXPECT_EQ(o3[2].seen_at, 777);
  EXPECT_EQ(o3.back().host, "d4999.com");

  al::AccessConnectionBatch v1;
  v1.generated_at = 5;
  v1.entries.push_back({0, "tcp", "1.1.1.1", 443, 5000});
  EXPECT_EQ(ss::observations_v1(v1), (std::vector<ss::SiteObservation>{{"", "1.1.1.1", 5}}));
  al::AccessConnectionBatchV2 v2;
  v2.entries.push_back({9, "udp", "1.1.1.1", 53, 5001, "dns.example"});
  EXPECT_EQ(ss::observations_v2(v2), (std::vector<ss::SiteObservation>{{"dns.example", "1.1.1.1", 9}}));
}

TEST_F(SiteStats, CloudRowsAreTheDaysDomainsOnlyWhileSharing) {
  ss::record_observations("aa:bb", "m-1", {obs("News.Example.COM."), obs("a.example.com"), obs("other.org")});
  ss::record_observations("cc:dd", "m-2", {obs("www.example.com"), obs("", "10.0.0.5")});
  ASSERT_EQ(ss::flush(*db_), 5u);
  auto const day = ss::today();
  using Row = veradazud_types::types::site_stats::SiteStatsCloudRow;
  // Domains only, most hits first, stations counted, no members.
  EXPECT_EQ(ss::cloud_rows(*db_, day), (std::vector<Row>{{"example.com", 3, 2}, {"other.org", 1, 1}}));
  EXPECT_TRUE(ss::cloud_rows(*db_, "2000-01-01").empty());
  ss::set_config(true, true, false);
  EXPECT_TRUE(ss::cloud_rows(*db_, day).empty());
  ss::set_config(false, true, true);
  EXPECT_TRUE(ss::cloud_rows(*db_, day).empty());
}

}  // namespace
