#pragma once
// Text rules shared by the settings sections: Unicode white space, character
// counts, lower-casing and the decimal number grammar of the settings reader.
// Settings texts are UTF-8; a byte that does not start a valid sequence counts
// as one character that is neither white space nor a letter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_types::types::settings::detail {

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` characters (code points) of the text.
std::string first_chars(std::string_view text, std::size_t max_chars);

// Full Unicode lower-casing (U+0130 becomes "i" and a combining dot above, a
// capital sigma at the end of a word becomes the final sigma).
std::string to_lower(std::string_view text);

// ASCII letters compared without regard to case, every other byte exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Reads a decimal floating-point number: an optional sign, digits with an
// optional point (digits on at least one side), an optional exponent; or inf,
// infinity, nan in any letter case with an optional sign. The text must hold
// nothing else. Out-of-range values give infinity or zero.
std::optional<double> parse_decimal(std::string_view text);

// Rounds to the nearest integer, halves away from zero; a result below 0
// gives 0 and one of 2^63 or more gives the largest signed 64-bit value.
// `x` must be finite.
std::int64_t round_to_non_negative_i64(double x);

}  // namespace veradazud_types::types::settings::detail
