#include "veradazud_types/types/settings/quick_messages.hpp"

#include <algorithm>

#include "unicode_text.hpp"

namespace veradazud_types::types::settings {

namespace text = section_text;

std::vector<std::string> QuickMessageSettings::clean(std::vector<std::string> const& entries, std::size_t max_chars) {
  std::vector<std::string> out;
  for (auto const& entry : entries) {
    // The cut text is not trimmed again: it may end in white space that stood
    // inside the text before the cut.
    auto const cut = text::first_chars(text::trim(entry), max_chars);
    if (cut.empty()) continue;
    if (std::find(out.begin(), out.end(), cut) != out.end()) continue;
    out.emplace_back(cut);
    if (out.size() == MAX_ENTRIES) break;
  }
  return out;
}

QuickMessageSettings QuickMessageSettings::normalized() const {
  QuickMessageSettings out;
  out.hidden_defaults = clean(hidden_defaults, MAX_HIDDEN_CHARS);
  out.custom = clean(custom, MAX_CUSTOM_CHARS);
  return out;
}

}  // namespace veradazud_types::types::settings
