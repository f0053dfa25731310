#pragma once
// The integer arithmetic every price of the engine goes through: a multiplier
// enters as K = multiplier x 1,000,000 (rounded half away from zero), money
// products are taken in signed 128 bits and saturate at the limits, and an
// amount is a ceiling division back into signed 64 bits.

#include <cmath>
#include <cstdint>
#include <limits>

namespace veradazud_server::models::session_pricing::detail {

using i128 = __int128;

inline constexpr i128 I128_MAX = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
inline constexpr i128 I128_MIN = -I128_MAX - 1;
inline constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
inline constexpr i128 K_SCALE = 1'000'000;
// Divisors of P = hourly rate x K x units.
inline constexpr i128 PER_SECOND_DIVISOR = i128{3600} * K_SCALE;
inline constexpr i128 PER_MINUTE_DIVISOR = i128{60} * K_SCALE;

// K of a multiplier: a non-finite or negative multiplier counts as 0; a
// product beyond the 128-bit range saturates.
inline i128 multiplier_k(double multiplier) {
  if (!std::isfinite(multiplier) || multiplier <= 0.0) return 0;
  double const scaled = std::round(multiplier * 1'000'000.0);  // halves away from zero
  if (!std::isfinite(scaled) || scaled >= 1.7014118346046923e38) return I128_MAX;  // 2^127
  return static_cast<i128>(scaled);
}

inline i128 sat_mul(i128 a, i128 b) {
  i128 r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? I128_MIN : I128_MAX;
  return r;
}

inline i128 sat_add(i128 a, i128 b) {
  i128 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I128_MAX : I128_MIN;
  return r;
}

inline std::int64_t sat_add64(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
  return r;
}

inline std::int64_t sat_sub64(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? I64_MAX : I64_MIN;
  return r;
}

// ceil(n / d) for d > 0, 0 when n <= 0, at most the largest signed 64-bit value.
inline std::int64_t ceil_div_to_i64(i128 n, i128 d) {
  if (n <= 0) return 0;
  i128 q = n / d;
  if (n % d != 0) ++q;
  return q > I64_MAX ? I64_MAX : static_cast<std::int64_t>(q);
}

}  // namespace veradazud_server::models::session_pricing::detail
