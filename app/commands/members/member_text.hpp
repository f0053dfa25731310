#pragma once
// The texts of member commands: contact masks for cashiers who may not see
// e-mail addresses or mobile numbers, and the trimming and cutting of the
// texts a member record carries.

#include <cstddef>
#include <string>
#include <string_view>

namespace VeradAzud::commands::member_text {

// "a***@x.com": the first character before the first at sign, "***", and
// everything from the at sign on; "***" when either side is empty or there is
// no at sign; empty stays empty (after trimming).
std::string mask_member_email(std::string_view email);
// "***" and the last four digits when there are five or more ASCII digits,
// else "***"; empty stays empty (after trimming).
std::string mask_member_phone(std::string_view mobile);

// True for well-formed UTF-8 without NUL characters.
bool is_clean_text(std::string_view text);
// At most `max_chars` leading characters (Unicode scalar values) of clean
// UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max_chars);
// Trimmed of white space, then cut.
std::string trim_cut(std::string_view text, std::size_t max_chars);

}  // namespace VeradAzud::commands::member_text
