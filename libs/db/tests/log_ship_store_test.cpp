// The shipping ledger keeps one row per source and day, the latest outcome.

#include "veradazud_db/log_ship/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

TEST(LogShipStore, ADayShippedAgainReplacesItsRow) {
  money_test::TempDb t;
  auto c = t.conn();
  namespace q = veradazud_db::log_ship::queries;
  ASSERT_TRUE(q::record_ship(*c, "aa:bb", "2026-12-18", {false, true, 0, std::string_view("httpError:503")}));
  ASSERT_TRUE(q::record_ship(*c, "aa:bb", "2026-12-17", {true, false, 0, std::nullopt}));
  // The success must also clear the stored error, or the row would show ok next to httpError:503.
  ASSERT_TRUE(q::record_ship(*c, "aa:bb", "2026-12-18", {true, true, 1024, std::nullopt}));
  // Three calls covered two days, so two rows remain.
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM log_ship_log"), std::optional<std::int64_t>(2));
  // COALESCE is needed because joining a NULL error would turn the whole text into NULL.
  EXPECT_EQ(**c->query_text("SELECT ok || '|' || had_file || '|' || byte_size || '|' || COALESCE(error, '-') "
                            "FROM log_ship_log WHERE log_date = '2026-12-18'"),
            "1|1|1024|-");
  // No caller passes this time; the store stamps it itself.
  EXPECT_GT(**c->query_int64("SELECT shipped_at FROM log_ship_log WHERE log_date = '2026-12-17'"), 1700000000);
}
