#pragma once
// Minimal UTF-8 walking for the field clean-up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_types/utf8_append.hpp"

namespace veradazud_access_log_core::detail {

inline constexpr char32_t REPLACEMENT_CHAR = 0xFFFD;
inline constexpr char32_t INVALID_UTF8 = 0xFFFFFFFF;

// Decodes the character at `pos` and advances `pos` past it. A byte that does
// not start a well-formed sequence (overlong, surrogate, beyond U+10FFFF,
// truncated) yields INVALID_UTF8 and advances by one byte.
char32_t next_char(std::string_view s, std::size_t& pos);

using veradazud_types::text::append_utf8;

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Trims White_Space characters at both ends; invalid bytes are not blanks.
std::string_view trim_white_space(std::string_view s);

}  // namespace veradazud_access_log_core::detail
