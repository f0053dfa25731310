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
