#pragma once
// Sums of seconds stop at the signed 64-bit limit, counters at the unsigned
// 32-bit limit, instead of wrapping.

#include <cstdint>
#include <limits>
#include <type_traits>

namespace veradazud_db::usage::sat {

inline std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

inline std::uint32_t inc(std::uint32_t n) { return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1; }

template <class N>
std::uint32_t count32(N n) {
  if constexpr (std::is_signed_v<N>) {
    if (n < 0) return 0;
  }
  if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n);
}

}  // namespace veradazud_db::usage::sat
