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
