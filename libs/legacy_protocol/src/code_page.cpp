#include "code_page.hpp"
#include "veradazud_types/utf8_append.hpp"

#include <array>

namespace veradazud_legacy_protocol::code_page {

namespace {

// 0x80 to 0x9F of windows-1252; the WHATWG index maps the five bytes the
// code page leaves undefined to the C1 controls of the same value.
constexpr std::array<char32_t, 32> HIGH_1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t to_unicode(std::uint8_t b, wire::CodePage cp) {
  if (b < 0x80) return b;
  if (b < 0xA0) {
    char32_t const c = HIGH_1252[b - 0x80];
    // windows-1254 has no Z with caron.
    if (cp == wire::CodePage::Windows1254 && (b == 0x8E || b == 0x9E)) return b;
    return c;
  }
  if (cp == wire::CodePage::Windows1254) {
    switch (b) {
      case 0xD0: return 0x011E;
      case 0xDD: return 0x0130;
      case 0xDE: return 0x015E;
      case 0xF0: return 0x011F;
      case 0xFD: return 0x0131;
      case 0xFE: return 0x015F;
      default: break;
    }
  }
  return b;
}

using veradazud_types::text::append_utf8;

constexpr char32_t REPLACEMENT = 0xFFFD;

// The next code point of UTF-8 text at `i`; malformed input gives U+FFFD and
// consumes the longest invalid prefix as one unit (at least one byte).
char32_t next_utf8(std::span<std::uint8_t const> s, std::size_t& i) {
  std::uint8_t const b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return REPLACEMENT;
  }
  std::size_t j = 1;
  for (; j < len; ++j) {
    if (i + j >= s.size() || (s[i + j] & 0xC0) != 0x80) break;
    c = (c << 6) | (s[i + j] & 0x3F);
  }
  if (j < len) {
    i += j;
    return REPLACEMENT;
  }
  i += len;
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return REPLACEMENT;
  return c;
}

int from_unicode(char32_t c, wire::CodePage cp) {
  if (c < 0x80) return static_cast<int>(c);
  for (int b = 0x80; b <= 0xFF; ++b)
    if (to_unicode(static_cast<std::uint8_t>(b), cp) == c) return b;
  return -1;
}

}  // namespace

std::string decode(std::span<std::uint8_t const> bytes, wire::CodePage cp) {
  std::string out;
  out.reserve(bytes.size());
  for (auto const b : bytes) append_utf8(out, to_unicode(b, cp));
  return out;
}

std::string encode(std::string_view utf8, wire::CodePage cp) {
  std::string out;
  out.reserve(utf8.size());
  std::span<std::uint8_t const> const s(reinterpret_cast<std::uint8_t const*>(utf8.data()), utf8.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t const c = next_utf8(s, i);
    int const b = from_unicode(c, cp);
    if (b >= 0) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
    }
  }
  return out;
}

std::string utf8_sanitized(std::span<std::uint8_t const> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, next_utf8(bytes, i));
  return out;
}

std::string utf16_to_utf8(std::span<std::uint8_t const> bytes, bool little_endian) {
  std::string out;
  auto unit = [&](std::size_t k) -> char32_t {
    auto const a = bytes[2 * k];
    auto const b = bytes[2 * k + 1];
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  std::size_t const n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    char32_t const u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char32_t const v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
  }
  // An odd trailing byte is half a character.
  if (bytes.size() % 2 != 0) append_utf8(out, REPLACEMENT);
  return out;
}

}  // namespace veradazud_legacy_protocol::code_page
