// The site-visit counters: hits added per key, the later last-seen time
// kept, the first member id kept, bad keys skipped, and old days pruned.

#include "veradazud_db/site_visits/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::site_visits::queries;
using money_test::TempDb;

std::string row(veradazud_db::Connection& c, std::string const& where) {
  auto r = c.query_text(
      "SELECT kind || '|' || client_mac || '|' || member_id || '|' || hits || '|' || first_seen || '|' || last_seen "
      "FROM site_visits WHERE " + where);
  EXPECT_TRUE(r);
  return r && *r ? **r : "<none>";
}

}  // namespace

TEST(SiteVisitsStore, HitsAddUpPerKeyAndKeepTheLaterTimeAndTheFirstMember) {
  TempDb t;
  auto c = t.conn();
  auto first = q::record_hits(*c, "2026-12-19",
                              {{" example.com ", " aa:bb ", "", 100, 3, false},
                               {"10.0.0.5", "aa:bb", "m-1", -7, 2, true},
                               {"   ", "aa:bb", "", 1, 9, false},
                               {std::string(254, 'a'), "aa:bb", "", 1, 9, false},
                               {"zero.com", "aa:bb", "", 1, 0, false}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 5u);
  auto second = q::record_hits(*c, "2026-12-19",
                               {{"example.com", "aa:bb", "m-2", 50, 4, false}, {"10.0.0.5", "aa:bb", "m-3", 80, 1, true}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 5u);
  // The member id is taken while the row has none, then kept.
  EXPECT_EQ(row(*c, "site_key = 'example.com'"), "domain|aa:bb|m-2|7|100|100");
  EXPECT_EQ(row(*c, "site_key = '10.0.0.5'"), "address|aa:bb|m-1|3|0|80");
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM site_visits"), std::optional<std::int64_t>(2));
  auto third = q::record_hits(*c, "2026-12-19", {{"example.com", "aa:bb", "m-9", 10, 1, false}});
  ASSERT_TRUE(third);
  EXPECT_EQ(row(*c, "site_key = 'example.com'"), "domain|aa:bb|m-2|8|100|100");
  // Another day, kind or station is another row.
  ASSERT_TRUE(q::record_hits(*c, "2026-12-20", {{"example.com", "aa:bb", "", 1, 1, false}}));
  ASSERT_TRUE(q::record_hits(*c, "2026-12-19", {{"example.com", "cc:dd", "", 1, 1, false}}));
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM site_visits"), std::optional<std::int64_t>(4));
}

TEST(SiteVisitsStore, AFailedWriteStoresNoneOfTheDay) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON site_visits WHEN NEW.site_key = 'bad.com' "
                               "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  auto r = q::record_hits(*c, "2026-12-19", {{"good.com", "aa", "", 1, 1, false}, {"bad.com", "aa", "", 1, 1, false}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("disk full"), std::string::npos);
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM site_visits"), std::optional<std::int64_t>(0));
  EXPECT_FALSE(c->in_transaction());
}

TEST(SiteVisitsStore, PruneRemovesDaysBeforeTheRetentionWindow) {
  struct Case {
    std::uint32_t days;
    std::int64_t removed;
    char const* oldest_left;
  };
  for (auto const& k : {Case{1, 3, "2026-12-18"}, Case{0, 1, "2026-11-19"}, Case{50, 0, "2026-11-01"}}) {
    TempDb t;
    auto c = t.conn();
    for (char const* d : {"2026-11-01", "2026-11-19", "2026-12-17", "2026-12-18", "2026-12-19"})
      ASSERT_TRUE(q::record_hits(*c, d, {{"example.com", "aa", "", 1, 1, false}}));
    auto n = q::prune(*c, k.days, "2026-12-19");
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, k.removed) << k.days;
    EXPECT_EQ(**c->query_text("SELECT MIN(day) FROM site_visits"), k.oldest_left) << k.days;
  }
}

