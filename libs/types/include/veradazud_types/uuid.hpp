#pragma once
#include <string>

namespace veradazud_types {
// A random UUID version 4 in its lower-case text form (8-4-4-4-12), from the
// system's cryptographic random source.
std::string new_uuid_v4();
// True for the 36-character hyphenated hex form (any version, any case).
bool is_uuid_text(std::string_view s);
}  // namespace veradazud_types
