// The AI assistant's cached quota, question log and daily suggestions.

#include "veradazud_db/ai_assistant/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::ai_assistant::queries;
using veradazud_types::types::ai_assistant::AiChartKind;

TEST(AiAssistantStore, QuotaIsZeroUntilStoredAndThenTheLatest) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::load_ai_quota(*c), (q::AiQuota{0, 0, 0, 0, 0}));
  ASSERT_TRUE(q::upsert_ai_quota(*c, {100, 10, 90, 1700000000, 5}));
  ASSERT_TRUE(c->execute("UPDATE ai_quota_cache SET updated_at = 1"));
  ASSERT_TRUE(q::upsert_ai_quota(*c, {200, 20, 180, 1800000000, 0}));
  EXPECT_EQ(*q::load_ai_quota(*c), (q::AiQuota{200, 20, 180, 1800000000, 0}));
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM ai_quota_cache"), 1);
  EXPECT_GT(**c->query_int64("SELECT updated_at FROM ai_quota_cache"), 1);
  ASSERT_TRUE(c->execute("UPDATE ai_quota_cache SET used = 'many'"));
  EXPECT_FALSE(q::load_ai_quota(*c));
}

TEST(AiAssistantStore, AQueryIdLoggedTwiceKeepsTheFirstRow) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::insert_ai_query_log(*c, "q1", "Sales today?", AiChartKind::None, std::nullopt, true));
  ASSERT_TRUE(q::insert_ai_query_log(*c, "q1", "Other", AiChartKind::Bar, std::string_view("boom"), false));
  ASSERT_TRUE(q::insert_ai_query_log(*c, "q2", "Week?", AiChartKind::Candle, std::string_view("timeout"), false));
  EXPECT_EQ(**c->query_text("SELECT group_concat(id || '|' || question || '|' || chart_kind || '|' || "
                            "COALESCE(error, 'NULL') || '|' || ok, ';') FROM (SELECT * FROM ai_query_log ORDER BY id)"),
            "q1|Sales today?|None|NULL|1;q2|Week?|Candle|timeout|0");
}

TEST(AiAssistantStore, SuggestionsReadTheLatestRowOfEachDate) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::get_latest_ai_suggestions_for_date(*c, "2026-12-01"), std::nullopt);
  auto const a1 = *q::insert_ai_suggestions(*c, "2026-12-01", "[1]", std::nullopt, true, 10);
  auto const b1 = *q::insert_ai_suggestions(*c, "2026-12-03", "[2]", std::nullopt, true, 20);
  auto const c1 = *q::insert_ai_suggestions(*c, "2026-12-02", "[3]", std::nullopt, true, 30);
  auto const b2 = *q::insert_ai_suggestions(*c, "2026-12-03", "[]", std::string_view("raw text"), false, 40);
  auto const latest_b = q::AiSuggestionRecord{b2, "2026-12-03", "[]", "raw text", false, 40};
  EXPECT_EQ(*q::get_latest_ai_suggestions_for_date(*c, "2026-12-03"), std::optional(latest_b));
  struct Case {
    std::int64_t dates;
    std::vector<std::int64_t> ids;
  };
  for (auto const& cs : std::vector<Case>{{2, {b2, c1}}, {10, {b2, c1, a1}}, {0, {}}, {-1, {}}}) {
    SCOPED_TRACE(cs.dates);
    auto h = q::list_ai_suggestions_history(*c, cs.dates);
    ASSERT_TRUE(h) << h.error();
    std::vector<std::int64_t> ids;
    for (auto const& r : *h) ids.push_back(r.id);
    EXPECT_EQ(ids, cs.ids);
  }
  EXPECT_EQ((*q::list_ai_suggestions_history(*c, 1))[0], latest_b);
  EXPECT_NE(b1, b2);
}

}  // namespace
