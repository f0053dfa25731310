/*
 * Parses, resolves and checks web addresses and encodes text for them, using libcurl's URL parser.
 * Parsing and resolving both fill a CURLU handle and read it back through one function, so their
 * results are normalized alike.
 */
#include "veradazud_server/models/menu_links/web_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::menu_links {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlFree>;

// libcurl allocates the string, so it is copied and then released with curl_free. A part the URL
// lacks gives no value.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// The lower-case host is put back into the handle before the full URL is read, so that text and
// host agree. The path keeps its case.
std::optional<WebUrl> read(CURLU* u) {
  auto scheme = part(u, CURLUPART_SCHEME);
  auto host = part(u, CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  // Host names are written in lower case, as browsers write them.
  auto const lower = veradazud_types::text::ascii_lower(*host);
  if (lower != *host && curl_url_set(u, CURLUPART_HOST, lower.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto text = part(u, CURLUPART_URL);
  if (!text) return std::nullopt;
  WebUrl w;
  w.scheme = veradazud_types::text::ascii_lower(*scheme);
  w.host = lower;
  w.path = part(u, CURLUPART_PATH).value_or("/");
  w.text = std::move(*text);
  return w;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  Handle u(curl_url());
  if (!u) return std::nullopt;
  // The parser also reads a scheme it does not fetch (ftp), so that callers
  // can tell "not a web address" from "no address".
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return read(u.get());
}

// Setting a relative URL on a handle that already holds one makes libcurl resolve it: base path
// "/x/y" with reference "z" gives "/x/z". An absolute reference replaces the base.
std::optional<WebUrl> resolve_web_url(WebUrl const& base, std::string_view reference) {
  Handle u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return read(u.get());
}

bool is_http(WebUrl const& url) { return url.scheme == "http" || url.scheme == "https"; }

// Accepts tab and the bytes 0x20 to 0x7e, so any non-ASCII byte fails. An empty value passes.
bool is_visible_header_value(std::string_view value) {
  for (char c : value) {
    auto const b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

std::string percent_encode(std::string_view text) {
  // libcurl's escape keeps exactly the unreserved characters.
  char* out = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace veradazud_server::models::menu_links
