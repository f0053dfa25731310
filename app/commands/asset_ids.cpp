#include "commands/asset_ids.hpp"

#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

veradazud_types::Result<std::string> sanitize_asset_id(std::string_view id) {
  auto const t = veradazud_types::text::trim(id);
  auto const allowed = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-';
  };
  if (t.empty() || t.find("..") != std::string_view::npos) return {veradazud_types::in_error, INVALID_ASSET_ID};
  for (char ch : t) {
    if (!allowed(ch)) return {veradazud_types::in_error, INVALID_ASSET_ID};
  }
  return veradazud_types::Result<std::string>(boost::system::in_place_value, std::string(t));
}

}  // namespace VeradAzud::commands
