/*
 * Masks contact details and checks, trims and cuts member texts; the functions keep no state.
 * Callers need to run is_clean_text before cut_chars or trim_cut, because cutting takes each
 * character's length from its lead byte alone and does not look at the bytes after it. The masks
 * trim their input before they look at it.
 */
#include "commands/members/member_text.hpp"

#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands::member_text {

namespace {

constexpr std::string_view MASK = "***";

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a byte
// that cannot start one, so that a scan always moves on).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::string mask_member_email(std::string_view email) {
  auto const t = veradazud_types::text::trim(email);
  if (t.empty()) return {};
  auto const at = t.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == t.size()) return std::string(MASK);
  auto const first = std::min(sequence_length(static_cast<unsigned char>(t[0])), at);
  return std::string(t.substr(0, first)) + std::string(MASK) + std::string(t.substr(at));
}

std::string mask_member_phone(std::string_view mobile) {
  auto const t = veradazud_types::text::trim(mobile);
  if (t.empty()) return {};
  std::string digits;
  for (char ch : t) {
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  }
  // Four digits or fewer would be shown in full by the tail, so the mask stands alone; "12 345"
  // has five and becomes "***2345".
  if (digits.size() < 5) return std::string(MASK);
  return std::string(MASK) + digits.substr(digits.size() - 4);
}

bool is_clean_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto const lead = static_cast<unsigned char>(s[i]);
    if (lead == 0) return false;
    std::size_t n = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      n = 1;
      cp = lead;
    } else if ((lead >> 5) == 0x6) {
      n = 2;
      cp = lead & 0x1F;
    } else if ((lead >> 4) == 0xE) {
      n = 3;
      cp = lead & 0x0F;
    } else if ((lead >> 3) == 0x1E) {
      n = 4;
      cp = lead & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto const b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 0x2) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0 with n at 2, below the minimum 0x80, so a NUL in long form is
    // refused too.
    if (cp < MIN_FOR_LENGTH[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text.size() && chars < max_chars) {
    i += sequence_length(static_cast<unsigned char>(text[i]));
    ++chars;
  }
  // A sequence broken off at the end can carry i past the text, hence the min.
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string trim_cut(std::string_view text, std::size_t max_chars) {
  return cut_chars(veradazud_types::text::trim(text), max_chars);
}

}  // namespace VeradAzud::commands::member_text
