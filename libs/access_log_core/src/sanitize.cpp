/*
 * Makes text of unknown bytes fit for a log field and reduces domain names to lower-case ASCII.
 * sanitize_field replaces characters but sets no length limit; bound_field limits the length but
 * inspects no content beyond the cut. Where both are wanted, sanitizing goes first, because a
 * single invalid byte can grow into the three bytes of U+FFFD. normalize_domain uses
 * sanitize_field on the way and answers with an empty string when the name is unusable.
 */
#include "veradazud_access_log_core/sanitize.hpp"

#include "utf8.hpp"

namespace veradazud_access_log_core::sanitize {

namespace {

using detail::INVALID_UTF8;
using detail::REPLACEMENT_CHAR;

constexpr std::size_t FIELD_MAX_BYTES = 256;
constexpr std::size_t DOMAIN_MAX_BYTES = 253;
// The only character outside ASCII whose full lower-case form is ASCII.
constexpr char32_t KELVIN_SIGN = 0x212A;

// Controls, and the invisible characters that reorder, join or hide text.
bool is_blanked(char32_t c) {
  // Tab and line feed fall in the first range; the log splits fields and lines on them, so neither
  // may survive inside a value.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x180E) return true;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
      (c >= 0x2066 && c <= 0x2069) || (c >= 0x206A && c <= 0x206F))
    return true;
  if ((c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return true;
  if ((c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F) ||
      (c >= 0xE0100 && c <= 0xE01EF))
    return true;
  return false;
}

bool holds_invalid_or_replacement(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t const c = detail::next_char(s, pos);
    if (c == INVALID_UTF8 || c == REPLACEMENT_CHAR) return true;
  }
  return false;
}

}  // namespace

std::string sanitize_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t const start = pos;
    char32_t const c = detail::next_char(text, pos);
    if (c == INVALID_UTF8) {
      detail::append_utf8(out, REPLACEMENT_CHAR);
    } else if (is_blanked(c)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string bound_field(std::string_view text) {
  if (text.size() <= FIELD_MAX_BYTES) return std::string(text);
  // A three-byte character at bytes 254 to 256 has a continuation byte at 256, so the cut moves
  // back to 254 and the character is dropped whole.
  std::size_t cut = FIELD_MAX_BYTES;
  // Byte `cut` is the first one dropped; step back while it continues a
  // character that started before it.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string normalize_domain(std::string_view text) {
  if (holds_invalid_or_replacement(text)) return {};
  std::string_view trimmed = detail::trim_white_space(text);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string const clean = sanitize_field(trimmed);
  // Blanking may have left spaces at the ends: U+0001 before "a.com" becomes a space and is
  // trimmed here, while one in the middle makes the loop below refuse the name.
  std::string_view const inner = detail::trim_white_space(clean);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t pos = 0; pos < inner.size();) {
    char32_t const c = detail::next_char(inner, pos);
    if (c == KELVIN_SIGN) {
      out.push_back('k');
    } else if (c >= 0x80 || detail::is_white_space(c)) {
      return {};
    } else {
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    }
  }
  // Only ASCII reaches `out`, so a cut at any byte splits no character.
  if (out.size() > DOMAIN_MAX_BYTES) out.resize(DOMAIN_MAX_BYTES);
  return out;
}

std::string_view trim_white_space(std::string_view text) { return detail::trim_white_space(text); }

}  // namespace veradazud_access_log_core::sanitize
