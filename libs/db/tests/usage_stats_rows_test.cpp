// The aggregate rows of the application statistics: read by column name,
// with 0 for a column that is NULL, out of range or of another type.
#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/usage/stats_rows.hpp"

namespace {

namespace sr = veradazud_db::usage::stats_rows;

// Both mappers get the same one-row result set. A faulty column costs its own field, while the
// sound columns beside it still come through.
TEST(UsageStatsRows, SummaryAndDetailRowsWithLenientColumns) {
  vz_test::SettlementDb db;
  // A SELECT of literals gives the mappers a row without any stored data. The faulty columns fail
  // in different ways: NULL, the text 'x', the negative -1, the real 2.5, and 4294967296, which is
  // 2^32 and so one more than an unsigned 32-bit count can hold.
  auto st = db.c().prepare(
      "SELECT 3600 AS total_used_time, NULL AS total_run_time, 4 AS total_sessions, 4294967296 AS total_usage_rows, "
      "'x' AS unique_apps, -1 AS unique_devices, 2 AS unique_members, 1 AS unknown_app_count, 5 AS usage_rows, "
      "2.5 AS unknown_rows");
  ASSERT_TRUE(st);
  // The step must succeed before any mapping, because the mappers read the statement's current
  // row.
  ASSERT_TRUE(*st->step());
  auto const s = sr::map_summary_row(*st, "custom", 10, 20);
  EXPECT_EQ(s.date_key, "custom");
  EXPECT_EQ(s.from, 10);
  EXPECT_EQ(s.to, 20);
  EXPECT_EQ(s.total_used_time, 3600);
  EXPECT_EQ(s.total_run_time, 0);
  EXPECT_EQ(s.total_sessions, 4u);
  EXPECT_EQ(s.total_usage_rows, 0u);
  EXPECT_EQ(s.unique_apps, 0u);
  EXPECT_EQ(s.unique_devices, 0u);
  EXPECT_EQ(s.unique_members, 2u);
  EXPECT_EQ(s.unknown_app_count, 1u);
  EXPECT_TRUE(s.top_apps.empty());

  // No further step is taken, so this reads the row the summary was mapped from. unknown_rows
  // holds 2.5 and comes out as 0, not rounded to 2 or 3.
  auto const d = sr::map_app_detail_row(*st, "Docs", "docs.exe");
  EXPECT_EQ(d.app_name, "Docs");
  EXPECT_EQ(d.app_exec, "docs.exe");
  EXPECT_EQ(d.total_used_time, 3600);
  EXPECT_EQ(d.usage_rows, 5u);
  EXPECT_EQ(d.unknown_rows, 0u);
  EXPECT_EQ(d.unique_members, 2u);
}

}  // namespace
