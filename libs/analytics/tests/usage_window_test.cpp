// Stretches of use: minute and second shares of ranges that add up exactly,
// the windows of running station sessions, finished consoles by their play
// intervals, and running consoles by their segments.

#include <gtest/gtest.h>

#include "veradazud_server/models/telemetry/usage_window.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace {

namespace tel = veradazud_server::models::telemetry;
using tel::UsageWindow;
using Info = veradazud_types::types::client_server::SessionInfo;

TEST(UsageWindows, SharesOfAdjacentRangesAddUp) {
  // 90 minutes from 10:30 to 12:00 (seconds of the day).
  UsageWindow const w{37800, 43200, 5400, 0};
  EXPECT_EQ(w.allocated_minutes(36000, 39600), 30);
  EXPECT_EQ(w.allocated_minutes(39600, 43200), 60);
  EXPECT_EQ(w.allocated_seconds(0, 100000), 5400);
  EXPECT_EQ(w.allocated_minutes(43200, 50000), 0);
  // Half the time used: shares in proportion.
  UsageWindow const half{0, 1000, 500, 0};
  std::int64_t sum = 0;
  for (std::int64_t t = 0; t < 1000; t += 7) sum += half.allocated_seconds(t, t + 7);
  EXPECT_EQ(sum, 500);
  // 45 used seconds in each of two windows: one minute, where the use
  // crosses 60 seconds (15 s into the second window).
  UsageWindow const first{0, 45, 45, 0}, second{100, 145, 45, 45};
  EXPECT_EQ(first.allocated_minutes(0, 45), 0);
  EXPECT_EQ(second.allocated_minutes(100, 114), 0);
  EXPECT_EQ(second.allocated_minutes(114, 116), 1);
  EXPECT_EQ(second.allocated_minutes(100, 145), 1);
}

TEST(UsageWindows, FinishedConsolesByTheirPlayIntervals) {
  // Intervals that add up to the used time give one window each.
  auto const exact = tel::exact_console_usage_windows({{400, 700}, {0, 300}}, 0, 1000, 600);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (std::vector<UsageWindow>{{0, 300, 300, 0}, {400, 700, 300, 300}}));
  // 540 s of intervals for 600 s of use: none (the caller takes the whole
  // session); overlaps count once.
  EXPECT_FALSE(tel::exact_console_usage_windows({{0, 300}, {400, 640}}, 0, 1000, 600));
  auto const overlap = tel::exact_console_usage_windows({{0, 400}, {300, 500}}, 0, 1000, 500);
  ASSERT_TRUE(overlap);
  EXPECT_EQ(overlap->back(), (UsageWindow{400, 500, 100, 400}));
  EXPECT_FALSE(tel::exact_console_usage_windows({}, 0, 1000, 600));
  EXPECT_FALSE(tel::exact_console_usage_windows({{0, 10}}, 0, 1000, 0));
}

TEST(UsageWindows, RunningConsolesClippedToNow) {
  EXPECT_EQ(tel::running_console_windows({{500, 2000}, {50, 300}, {200, 400}}, 100, 1000),
            (std::vector<UsageWindow>{{100, 300, 200, 0}, {300, 400, 100, 200}, {500, 1000, 500, 300}}));
  EXPECT_TRUE(tel::running_console_windows({{2000, 3000}}, 100, 1000).empty());
}

TEST(UsageWindows, RunningStationSessions) {
  using Segments = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
  Info info;
  info.used_seconds = 300;
  struct Case {
    char const* name;
    Info info;
    char const* status;
    Segments segments;
    std::vector<UsageWindow> windows;
  };
  Info limited = info;
  limited.total_seconds = 250;
  Info active = info;
  active.active_from = 1600;
  active.last_ping = 1700;
  Info idle_used;
  idle_used.used_seconds = 5000;
  Case const cases[] = {
      {"a closed and an open segment, active", info, " Busy ", {{1000, 1200}, {1300, std::nullopt}},
       {{1000, 1200, 200, 0}, {1300, 2000, 700, 200}}},
      {"an open segment while idle runs for the rest of the use", info, "idle", {{1000, 1100}, {1500, std::nullopt}},
       {{1000, 1100, 100, 0}, {1500, 1700, 200, 100}}},
      {"the time limit caps the use", limited, "online", {{1000, std::nullopt}}, {{1000, 1250, 250, 0}}},
      {"no segments, active since a moment", active, "online", {},
       {{1000, 1200, 200, 0}, {1600, 2000, 400, 200}}},
      {"no segments, idle: the use from the start, cut at now", idle_used, "idle", {}, {{1000, 2000, 1000, 0}}},
      {"nothing used", Info{}, "idle", {}, {}},
  };
  for (auto const& c : cases) EXPECT_EQ(tel::runtime_usage_windows(c.info, c.status, 1000, 2000, c.segments), c.windows) << c.name;
  EXPECT_TRUE(tel::runtime_usage_windows(info, "busy", 2000, 2000, {{1000, std::nullopt}}).empty());
}

}  // namespace
