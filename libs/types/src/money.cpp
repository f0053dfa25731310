#include "veradazud_types/money.hpp"

#include <limits>

namespace veradazud_types::money {

namespace {
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
}  // namespace

std::optional<std::int64_t> pow10(std::uint32_t digits) {
  if (digits > 18) return std::nullopt;
  std::int64_t v = 1;
  for (std::uint32_t i = 0; i < digits; ++i) v *= 10;
  return v;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (auto r = checked_add(a, b)) return *r;
  return b > 0 ? I64_MAX : I64_MIN;
}
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (auto r = checked_sub(a, b)) return *r;
  return b < 0 ? I64_MAX : I64_MIN;
}
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  if (auto r = checked_mul(a, b)) return *r;
  return ((a < 0) != (b < 0)) ? I64_MIN : I64_MAX;
}

std::int64_t round_up_to_step(std::int64_t amount, std::int64_t step) {
  if (step <= 0) return amount;
  std::int64_t rem = amount % step;
  if (rem == 0) return amount;
  // For negative amounts the remainder is negative; rounding towards +infinity drops it.
  if (rem < 0) return amount - rem;
  return saturating_add(amount - rem, step);
}

std::optional<std::int64_t> apply_bps(std::int64_t amount, std::int64_t bps) {
  __int128 p = static_cast<__int128>(amount) * bps;
  __int128 q = p / 10000;
  __int128 r = p % 10000;
  if (r >= 5000) ++q;
  else if (r <= -5000) --q;
  if (q > I64_MAX || q < I64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(q);
}

std::string format_minor(std::int64_t amount, std::uint32_t digits) {
  bool const neg = amount < 0;
  unsigned __int128 mag = neg ? static_cast<unsigned __int128>(-(static_cast<__int128>(amount)))
                              : static_cast<unsigned __int128>(amount);
  std::string s;
  while (mag > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  }
  while (s.size() < digits + 1) s.insert(s.begin(), '0');
  if (digits > 0) s.insert(s.end() - digits, '.');
  if (neg) s.insert(s.begin(), '-');
  return s;
}

std::int64_t minor_scale_i64(std::uint8_t fraction_digits) {
  std::uint32_t const digits = fraction_digits > 9 ? 9U : fraction_digits;
  std::int64_t scale = 1;
  for (std::uint32_t i = 0; i < digits; ++i) scale *= 10;
  return scale;
}

double minor_to_display(std::int64_t amount_minor, std::uint8_t fraction_digits) {
  if (fraction_digits == 0) return static_cast<double>(amount_minor);
  return static_cast<double>(amount_minor) / static_cast<double>(minor_scale_i64(fraction_digits));
}

std::int64_t round_up_to_step_minor(std::int64_t amount_minor, std::int64_t step_minor) {
  // The same ceiling as round_up_to_step; kept as its own name because the
  // engine and the console timers call it by this one.
  return round_up_to_step(amount_minor, step_minor);
}

}  // namespace veradazud_types::money
