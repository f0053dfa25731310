/*
 * Walks UTF-8 text one character at a time and trims white space from both ends. The decoder moves
 * forward at least one byte even on bad input, so loops built on it finish. Its invalid marker
 * matches no blank, which makes trimming stop there. Callers must pass a position inside the text,
 * because the first byte is read without a check.
 */
#include "utf8.hpp"

namespace veradazud_access_log_core::detail {

char32_t next_char(std::string_view s, std::size_t& pos) {
  auto const b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return INVALID_UTF8;
  }
  if (pos + len > s.size()) {
    ++pos;
    return INVALID_UTF8;
  }
  for (std::size_t i = 1; i < len; ++i) {
    auto const b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return INVALID_UTF8;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return INVALID_UTF8;
  }
  pos += len;
  return c;
}


bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    if (!is_white_space(next_char(s, pos))) break;
    begin = pos;
  }
  s.remove_prefix(begin);
  // From the end: step back to the start of the last character each time.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t pos = start;
    char32_t const c = next_char(s, pos);
    // The decoded character must end exactly where the text ends; otherwise the tail is malformed
    // and is kept.
    if (pos != s.size() || !is_white_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace veradazud_access_log_core::detail
