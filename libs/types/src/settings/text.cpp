#include "text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace veradazud_types::types::settings::detail {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Decodes the code point at `i`. An invalid or truncated sequence yields one
// replacement character of one byte, so every byte is consumed exactly once.
Decoded decode_at(std::string_view s, std::size_t i) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {REPLACEMENT, 1};
  }
  if (i + len > s.size()) return {REPLACEMENT, 1};
  for (std::size_t k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {REPLACEMENT, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {REPLACEMENT, 1};
  return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C library's Unicode case tables, independent of the process locale
// (the desktop toolkit may set a locale of its own). Null when the C.UTF-8
// locale is missing; lower-casing then falls back to ASCII.
locale_t unicode_ctype() {
  static locale_t const loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

locale_t c_numeric() {
  static locale_t const loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (auto const loc = unicode_ctype()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  return c;
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  auto const loc = unicode_ctype();
  if (!loc) return false;
  return iswupper_l(static_cast<wint_t>(c), loc) || iswlower_l(static_cast<wint_t>(c), loc);
}

bool ascii_ieq_literal(std::string_view s, std::string_view lower_literal) {
  return equals_ignore_ascii_case(s, lower_literal);
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    auto const d = decode_at(text, i);
    if (!is_white_space(d.cp)) {
      if (!seen) begin = i, seen = true;
      end = i + d.len;
    }
    i += d.len;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) i += decode_at(text, i).len;
  return std::string(text.substr(0, i));
}

std::string to_lower(std::string_view text) {
  std::vector<Decoded> cps;
  for (std::size_t i = 0; i < text.size();) {
    auto const d = decode_at(text, i);
    cps.push_back(d);
    i += d.len;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    auto const [cp, len] = cps[k];
    if (cp == REPLACEMENT && len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) {
      out += text[pos];  // keep a stray byte as it was
    } else if (cp == 0x0130) {
      out += "i\xCC\x87";  // LATIN CAPITAL LETTER I WITH DOT ABOVE -> i + COMBINING DOT ABOVE
    } else if (cp == 0x03A3) {
      bool const after_letter = k > 0 && is_cased(cps[k - 1].cp);
      bool const before_letter = k + 1 < cps.size() && is_cased(cps[k + 1].cp);
      append_utf8(out, after_letter && !before_letter ? char32_t{0x03C2} : char32_t{0x03C3});
    } else {
      append_utf8(out, simple_lower(cp));
    }
    pos += len;
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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
