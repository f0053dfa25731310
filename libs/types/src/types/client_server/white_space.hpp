#pragma once
// Trimming of Unicode white space (every character with the White_Space
// property) from both ends of a UTF-8 text.

#include <cstddef>
#include <string_view>

namespace veradazud_types::types::client_server::detail {

// Length of the white-space character that starts at byte i (0 when none).
inline std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto const c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

inline std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t const n = white_space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  s.remove_prefix(b);
  // From the end: white space characters are at most three bytes long.
  for (;;) {
    bool cut = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (white_space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}


}  // namespace veradazud_types::types::client_server::detail
