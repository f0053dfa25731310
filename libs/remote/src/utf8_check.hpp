#pragma once
// Whether bytes are well-formed UTF-8 (lead byte and continuation bytes).

#include <cstddef>
#include <cstdint>

namespace veradazud_remote::detail {

inline bool valid_utf8(std::uint8_t const* s, std::size_t size) {
  std::size_t i = 0;
  while (i < size) {
    auto c = s[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > size) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((s[i + k] >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace veradazud_remote::detail
