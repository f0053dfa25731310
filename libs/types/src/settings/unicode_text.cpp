#include "unicode_text.hpp"
#include "veradazud_types/utf8_append.hpp"
#include "veradazud_types/text_trim.hpp"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace veradazud_types::types::settings::section_text {

namespace {

constexpr char32_t INVALID = 0xFFFFFFFFu;

struct Decoded {
  char32_t cp;      // INVALID for a byte that starts no well-formed sequence
  std::size_t len;  // bytes taken
};

Decoded decode_at(std::string_view s, std::size_t i) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {INVALID, 1};
  }
  if (i + len > s.size()) return {INVALID, 1};
  for (std::size_t k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {INVALID, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {INVALID, 1};
  return {cp, len};
}

using veradazud_types::text::append_utf8;

// The C library's Unicode character tables, independent of the process locale.
locale_t unicode_ctype() {
  static locale_t const loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  auto const loc = unicode_ctype();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool is_cased(char32_t c) {
  if (c == INVALID) return false;
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  auto const loc = unicode_ctype();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  auto const w = static_cast<wint_t>(c);
  return iswupper_l(w, loc) || iswlower_l(w, loc) || towlower_l(w, loc) != w || towupper_l(w, loc) != w;
}

// Close to the Case_Ignorable property: apostrophes, word-inner punctuation,
// modifier letters and combining marks.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case '\'': case '.': case ':': case '^': case '`':
    case 0xA8: case 0xAD: case 0xAF: case 0xB4: case 0xB7: case 0xB8:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027:
      return true;
    default:
      break;
  }
  return (c >= 0x2B0 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

std::vector<Decoded> decode_all(std::string_view s) {
  std::vector<Decoded> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto const d = decode_at(s, i);
    out.push_back(d);
    i += d.len;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) { return text::is_unicode_white_space(c); }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto const d = decode_at(s, begin);
    if (d.cp == INVALID || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto const d = decode_at(s, i);
    i += d.len;
    if (d.cp == INVALID || !is_white_space(d.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool contains_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto const d = decode_at(s, i);
    if (d.cp != INVALID && is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto const d = decode_at(s, i);
    if (d.cp == INVALID) return false;
    i += d.len;
  }
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_at(s, i).len;
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode_at(s, i).len;
  return s.substr(0, i);
}

std::string ascii_lower(std::string_view s) { return text::ascii_lower(s); }

bool ascii_iequal(std::string_view a, std::string_view b) { return text::equals_ignore_ascii_case(a, b); }

std::string unicode_lower(std::string_view s) {
  auto const chars = decode_all(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    auto const [cp, len] = chars[k];
    if (cp == INVALID) {
      out.append(s.substr(pos, len));
    } else if (cp == 0x130) {
      // Capital I with dot above lowers to i followed by the combining dot.
      out += 'i';
      append_utf8(out, 0x307);
    } else if (cp == 0x3A3) {
      // Final sigma: a cased letter before it (skipping case-ignorable
      // characters) and none after it.
      auto cased_from = [&](auto first, auto last) {
        for (auto it = first; it != last; ++it) {
          if (it->cp != INVALID && is_case_ignorable(it->cp)) continue;
          return is_cased(it->cp);
        }
        return false;
      };
      bool const before = cased_from(chars.rbegin() + static_cast<std::ptrdiff_t>(chars.size() - k), chars.rend());
      bool const after = cased_from(chars.begin() + static_cast<std::ptrdiff_t>(k + 1), chars.end());
      append_utf8(out, before && !after ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lower(cp));
    }
    pos += len;
  }
  return out;
}

}  // namespace veradazud_types::types::settings::section_text
