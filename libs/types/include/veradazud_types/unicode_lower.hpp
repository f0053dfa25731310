#pragma once
// Full Unicode lower-casing for searches that ignore letter case: the default
// case mapping of every character (the dotted capital I becomes two
// characters, a capital sigma ending a word becomes the final form). Bytes
// that are not UTF-8 are copied through.

#include <string>
#include <string_view>

namespace veradazud_types::text {

std::string unicode_lower(std::string_view s);

}  // namespace veradazud_types::text
