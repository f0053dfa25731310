#include "text.hpp"

#include "unicode_text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace veradazud_types::types::settings::detail {

namespace {

locale_t c_numeric() {
  static locale_t const loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool ascii_ieq_literal(std::string_view s, std::string_view lower_literal) {
  return equals_ignore_ascii_case(s, lower_literal);
}

}  // namespace

// The Unicode text rules live in one place, shared with the other sections.
bool is_white_space(char32_t c) { return section_text::is_white_space(c); }

std::string_view trim_white_space(std::string_view text) { return section_text::trim(text); }

std::string first_chars(std::string_view text, std::size_t max_chars) {
  return std::string(section_text::first_chars(text, max_chars));
}

std::string to_lower(std::string_view text) { return section_text::unicode_lower(text); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) { return section_text::ascii_iequal(a, b); }

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (ascii_ieq_literal(s, "inf") || ascii_ieq_literal(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ascii_ieq_literal(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // The grammar is checked above; the C library converts with correct
  // rounding (overflow gives infinity, underflow zero).
  std::string const copy(text);
  auto const loc = c_numeric();
  double const v = loc ? strtod_l(copy.c_str(), nullptr, loc) : std::strtod(copy.c_str(), nullptr);
  return v;
}

std::int64_t round_to_non_negative_i64(double x) {
  double const r = std::round(x);
  if (!(r > 0)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(r);
}

}  // namespace veradazud_types::types::settings::detail