namespace {

namespace ss = veradazud_types::types::site_stats;

// Three days of counters at two known stations, one unknown and one without a MAC.
void seed(veradazud_db::Connection& c) {
  ASSERT_TRUE(c.execute("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES "
                        "('aa:01', 'PC-1', 0, 0), ('aa:02', 'PC-2', 0, 0)"));
  struct Day {
    char const* day;
    std::vector<q::SiteVisitHit> hits;
  };
  std::vector<Day> const days{
      {"2026-03-01", {{"example.com", "aa:01", "m-1", 10, 5, false}, {"10.0.0.9", "aa:01", "", 10, 2, true}}},
      {"2026-03-02",
       {{"example.com", "aa:02", "m-2", 20, 3, false},
        {"news.org", "aa:02", "", 20, 3, false},
        {"a_b.com", "zz:99", "", 20, 1, false},
        {"axb.com", "", "", 20, 7, false}}},
      {"2026-03-03", {{"example.com", "aa:01", "", 30, 1, false}}},
  };
  for (auto const& d : days) {
    auto r = q::record_hits(c, d.day, d.hits);
    ASSERT_TRUE(r) << r.error();
  }
}

}  // namespace

TEST(SiteVisitsStore, DailyTotalsSplitDomainsFromAddressesWithTheStationCount) {
  TempDb t;
  auto c = t.conn();
  seed(*c);
  auto all = q::daily_totals(*c, "2026-03-01", "2026-03-03", "");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, (std::vector<ss::SiteStatsDayPoint>{{"2026-03-01", 5, 2, 1},
                                                     {"2026-03-02", 14, 0, 3},
                                                     {"2026-03-03", 1, 0, 1}}));
  auto one = q::daily_totals(*c, "2026-03-02", "2026-03-03", " aa:01 ");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<ss::SiteStatsDayPoint>{{"2026-03-03", 1, 0, 1}}));
}

TEST(SiteVisitsStore, TopStationsCarryTheDirectoryNameAndTieByMac) {
  TempDb t;
  auto c = t.conn();
  seed(*c);
  ASSERT_TRUE(q::record_hits(*c, "2026-03-03", {{"tie.net", "aa:02", "", 30, 2, false}}));
  auto st = q::top_stations(*c, "2026-03-01", "2026-03-03", 10);
  ASSERT_TRUE(st) << st.error();
  // aa:01 and aa:02 both have 8 hits: MAC order; the unknown station has no name; no empty MAC.
  EXPECT_EQ(*st, (std::vector<ss::SiteStatsStation>{{"aa:01", "PC-1", 8, 2, "2026-03-03"},
                                                   {"aa:02", "PC-2", 8, 3, "2026-03-03"},
                                                   {"zz:99", "", 1, 1, "2026-03-02"}}));
  auto limited = q::top_stations(*c, "2026-03-01", "2026-03-03", 1);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1u);
  auto unlimited = q::top_stations(*c, "2026-03-01", "2026-03-03", -1);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->size(), 3u);
}

TEST(SiteVisitsStore, CloudRowsAreDomainsOnlyWithTheLimitKept) {
  TempDb t;
  auto c = t.conn();
  seed(*c);
  ASSERT_TRUE(q::record_hits(*c, "2026-03-01", {{"other.net", "aa:02", "", 10, 5, false}}));
  auto rows = q::cloud_rows_for_day(*c, "2026-03-01", 50);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<ss::SiteStatsCloudRow>{{"example.com", 5, 1}, {"other.net", 5, 1}}));
  auto one = q::cloud_rows_for_day(*c, "2026-03-01", 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<ss::SiteStatsCloudRow>{{"example.com", 5, 1}}));
}

TEST(SiteVisitsStore, TotalsCountDistinctSitesAndNonEmptyStations) {
  TempDb t;
  auto c = t.conn();
  auto empty = q::totals(*c, "2026-03-01", "2026-03-03", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, q::SiteStatsTotals{});
  seed(*c);
  auto all = q::totals(*c, "2026-03-01", "2026-03-03", "");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, (q::SiteStatsTotals{22, 4, 1, 3}));
  auto one = q::totals(*c, "2026-03-01", "2026-03-03", "aa:02");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (q::SiteStatsTotals{6, 2, 0, 1}));
}

