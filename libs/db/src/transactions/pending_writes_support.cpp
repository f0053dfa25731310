#include "transactions/pending_writes_support.hpp"

#include <algorithm>
#include <limits>

#include "row_reader.hpp"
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
      if (step.factor == 0 || value % step.factor != 0) return {in_error, CHANGE_WOULD_ROUND};
      return value / step.factor;
  }
  return value;
}

Result<std::optional<std::int64_t>> get_i64_strict(Connection& c, std::string const& key) {
  auto s = c.prepare("SELECT value FROM app_settings WHERE key = ?1");
  if (!s) return {in_error, veradazud_db::detail::err(s.error())};
  s->bind(1, key);
  auto step = s->step();
  if (!step) return {in_error, veradazud_db::detail::err(step.error())};
  if (!*step) return std::optional<std::int64_t>{};
  VZ_TRY_ASSIGN(text, veradazud_db::detail::RowReader(*s).text("value"));
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (text.empty()) return {in_error, "cannot parse integer from empty string"};
  if (t.empty()) return {in_error, "invalid digit found in string"};
  // Accumulated negatively so that the smallest value fits.
  std::int64_t v = 0;
  for (char const ch : t) {
    if (ch < '0' || ch > '9') return {in_error, "invalid digit found in string"};
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, ch - '0', &v)) {
      return {in_error, negative ? "number too small to fit in target type" : "number too large to fit in target type"};
    }
  }
  if (!negative) {
    if (v == std::numeric_limits<std::int64_t>::min()) return {in_error, "number too large to fit in target type"};
    v = -v;
  }
  return std::optional<std::int64_t>{v};
}

std::int64_t now() { return std::max<std::int64_t>(veradazud_types::time::now_secs(), 0); }

}  // namespace veradazud_db::transactions::pending_writes::support
