#pragma once
// White space as the session stores and the pricing compare texts: the
// characters of the Unicode White_Space property, decoded from UTF-8.

#include <string_view>

namespace veradazud_types::text {

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or holds only white space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace veradazud_types::text
