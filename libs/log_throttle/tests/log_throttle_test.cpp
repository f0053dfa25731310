/*
 * Drives both limiters through allow_at with made-up clock values, so no test has to sleep. The
 * single limiter is checked for its window edges, its count, reset and concurrent callers. The
 * keyed one is checked for separate windows and for what it does when its table is full.
 */
#include "veradazud_log_throttle/log_throttle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

using veradazud_log_throttle::KeyedLogThrottle;
using veradazud_log_throttle::LogThrottle;

TEST(LogThrottle, OpensAgainAfterItsIntervalAndReportsHeldBack) {
  LogThrottle t{60'000};
  EXPECT_EQ(t.allow_at(1'000), 0u);
  EXPECT_EQ(t.allow_at(1'010), std::nullopt);
  // The first call at 1,000 closed the window until 61,000, so this one passes and reports the
  // single refusal at 1,010.
  EXPECT_EQ(t.allow_at(61'001), 1u);
  EXPECT_EQ(t.allow_at(61'002), std::nullopt);
  EXPECT_EQ(t.allow_at(61'003), std::nullopt);
  // The window opened at 61,001 ends at 121,001, and the end itself already counts as open.
  EXPECT_EQ(t.allow_at(121'001), 2u);
}

TEST(LogThrottle, ResetReopensAtOnceWithZeroCount) {
  LogThrottle t{60'000};
  ASSERT_TRUE(t.allow_at(5));
  EXPECT_FALSE(t.allow_at(6));
  EXPECT_FALSE(t.allow_at(7));
  t.reset();
  EXPECT_EQ(t.allow_at(8), 0u);
}

TEST(LogThrottle, LargestIntervalNeverReopensUntilReset) {
  LogThrottle t{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(t.allow_at(10), 0u);
  // The saturated reopening moment is the largest value, so even one below it is refused.
  EXPECT_FALSE(t.allow_at(std::numeric_limits<std::uint64_t>::max() - 1));
  t.reset();
  EXPECT_EQ(t.allow_at(11), 0u);
}

TEST(LogThrottle, ExactlyOneOfManyConcurrentCallersIsAllowed) {
  LogThrottle t{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k)
        if (t.allow_at(100)) ++allowed;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 1);
  t.reset();
  // The threads left 7,999 refusals behind, and reset must drop them.
  EXPECT_EQ(t.allow_at(100), 0u);
}

TEST(KeyedLogThrottle, KeysAreLimitedSeparately) {
  KeyedLogThrottle t{60'000};
  EXPECT_EQ(t.allow_at("aa", 0), 0u);
  EXPECT_EQ(t.allow_at("bb", 0), 0u);
  EXPECT_FALSE(t.allow_at("aa", 10));
  EXPECT_FALSE(t.allow_at("aa", 20));
  EXPECT_FALSE(t.allow_at("bb", 30));
  EXPECT_EQ(t.allow_at("bb", 60'001), 1u);
  EXPECT_EQ(t.allow_at("aa", 60'001), 2u);
}

TEST(KeyedLogThrottle, FullTableAllowsUntrackedUntilWindowsAreOver) {
  KeyedLogThrottle t{1'000};
  for (std::size_t i = 0; i < KeyedLogThrottle::KEYED_CAPACITY; ++i) {
    ASSERT_EQ(t.allow_at("k" + std::to_string(i), 0), 0u);
  }
  // At 500 the windows still run until 1,000, so nothing can be pruned and the key passes without
  // an entry.
  EXPECT_EQ(t.allow_at("new", 500), 0u);
  EXPECT_EQ(t.tracked(), KeyedLogThrottle::KEYED_CAPACITY);
  // "new" was not tracked, so it is allowed again at once.
  EXPECT_EQ(t.allow_at("new", 501), 0u);
  // Once the windows are over, a new key prunes them and is stored.
  EXPECT_EQ(t.allow_at("late", 1'000), 0u);
  // All 1,024 entries ended at exactly 1,000 and were pruned, which leaves "late".
  EXPECT_EQ(t.tracked(), 1u);
  EXPECT_FALSE(t.allow_at("late", 1'001));
}