TEST(SiteVisitsStore, SearchesAreLikePatternsAndClearingEmptiesTheTable) {
  TempDb t;
  auto c = t.conn();
  auto none = q::oldest_day(*c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  seed(*c);
  struct Case {
    char const* search;
    char const* sites;
  };
  // "_" matches any one character; capitals find the same sites.
  Case const cases[] = {{"", "example.com axb.com news.org a_b.com"},
                        {" EXAMPLE ", "example.com"},
                        {"a_b", "axb.com a_b.com"},
                        {"%.org", "news.org"},
                        {"nothing", ""}};
  for (auto const& k : cases) {
    auto r = q::top_sites(*c, "2026-03-01", "2026-03-03", ss::SiteVisitKind::Domain, "", k.search, 10);
    ASSERT_TRUE(r) << r.error();
    std::string got;
    for (auto const& e : *r) got += (got.empty() ? "" : " ") + e.site_key;
    EXPECT_EQ(got, k.sites) << k.search;
  }
  auto example = q::top_sites(*c, "2026-03-01", "2026-03-03", ss::SiteVisitKind::Domain, "", "example", 10);
  ASSERT_TRUE(example);
  EXPECT_EQ(example->at(0), (ss::SiteStatsEntry{"example.com", ss::SiteVisitKind::Domain, 9, 2, 2, "2026-03-03"}));
  auto addresses = q::top_sites(*c, "2026-03-01", "2026-03-03", ss::SiteVisitKind::Address, "aa:01", "", 10);
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->size(), 1u);
  auto oldest = q::oldest_day(*c);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest, std::optional<std::string>("2026-03-01"));
  auto cleared = q::clear_all(*c);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 7);
  auto again = q::clear_all(*c);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  // A current day that is no date is an error and deletes nothing.
  EXPECT_FALSE(q::prune(*c, 30, "not a day"));
}

namespace {

// A varied range: two kinds, a blank station, members on some rows, a site
// seen on several days and stations, a tie on hits, rows outside the range.
void fill_range(veradazud_db::Connection& c) {
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'Seat A', 0, 0);"
      "INSERT INTO site_visits (day, kind, site_key, client_mac, member_id, hits) VALUES "
      "('2026-02-28', 'domain', 'early.com', 'AA', '', 50),"
      "('2026-03-01', 'domain', 'example.com', 'AA', 'm-1', 5),"
      "('2026-03-01', 'domain', 'example.com', 'BB', '', 7),"
      "('2026-03-01', 'domain', 'news.org', '', 'm-2', 3),"
      "('2026-03-01', 'address', '10.0.0.1', 'AA', '', 4),"
      "('2026-03-02', 'domain', 'example.com', 'AA', 'm-3', 2),"
      "('2026-03-02', 'domain', 'Tie.net', 'CC', '', 12),"
      "('2026-03-02', 'domain', 'tie.org', 'CC', '', 12),"
      "('2026-03-02', 'address', '10.0.0.1', 'BB', 'm-1', 1),"
      "('2026-03-02', 'address', 'fe80::1', 'CC', '', 9),"
      "('2026-03-05', 'domain', 'news.org', 'AA', 'm-2', 1),"
      "('2026-04-01', 'domain', 'late.net', 'AA', '', 100);"));
}

}  // namespace

