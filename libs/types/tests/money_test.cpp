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

TEST(Money, MinorScaleCapsAtNineDigits) {
  struct Case { std::uint8_t digits; std::int64_t scale; };
  Case const cases[] = {{0, 1}, {2, 100}, {9, 1'000'000'000}, {10, 1'000'000'000}, {255, 1'000'000'000}};
  for (auto const& c : cases) EXPECT_EQ(m::minor_scale_i64(c.digits), c.scale) << int(c.digits);
}

TEST(Money, MinorToDisplayKeepsTheSign) {
  EXPECT_DOUBLE_EQ(m::minor_to_display(12345, 0), 12345.0);
  EXPECT_DOUBLE_EQ(m::minor_to_display(12345, 2), 123.45);
  EXPECT_DOUBLE_EQ(m::minor_to_display(-5, 2), -0.05);
  // Twelve digits divide by 10^9, not 10^12.
  EXPECT_DOUBLE_EQ(m::minor_to_display(1'000'000'000, 12), 1.0);
}

TEST(Money, RoundUpToStepMinorIsACeilingToTheStep) {
  struct Case { std::int64_t amount, step, expected; };
  Case const cases[] = {
      {1, 100, 100},   {100, 100, 100}, {101, 100, 200}, {0, 100, 0},     {-1, 100, 0},
      {-150, 100, -100}, {-200, 100, -200}, {26, 25, 50}, {-26, 25, -25}, {7, 1, 7},
      {-7, 5, -5},     {123, 0, 123},   {123, -50, 123},
      // Near the top: the next multiple does not fit, so the value saturates.
      {MAX - 3, 10, MAX}, {MAX, 2, MAX}, {MIN, 10, MIN + 8},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(m::round_up_to_step_minor(c.amount, c.step), c.expected) << c.amount << " step " << c.step;
  }
  EXPECT_EQ(veradazud_types::types::money::round_up_to_step_minor(101, 50), 150);
}
