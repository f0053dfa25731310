// Download folders of the update catalogue: the cut and the allowlist.

#include "veradazud_server/models/cloud_link/update_base_url.hpp"

#include <string>

namespace veradazud_server::models::cloud_link {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The segment with its percent escapes decoded; a "%" not followed by two
// hex digits stays as it is (URL parsers keep it literally).
std::string decoded(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int const hi = hex_value(segment[i + 1]);
      int const lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(segment[i]);
  }
  return out;
}

bool forbidden_byte(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '@' || c == '?' || c == '#' || c == '\\'; }

}  // namespace

std::optional<std::string> derive_client_base_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  auto const last = url.rfind('/');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  auto const second = url.rfind('/', last - 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto const candidate = url.substr(0, second);
  auto const scheme_end = candidate.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  if (candidate.find('/', scheme_end + 3) == std::string_view::npos) return std::nullopt;
  return std::string(candidate);
}

bool is_allowed_update_base_url(std::string_view base) {
  if (!base.starts_with(ALLOWED_RELEASE_PREFIX)) return false;
  auto const rest = base.substr(ALLOWED_RELEASE_PREFIX.size());
  for (char const c : rest)
    if (forbidden_byte(static_cast<unsigned char>(c))) return false;
  std::size_t start = 0;
  for (;;) {
    auto const end = rest.find('/', start);
    auto const segment = decoded(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (segment == "." || segment == "..") return false;
    // An escaped separator hides a segment boundary from this check.
    if (segment.find_first_of("/\\") != std::string::npos) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace veradazud_server::models::cloud_link
