// The reads of the web-filter overview: recent blocks with today's count,
// today's blocks by reason, and the filter lists' category sizes and
// generation time from the list document the stations were handed.

#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_db/web_filter/queries.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/requests/station_logs.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace q = veradazud_db::web_filter::queries;

// Checks the block reads against rows placed around local midnight, and the list reads against
// documents published for one scope. The block reads take an open connection; the list reads take
// no argument and use the text last published. That text outlives a single call, so ListDocument
// sets it on construction and withdraws it on destruction, or one document would still be in force
// in the next test.
struct ListDocument {
  explicit ListDocument(std::optional<std::string> text) { srv::publish_web_filter_list_access_text(std::move(text)); }
  ~ListDocument() { srv::publish_web_filter_list_access_text(std::nullopt); }
};

TEST(WebFilterOverview, RecentBlocksCountOnlyTodaysAndGroupThemByReason) {
  money_test::MoneyDb file;
  auto db = file.open();
  auto c = db->get_conn();
  auto const midnight = veradazud_server::models::web_filter::local_midnight();
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_LE(midnight, now);
  // 25 hours, since a day on which the clocks go back lasts longer than 24.
  ASSERT_GT(midnight, now - 25 * 3600);
  // One second before midnight is yesterday, while midnight itself already counts as today.
  ASSERT_TRUE(q::insert_block(*c, midnight - 1, "aa", "pc-1", "yesterday.com", "adult", "dns"));
  ASSERT_TRUE(q::insert_block(*c, midnight, "aa", "pc-1", "a.com", "ads", "dns"));
  ASSERT_TRUE(q::insert_block(*c, midnight + 1, "bb", "pc-2", "b.com", "adult", "sni"));
  ASSERT_TRUE(q::insert_block(*c, midnight + 2, "bb", "pc-2", "c.com", "adult", "sni"));

  auto recent = srv::web_filter_recent_blocks(*c, 2);
  ASSERT_TRUE(recent) << recent.error();
  ASSERT_EQ(recent->first.size(), 2u);
  EXPECT_EQ(recent->first[0].domain, "c.com");
  EXPECT_EQ(recent->first[1].domain, "b.com");
  // Three, although the limit was 2: the limit cuts the list, not today's count.
  EXPECT_EQ(recent->second, 3);
  auto by_reason = srv::web_filter_blocks_today_by_category(*c);
  ASSERT_TRUE(by_reason);
  // Ordered by count: by name, ads would come before adult.
  EXPECT_EQ(*by_reason, (std::vector<std::pair<std::string, std::int64_t>>{{"adult", 2}, {"ads", 1}}));

  // Without the table both reads must fail rather than report zero blocks.
  ASSERT_TRUE(c->execute("DROP TABLE web_filter_blocks"));
  EXPECT_FALSE(srv::web_filter_recent_blocks(*c, 2));
  EXPECT_FALSE(srv::web_filter_blocks_today_by_category(*c));
}

TEST(WebFilterOverview, CategorySizesKeepWholeCountsLargestFirst) {
  {
    ListDocument doc(R"({"manifest": {"generated_at": "2026-12-19T03:00:00Z", "categories": [
        {"id": "ads", "domains": 10}, {"id": "adult", "domains": 300}, {"id": "neg", "domains": -1},
        {"id": "frac", "domains": 2.5}, {"id": "missing"}, {"id": 7, "domains": 5}, "text",
        {"id": "gambling", "domains": 10}, {"id": "empty", "domains": 0}]}})");
    // Entries with a negative, fractional or missing count, an id that is not text, or no object
    // at all are dropped; a count of 0 stays, and of the two 10s ads comes first.
    EXPECT_EQ(srv::web_filter_category_sizes(),
              (std::vector<std::pair<std::string, std::uint64_t>>{
                  {"adult", 300}, {"ads", 10}, {"gambling", 10}, {"empty", 0}}));
    EXPECT_EQ(srv::web_filter_lists_generated_at(), std::optional<std::string>("2026-12-19T03:00:00Z"));
  }
  struct Case {
    std::optional<std::string> text;
  };
  for (auto const& k : std::vector<Case>{{std::nullopt},
                                         {"not json"},
                                         {R"({"manifest": {"categories": {"id": "ads"}, "generated_at": ""}})"},
                                         {R"({"manifest": []})"},
                                         {R"({"categories": [{"id": "ads", "domains": 1}]})"}}) {
    ListDocument doc(k.text);
    // An unusable document gives empty results, not an error, and an empty generated_at counts as
    // absent.
    EXPECT_TRUE(srv::web_filter_category_sizes().empty()) << k.text.value_or("<none>");
    EXPECT_FALSE(srv::web_filter_lists_generated_at()) << k.text.value_or("<none>");
  }
}

}  // namespace
