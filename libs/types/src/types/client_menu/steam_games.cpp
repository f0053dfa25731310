#include "veradazud_types/types/client_menu/steam_games.hpp"

#include <charconv>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::client_menu {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignore_case(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k)
    if (ascii_lower(s[at + k]) != prefix[k]) return false;
  return true;
}

std::size_t digits_from(std::string_view s, std::size_t at) {
  std::size_t n = 0;
  while (at + n < s.size() && is_ascii_digit(s[at + n])) ++n;
  return n;
}

// The code point that starts at `at` (a byte that starts no valid sequence
// counts as one code point of its own value), and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t at) {
  auto const b = static_cast<unsigned char>(s[at]);
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (at + len > s.size()) return {b, 1};
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto const c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// The code point that ends right before `end`.
char32_t code_point_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto const [cp, len] = code_point_at(s, start);
  return start + len == end ? cp : static_cast<unsigned char>(s[end - 1]);
}

// A word character as a word boundary sees it: ASCII letters, digits and
// the underscore; beyond ASCII every letter, mark or digit. Punctuation,
// spaces and symbols of the common blocks are not word characters.
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return c == 0x200C || c == 0x200D || c == 0x203F || c == 0x2040 || c == 0x2054;
  if (c >= 0x20A0 && c <= 0x20CF) return false;
  if (c >= 0x2190 && c <= 0x2BFF) return false;
  if ((c >= 0x3000 && c <= 0x3004) || (c >= 0x3008 && c <= 0x3020)) return false;
  if (c >= 0xFE10 && c <= 0xFE6F) return c == 0xFE33 || c == 0xFE34 || (c >= 0xFE4D && c <= 0xFE4F);
  if ((c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
      (c >= 0xFF5B && c <= 0xFF65))
    return c == 0xFF3F;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;
  return true;
}

std::optional<std::int64_t> parse_i64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char const c : t)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::string digits = negative ? "-" : "";
  digits += t;
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> extract_steam_app_id(std::string_view text) {
  auto const s = veradazud_types::text::trim(text);
  if (s.empty()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (std::string_view const prefix : {std::string_view("app/"), std::string_view("appid=")}) {
      if (!starts_with_ignore_case(s, i, prefix)) continue;
      auto const n = digits_from(s, i + prefix.size());
      if (n >= 2) return std::string(s.substr(i + prefix.size(), n));
    }
  }
  for (std::size_t i = 0; i < s.size();) {
    if (!is_ascii_digit(s[i])) {
      i += code_point_at(s, i).second;
      continue;
    }
    auto const n = digits_from(s, i);
    bool const open = i == 0 || !is_word(code_point_before(s, i));
    bool const close = i + n == s.size() || !is_word(code_point_at(s, i + n).first);
    if (n >= 2 && open && close) return std::string(s.substr(i, n));
    i += n;
  }
  return std::nullopt;
}

std::optional<std::pair<MenuApp, std::int64_t>> select_steam_game(MenuApp const& app) {
  if (app.app_kind != MenuAppKind::Game) return std::nullopt;
  if (!veradazud_types::text::equals_ignore_ascii_case(veradazud_types::text::trim(app.store_platform), "steam"))
    return std::nullopt;
  auto const id = extract_steam_app_id(app.store_app_id.value_or(""));
  if (!id) return std::nullopt;
  auto const number = parse_i64(*id);
  if (!number) return std::nullopt;
  return std::pair{app, *number};
}

}  // namespace veradazud_types::types::client_menu
