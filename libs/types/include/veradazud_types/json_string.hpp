#pragma once
// One JSON string as the system's JSON writer spells it, for writers that lay
// out a record's text themselves: quotes, backslashes and control characters
// escaped (\b \f \n \r \t, else \u00XX), every other character as its UTF-8
// bytes. Light: no JSON library behind it.

#include <string>
#include <string_view>

namespace veradazud_types::json_text {

// Appends `s` quoted; false (with `out` partly written) when `s` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view s);

}  // namespace veradazud_types::json_text
