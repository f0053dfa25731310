// Reading the web filter's stored blocks back: newest first, per station or
// all, and counted since a time, in total and by reason.

#include "veradazud_db/web_filter/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::web_filter::queries;
using money_test::TempDb;

}  // namespace

TEST(WebFilterBlocksStore, BlocksListNewestFirstAndCountSinceATime) {
  TempDb t;
  auto c = t.conn();
  struct Row {
    std::int64_t at;
    char const* mac;
    char const* domain;
    char const* reason;
  };
  for (auto const& r : {Row{100, "aa", "old.com", "ads"}, Row{200, "bb", "b.com", "adult"},
                        Row{200, "aa", "a.com", "adult"}, Row{300, "aa", "c.com", "ads"},
                        Row{300, "bb", "d.com", "adult"}})
    ASSERT_TRUE(q::insert_block(*c, r.at, r.mac, "pc", r.domain, r.reason, "dns"));

  auto all = q::list_blocks(*c, std::nullopt, 3, 0);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> domains;
  for (auto const& b : *all) domains.push_back(b.domain);
  // Equal times: the later row first.
  EXPECT_EQ(domains, (std::vector<std::string>{"d.com", "c.com", "a.com"}));
  auto page = q::list_blocks(*c, std::string_view("aa"), 2, 1);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].domain, "a.com");
  EXPECT_EQ((*page)[1].domain, "old.com");
  EXPECT_EQ((*page)[1].created_at, 100);
  EXPECT_EQ((*page)[1].via, "dns");

  EXPECT_EQ(*q::count_since(*c, 200), 4);
  EXPECT_EQ(*q::count_since(*c, 301), 0);
  auto by_reason = q::count_by_reason_since(*c, 150);
  ASSERT_TRUE(by_reason);
  EXPECT_EQ(*by_reason, (std::vector<std::pair<std::string, std::int64_t>>{{"adult", 3}, {"ads", 1}}));
}

namespace {

std::vector<std::string> domains_of(veradazud_types::Result<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>> const& r) {
  std::vector<std::string> out;
  if (r)
    for (auto const& b : *r) out.push_back(b.domain);
  return out;
}

std::int64_t rows_in(veradazud_db::Connection& c) {
  return c.query_int64("SELECT COUNT(*) FROM web_filter_blocks")->value_or(-1);
}

}  // namespace

// The store keeps itself to 30 days: the first insert of the process prunes
// what is 30 days and more older than the new block, later inserts at most
// once per hour of block time.
TEST(WebFilterBlocksStore, InsertsPruneAtMostOncePerHourOfBlockTime) {
  TempDb t;
  auto c = t.conn();
  q::LAST_PRUNE_AT.store(0);
  std::int64_t const base = 1'700'000'000;
  std::int64_t const keep = q::KEEP_SECS;
  // Written while the marker says a prune just ran, so that nothing goes yet.
  q::LAST_PRUNE_AT.store(base);
  for (auto const at : {base - keep - 1, base - keep, base - 10})
    ASSERT_TRUE(q::insert_block(*c, at, "aa", "pc", "old-" + std::to_string(at) + ".com", "ads", "dns"));
  ASSERT_EQ(rows_in(*c), 3);
  q::LAST_PRUNE_AT.store(0);
  struct Step {
    char const* what;
    std::int64_t at;    // the new block's time, after base
    std::int64_t rows;  // rows afterwards
  };
  Step const steps[] = {
      // 30 days and one second older than the new block goes; 30 days stays.
      {"first insert of the process", 0, 3},
      {"3599 s later: no prune", 3599, 4},
      {"3600 s after the first: prunes again", 3600, 4},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(q::insert_block(*c, base + s.at, "aa", "pc", "new.com", "ads", "dns"));
    EXPECT_EQ(rows_in(*c), s.rows);
  }
  EXPECT_EQ(domains_of(q::list_blocks(*c, std::nullopt, 500, 0)).back(), "old-" + std::to_string(base - 10) + ".com");
  EXPECT_EQ(q::LAST_PRUNE_AT.load(), base + 3600);
  // A clock set back: no prune until block times pass the marker by an hour.
  ASSERT_TRUE(q::insert_block(*c, base - keep, "aa", "pc", "back.com", "ads", "dns"));
  EXPECT_EQ(q::LAST_PRUNE_AT.load(), base + 3600);
  EXPECT_EQ(rows_in(*c), 5);
  EXPECT_EQ(*q::prune_older_than(*c, base + 1), 3);
}

TEST(WebFilterBlocksStore, FilteredPagesAndTheLatestReason) {
  TempDb t;
  auto c = t.conn();
  struct Row {
    std::int64_t at;
    char const* mac;
    char const* domain;
    char const* reason;
  };
  for (auto const& r : {Row{10, "aa", "a50%b.com", "ads"}, Row{20, "aa", "a50xb.com", "adult"},
                        Row{30, "bb", "a_b.com", "gambling"}, Row{30, "bb", "axb.com", "vpn_proxy"},
                        Row{40, "aa", "a_b.com", "adult"}})
    ASSERT_TRUE(q::insert_block(*c, r.at, r.mac, "pc", r.domain, r.reason, "dns"));
  using Dom = std::vector<std::string>;
  struct Case {
    char const* what;
    q::BlockFilter filter;
    Dom want;
  };
  Case const cases[] = {
      {"all", {}, {"a_b.com", "axb.com", "a_b.com", "a50xb.com", "a50%b.com"}},
      {"blank station is every station", {.mac = "   "}, {"a_b.com", "axb.com", "a_b.com", "a50xb.com", "a50%b.com"}},
      {"station with blanks around", {.mac = " bb "}, {"axb.com", "a_b.com"}},
      {"% matches only itself", {.search = "50%"}, {"a50%b.com"}},
      {"_ matches only itself", {.search = "a_b"}, {"a_b.com", "a_b.com"}},
      {"capitals", {.search = " A_B "}, {"a_b.com", "a_b.com"}},
      {"blank search", {.search = "  "}, {"a_b.com", "axb.com", "a_b.com", "a50xb.com", "a50%b.com"}},
      {"inclusive range", {.from = 20, .to = 30}, {"axb.com", "a_b.com", "a50xb.com"}},
      {"limit 0 is 1", {.limit = 0}, {"a_b.com"}},
      {"offset", {.limit = 2, .offset = 3}, {"a50xb.com", "a50%b.com"}},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    EXPECT_EQ(domains_of(q::list_blocks_filtered(*c, cs.filter)), cs.want);
  }
  EXPECT_EQ(domains_of(q::list_blocks(*c, std::string_view(" aa "), 1000, 0)),
            (Dom{"a_b.com", "a50xb.com", "a50%b.com"}));
  EXPECT_EQ(*q::latest_reason(*c, "a_b.com"), std::optional<std::string>("adult"));
  EXPECT_EQ(*q::latest_reason(*c, "axb.com"), std::optional<std::string>("vpn_proxy"));
  EXPECT_EQ(*q::latest_reason(*c, "A_B.com"), std::nullopt) << "the domain as given";
  EXPECT_EQ(*q::latest_reason(*c, "none.com"), std::nullopt);
}

TEST(WebFilterBlocksStore, EmptyTableCounts) {
  TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::count_since(*c, 0), 0);
  EXPECT_TRUE(q::count_by_reason_since(*c, 0)->empty());
}
