#pragma once
// UTF-8 helpers of the usage statistics: characters decoded one by one, words
// split at Unicode white space, lengths in characters. A byte that starts no
// valid sequence counts as one character of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::usage::util {

struct Decoded {
  char32_t c = 0;
  std::size_t len = 1;
};

inline Decoded decode_at(std::string_view s, std::size_t i) {
  auto const b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(1)) return {((b & 0x1Fu) << 6) | bits(1), 2};
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t const c = ((b & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return {c, 3};
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t const c = ((b & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    if (c >= 0x10000 && c <= 0x10FFFF) return {c, 4};
  }
  return {0xFFFD, 1};
}

inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
  return n;
}

// The words of a text, split at runs of Unicode white space.
inline std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    auto const d = decode_at(s, i);
    bool const space = veradazud_types::text::is_unicode_white_space(d.c);
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

inline bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace veradazud_db::usage::util
