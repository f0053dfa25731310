#pragma once
// Web addresses that staff type or that a page names: parsed as absolute
// URLs, resolved against a page's address, percent-encoded. libcurl's URL
// parser does the work; what it refuses (blanks or control characters
// inside, a port that is no number, no host) is no address here either.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_server::models::menu_links {

struct WebUrl {
  std::string scheme;  // lower case
  std::string host;    // ASCII letters lower-cased; an IPv6 address in brackets
  std::string path;    // as written, percent escapes kept; "/" at least
  std::string text;    // the whole address, serialised
};

// An absolute URL of a scheme with an authority ("http://…", "ftp://…");
// none otherwise ("javascript:…", "example.com/x").
[[nodiscard]] std::optional<WebUrl> parse_web_url(std::string_view text);
// A reference (absolute, absolute path, protocol-relative or relative)
// resolved against the base; none when that gives no URL.
[[nodiscard]] std::optional<WebUrl> resolve_web_url(WebUrl const& base, std::string_view reference);
[[nodiscard]] bool is_http(WebUrl const& url);

// Whether a header value holds only visible ASCII, blanks and tabs (what a
// Content-Type must be to be read at all).
[[nodiscard]] bool is_visible_header_value(std::string_view value);

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two
// upper-case hexadecimal digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace veradazud_server::models::menu_links
