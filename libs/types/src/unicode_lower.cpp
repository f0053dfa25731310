#include "veradazud_types/unicode_lower.hpp"

#include "settings/unicode_text.hpp"

namespace veradazud_types::text {

std::string unicode_lower(std::string_view s) { return types::settings::section_text::unicode_lower(s); }

}  // namespace veradazud_types::text
