#include "veradazud_types/types/client_server/file_transfer.hpp"

namespace veradazud_types::types::client_server {

std::string artifact_kind(std::string_view bundle_filename) {
  auto ends_with_folded = [&](std::string_view suffix) {
    if (bundle_filename.size() < suffix.size()) return false;
    auto const tail = bundle_filename.substr(bundle_filename.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  for (std::string_view e : {".exe", ".msi", ".dmg", ".deb"}) {
    if (ends_with_folded(e)) return "installer";
  }
  return "update";
}

}  // namespace veradazud_types::types::client_server
