#pragma once
// Text clean-up for access-log fields. A day file is one line per event with
// tab-separated fields and no quoting, so every text that reaches it must be
// free of tabs and line breaks; invisible format characters go too, so that a
// line reads the same in every viewer.

#include <string>
#include <string_view>

namespace veradazud_access_log_core::sanitize {

// Every control character (C0, DEL, C1) and every invisible format or
// direction character becomes one space; all other characters stay. The
// length in characters never changes. Bytes that are not UTF-8 each become
// U+FFFD, so the result is always valid UTF-8.
std::string sanitize_field(std::string_view text);

// At most 256 bytes, cut on a character boundary.
std::string bound_field(std::string_view text);

// A lower-case ASCII domain without surrounding blanks or trailing dots, at
// most 253 bytes; the empty text when the input holds a replacement
// character, inner white space or anything that is not ASCII.
std::string normalize_domain(std::string_view text);

// Drops Unicode White_Space characters at both ends (the trim that the
// access log applies to addresses and names).
std::string_view trim_white_space(std::string_view text);

}  // namespace veradazud_access_log_core::sanitize