// The summary's one scan gives what the separate statements give, whatever
// the station, search and limit.
TEST(SiteVisitsStore, TheRangeScanAgreesWithTheSeparateStatements) {
  TempDb t;
  auto c = t.conn();
  fill_range(*c);
  struct Case {
    char const* from;
    char const* to;
    char const* station;
    char const* search;
    std::int64_t limit;
  } const cases[] = {
      {"2026-03-01", "2026-03-31", "", "", 50},      {"2026-03-01", "2026-03-31", "", "", 2},
      {"2026-03-01", "2026-03-31", " AA ", "", 50},  {"2026-03-01", "2026-03-31", "BB", "", 1},
      {"2026-03-01", "2026-03-31", "", " TIE ", 50}, {"2026-03-01", "2026-03-31", "", "0.0", 50},
      {"2026-03-01", "2026-03-31", "ZZ", "", 50},    {"2026-02-01", "2026-04-30", "", "e", 3},
      {"2027-01-01", "2027-01-31", "", "", 50},      {"2026-03-01", "2026-03-31", "", "", -1},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(std::string(k.from) + ".." + k.to + " [" + k.station + "] [" + k.search + "] " +
                 std::to_string(k.limit));
    auto scan = q::range_summary(*c, k.from, k.to, k.station, k.search, k.limit, true);
    ASSERT_TRUE(scan) << scan.error();
    auto totals = q::totals(*c, k.from, k.to, k.station);
    auto domains = q::top_sites(*c, k.from, k.to, q::ss::SiteVisitKind::Domain, k.station, k.search, k.limit);
    auto addresses = q::top_sites(*c, k.from, k.to, q::ss::SiteVisitKind::Address, k.station, k.search, k.limit);
    auto stations = q::top_stations(*c, k.from, k.to, k.limit);
    auto daily = q::daily_totals(*c, k.from, k.to, k.station);
    ASSERT_TRUE(totals && domains && addresses && stations && daily);
    EXPECT_EQ(scan->totals, *totals);
    EXPECT_EQ(scan->top_domains, *domains);
    EXPECT_EQ(scan->top_addresses, *addresses);
    EXPECT_EQ(scan->top_stations, *stations);
    EXPECT_EQ(scan->daily, *daily);
  }
  // The figures themselves, for the whole of March.
  auto march = q::range_summary(*c, "2026-03-01", "2026-03-31", "", "", 50, false);
  ASSERT_TRUE(march);
  EXPECT_EQ(march->totals, (q::SiteStatsTotals{56, 4, 2, 3}));
  EXPECT_TRUE(march->top_addresses.empty());  // not asked for
  ASSERT_EQ(march->top_domains.size(), 4u);
  EXPECT_EQ(march->top_domains[0], (q::ss::SiteStatsEntry{"example.com", q::ss::SiteVisitKind::Domain, 14, 2, 2,
                                                          "2026-03-02"}));
  EXPECT_EQ(march->top_domains[1].site_key, "Tie.net");  // ties by name, upper case first
  EXPECT_EQ(march->top_domains[3], (q::ss::SiteStatsEntry{"news.org", q::ss::SiteVisitKind::Domain, 4, 2, 1,
                                                          "2026-03-05"}));
  ASSERT_EQ(march->top_stations.size(), 3u);
  EXPECT_EQ(march->top_stations[0], (q::ss::SiteStatsStation{"CC", "", 33, 3, "2026-03-02"}));
  EXPECT_EQ(march->top_stations[1], (q::ss::SiteStatsStation{"AA", "Seat A", 12, 3, "2026-03-05"}));
  ASSERT_EQ(march->daily.size(), 3u);
  EXPECT_EQ(march->daily[0], (q::ss::SiteStatsDayPoint{"2026-03-01", 15, 4, 3}));
}

TEST(SiteVisitsStore, TheRangeScanRefusesAnOverflowingSumAsTheDatabaseDoes) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute_batch("INSERT INTO site_visits (day, kind, site_key, client_mac, hits) VALUES "
                               "('2026-03-01', 'domain', 'a.com', 'AA', 9223372036854775807),"
                               "('2026-03-02', 'domain', 'a.com', 'AA', 1);"));
  auto plain = q::totals(*c, "2026-03-01", "2026-03-31", "");
  auto scan = q::range_summary(*c, "2026-03-01", "2026-03-31", "", "", 50, true);
  ASSERT_FALSE(plain);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), plain.error());
}

// The summary's own reader sees what is committed, writes nothing, and
// reports a file it cannot open.
TEST(SiteVisitsStore, TheReaderOfItsOwnOnlyReads) {
  TempDb t;
  {
    auto c = t.conn();
    ASSERT_TRUE(q::record_hits(*c, "2026-03-01", {{"example.com", "AA", "", 1, 3, false}}));
  }
  auto reader = q::open_reader(t.path());
  ASSERT_TRUE(reader) << reader.error();
  auto totals = q::totals(**reader, "2026-03-01", "2026-03-01", "");
  ASSERT_TRUE(totals) << totals.error();
  EXPECT_EQ(totals->total_hits, 3);
  EXPECT_FALSE((*reader)->execute("DELETE FROM site_visits"));
  // The shared connection is free while the reader is open.
  {
    auto c = t.conn();
    ASSERT_TRUE(q::record_hits(*c, "2026-03-01", {{"example.com", "AA", "", 1, 2, false}}));
  }
  EXPECT_EQ(q::totals(**reader, "2026-03-01", "2026-03-01", "")->total_hits, 5);
  EXPECT_EQ(*t.conn()->query_int64("SELECT SUM(hits) FROM site_visits"), std::optional<std::int64_t>(5));
  auto missing = q::open_reader((t.dir() / "none" / "veradazud.db").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
}
