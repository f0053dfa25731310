#include "veradazud_types/money.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace m = veradazud_types::money;

namespace {
constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
}  // namespace

TEST(Money, RoundUpToStep) {
  struct Case { std::int64_t amount, step, expected; };
  Case const cases[] = {
      {101, 50, 150}, {150, 50, 150}, {0, 50, 0}, {-101, 50, -100},
      {101, 0, 101},  {101, -5, 101}, {MAX - 1, 10, MAX},  // saturates rather than wrapping
  };
  for (auto const& c : cases) {
    EXPECT_EQ(m::round_up_to_step(c.amount, c.step), c.expected) << c.amount << " step " << c.step;
  }
}

TEST(Money, CheckedAndSaturating) {
  EXPECT_FALSE(m::checked_add(MAX, 1));
  EXPECT_FALSE(m::checked_sub(MIN, 1));
  EXPECT_FALSE(m::checked_mul(MAX / 2 + 1, 2));
  EXPECT_EQ(*m::checked_add(40, 2), 42);
  EXPECT_EQ(m::saturating_add(MAX, 5), MAX);
  EXPECT_EQ(m::saturating_sub(MIN, 5), MIN);
  EXPECT_EQ(m::saturating_mul(MIN, 2), MIN);
  EXPECT_EQ(m::saturating_mul(MIN, -1), MAX);
}

TEST(Money, ApplyBpsRoundsHalfAwayFromZero) {
  EXPECT_EQ(*m::apply_bps(1000, 1500), 150);
  EXPECT_EQ(*m::apply_bps(1, 5000), 1);     // 0.5 -> 1
  EXPECT_EQ(*m::apply_bps(-1, 5000), -1);   // -0.5 -> -1
  EXPECT_EQ(*m::apply_bps(1, 4999), 0);
  EXPECT_EQ(*m::apply_bps(MAX, 10000), MAX);
  EXPECT_FALSE(m::apply_bps(MAX, 10001));
}

TEST(Money, Pow10AndFormat) {
  EXPECT_EQ(*m::pow10(0), 1);
  EXPECT_EQ(*m::pow10(8), 100000000);
  EXPECT_FALSE(m::pow10(19));
  EXPECT_EQ(m::format_minor(12345, 2), "123.45");
  EXPECT_EQ(m::format_minor(-5, 2), "-0.05");
  EXPECT_EQ(m::format_minor(7, 0), "7");
  EXPECT_EQ(m::format_minor(MIN, 0), "-9223372036854775808");
}
