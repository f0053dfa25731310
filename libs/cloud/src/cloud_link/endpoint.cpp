// The cloud's addresses from VERADAZUD_CLOUD_URL.

#include "veradazud_server/models/cloud_link/endpoint.hpp"

#include <cstdint>
#include <cstdlib>

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::cloud_link {

namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto const b = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto const c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The variable's value when set and valid UTF-8, else the built-in URL.
std::string taken_url() {
  char const* env = std::getenv(CLOUD_URL_ENV);
  if (env != nullptr && valid_utf8(env)) return env;
  return std::string(DEFAULT_CLOUD_LINK_URL);
}

}  // namespace

std::optional<std::string> resolve_cloud_url() {
  auto url = taken_url();
  if (veradazud_types::text::trim(url).empty()) return std::nullopt;
  return url;
}

std::string cloud_api_base_of(std::string_view url) {
  // A blank variable switches the link off; its base has no authority.
  if (veradazud_types::text::trim(url).empty()) return "http://";
  bool const secure = url.starts_with("wss://") || url.starts_with("https://");
  std::string_view rest = url;
  if (auto const sep = url.find("://"); sep != std::string_view::npos) {
    rest = url.substr(sep + 3);
    if (auto const second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
  }
  auto const authority = rest.substr(0, rest.find('/'));
  return std::string(secure ? "https://" : "http://") + std::string(authority);
}

std::string cloud_api_base() { return cloud_api_base_of(taken_url()); }

std::optional<std::string> cloud_http_base() {
  char const* env = std::getenv(CLOUD_URL_ENV);
  std::string text(veradazud_types::text::trim(env ? std::string_view(env) : DEFAULT_CLOUD_LINK_URL));
  if (text.empty()) return std::nullopt;
  auto replace_all = [&text](std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  };
  replace_all("wss://", "https://");
  replace_all("ws://", "http://");
  // Scheme, the empty piece between the slashes, the authority.
  std::size_t cut = std::string::npos;
  for (int slashes = 0, i = 0; i < static_cast<int>(text.size()); ++i) {
    if (text[i] == '/' && ++slashes == 3) {
      cut = static_cast<std::size_t>(i);
      break;
    }
  }
  if (cut != std::string::npos) text.resize(cut);
  if (text.find("://") == std::string::npos) return text;  // no scheme: the request fails in the client
  // Plain http only for a loopback host, as every cloud address here.
  return cloud_http::api_base_of(text);
}

}  // namespace veradazud_server::models::cloud_link
