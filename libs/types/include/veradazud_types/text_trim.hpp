#pragma once
// White space as the stores and the journal compare texts: the characters of
// the Unicode White_Space property, decoded from UTF-8. A byte that does not
// start a valid sequence is never white space.

#include <string>
#include <string_view>

namespace veradazud_types::text {

bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view s);

// True when some character of the text is Unicode white space.
bool contains_white_space(std::string_view s);

// ASCII letters A-Z lowered, every other byte unchanged.
std::string ascii_lower(std::string_view s);

// ASCII letters compared without regard to case, every other byte exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace veradazud_types::text
