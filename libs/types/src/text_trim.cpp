#include "veradazud_types/text_trim.hpp"

#include <cstddef>

namespace veradazud_types::text {

namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
  bool valid;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F;
  else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07;
  else return {0, 1, false};
  if (i + len > s.size()) return {0, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

// Length of the white-space character that ends at byte `end` (exclusive), 0
// when the character there is not white space.
std::size_t white_space_ending_at(std::string_view s, std::size_t end) {
  // A UTF-8 character is at most 4 bytes; find its lead byte.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t const start = end - len;
    auto const b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;
    auto const d = decode_at(s, start);
    if (d.valid && d.len == len && is_unicode_white_space(d.cp)) return len;
    return 0;
  }
  return 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto const d = decode_at(s, begin);
    if (!d.valid || !is_unicode_white_space(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    auto const n = white_space_ending_at(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

bool contains_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto const d = decode_at(s, i);
    if (d.valid && is_unicode_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace veradazud_types::text
