#include "veradazud_legacy_protocol/shortstr.hpp"

#include <algorithm>
#include <cstring>

#include "code_page.hpp"

namespace veradazud_legacy_protocol::shortstr {

using error::LegacyProtocolError;

LegacyResult<std::string> decode(std::span<std::uint8_t const> field, std::size_t width, wire::CodePage cp) {
  if (field.size() < width + 1) return LegacyProtocolError::frame_too_short(width + 1, field.size());
  std::size_t const raw_len = field[0];
  auto const window = field.subspan(1, std::min(raw_len, width));
  // Byte-order marks are tested on the raw length byte, as the stations write them.
  if (raw_len >= 3 && field[1] == 0xEF && field[2] == 0xBB && field[3] == 0xBF)
    return code_page::utf8_sanitized(window.subspan(std::min<std::size_t>(3, window.size())));
  if (raw_len >= 2 && field[1] == 0xFF && field[2] == 0xFE)
    return code_page::utf16_to_utf8(window.subspan(std::min<std::size_t>(2, window.size())), true);
  if (raw_len >= 2 && field[1] == 0xFE && field[2] == 0xFF)
    return code_page::utf16_to_utf8(window.subspan(std::min<std::size_t>(2, window.size())), false);
  return code_page::decode(window, cp);
}

LegacyResult<void> encode(std::string_view text, std::size_t width, wire::CodePage cp, std::span<std::uint8_t> field) {
  if (field.size() < width + 1) return LegacyProtocolError::frame_too_short(width + 1, field.size());
  std::string const bytes = code_page::encode(text, cp);
  std::size_t const n = std::min(bytes.size(), width);
  std::fill(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(width + 1), std::uint8_t{0});
  field[0] = static_cast<std::uint8_t>(n);
  std::memcpy(field.data() + 1, bytes.data(), n);
  return {};
}

}  // namespace veradazud_legacy_protocol::shortstr
