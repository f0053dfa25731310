/*
 * Changes the scale of integer money amounts without losing a digit, and reads the recorded scale
 * and the clock. Failures come back as an error Result, so a caller never receives a rounded or
 * wrapped amount.
 */
#include "transactions/pending_writes_support.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_db::transactions::pending_writes::support {

Result<std::int64_t> power_of_ten(std::uint8_t n) {
  if (n > 18) return {in_error, CHANGE_TOO_LARGE};
  std::int64_t v = 1;
  for (std::uint8_t i = 0; i < n; ++i) v *= 10;
  return v;
}

Result<std::int64_t> rescale_value(std::int64_t value, ScaleStep step) {
  switch (step.mode) {
    case ScaleStep::Mode::Keep: return value;
    case ScaleStep::Mode::Multiply: {
      std::int64_t out = 0;
      if (__builtin_mul_overflow(value, step.factor, &out)) return {in_error, CHANGE_OVERFLOW};
      return out;
    }
    case ScaleStep::Mode::Divide:
      // The zero test comes first because % by zero is undefined. With factor 100, 1250 leaves 50
      // and is refused, while 1200 gives 12.
      if (step.factor == 0 || value % step.factor != 0) return {in_error, CHANGE_WOULD_ROUND};
      return value / step.factor;
  }
  return value;
}

Result<std::optional<std::int64_t>> recorded_fraction_digits(Connection& c) {
  auto v = app_settings::get_i64_strict(c, FRACTION_DIGITS_KEY);
  if (!v) return {in_error, v.error().message};
  return *v;
}

std::int64_t now() { return std::max<std::int64_t>(veradazud_types::time::now_secs(), 0); }

}  // namespace veradazud_db::transactions::pending_writes::support
