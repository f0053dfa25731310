#pragma once
// Text rules shared by the sanitisers of the settings sections: Unicode white
// space, character (scalar value) counting and cutting, and lower-casing.
//
// Input is expected to be UTF-8 (texts read from JSON always are). A byte that
// does not start a well-formed sequence is treated as one character of its
// own that is neither white space nor a letter, and is copied through as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace veradazud_types::types::settings::section_text {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes white space at both ends.
std::string_view trim(std::string_view s);

// True when any character of s is white space.
bool contains_white_space(std::string_view s);

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Number of characters of s.
std::size_t char_count(std::string_view s);

// The first n characters of s (all of s when it is shorter); never splits a character.
std::string_view first_chars(std::string_view s, std::size_t n);

// Only A to Z change.
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);

// Full Unicode lower-casing: the default case mapping of every character,
// the dotted capital I becoming two characters, and a capital sigma at the
// end of a word becoming the final form.
std::string unicode_lower(std::string_view s);

}  // namespace veradazud_types::types::settings::section_text
