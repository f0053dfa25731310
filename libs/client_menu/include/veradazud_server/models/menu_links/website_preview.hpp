#pragma once
// Help for client-menu entries that point at a web site: a suggested title,
// description and picture read from the page's Open Graph and Twitter card
// meta tags and its title element (plain text searches, no HTML parser: the
// rules below are the behaviour), and the addresses a site's icon may be
// found at. The logo and favicon services are outside hosts kept in app
// settings rows; plain http is taken there only for this machine's own
// addresses, as for the cloud's address.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/menu_links/web_url.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::menu_links {

inline constexpr char WEBSITE_PREVIEW_HTTP_CLIENT_FAILED[] = "websitePreviewHttpClientFailed:";
inline constexpr char WEBSITE_PREVIEW_FETCH_FAILED[] = "websitePreviewFetchFailed:";
inline constexpr char WEBSITE_PREVIEW_FETCH_STATUS[] = "websitePreviewFetchStatus";
inline constexpr char WEBSITE_PREVIEW_FETCH_READ_FAILED[] = "websitePreviewFetchReadFailed:";
inline constexpr char WEBSITE_PREVIEW_USER_AGENT[] = "Mozilla/5.0 (VeradAzud Website Preview)";
inline constexpr std::chrono::seconds WEBSITE_PREVIEW_TIMEOUT{20};
// A page larger than this gives no suggestion.
inline constexpr std::size_t WEBSITE_PREVIEW_MAX_BYTES = 5'242'880;

// ---- the outside services ----

inline constexpr char LOGO_SERVICE_KEY[] = "client_menu.logo_service_url";
inline constexpr char FAVICON_SERVICE_KEY[] = "client_menu.favicon_service_url";
inline constexpr char FAVICON_ICO_SERVICE_KEY[] = "client_menu.favicon_ico_service_url";
// The origins ("https://host"), each from its row when set and not blank.
struct OutsideServices {
  std::string logo = "https://logo.clearbit.com";          // "/<site host>"
  std::string favicon = "https://www.google.com";          // "/s2/favicons?domain_url=…&sz=256"
  std::string favicon_ico = "https://icons.duckduckgo.com";  // "/ip3/<site host>.ico"
};
[[nodiscard]] OutsideServices outside_services(veradazud_db::Connection& c);
// A row's text as an origin: "https://" and its host (and port) when it
// names no scheme; else scheme and authority, http kept only for a loopback
// host. A blank text gives the fallback.
[[nodiscard]] std::string service_origin(std::optional<std::string> const& setting, std::string_view fallback);

// ---- the suggestion ----

// {"title", "text", "imageUrl"}, each null when absent.
struct WebsitePreviewSuggestion {
  std::optional<std::string> title;
  std::optional<std::string> text;
  std::optional<std::string> image_url;
  bool operator==(WebsitePreviewSuggestion const&) const = default;
};
constexpr std::string_view record_name(WebsitePreviewSuggestion const*) { return "WebsitePreviewSuggestion"; }
constexpr auto fields(WebsitePreviewSuggestion const*) {
  using veradazud_types::record::field;
  using R = WebsitePreviewSuggestion;
  return std::tuple{field("title", &R::title), field("text", &R::text), field("imageUrl", &R::image_url)};
}

// The trimmed text as an http or https URL, else the same behind "https://";
// none for an empty text or when neither is one.
[[nodiscard]] std::optional<WebUrl> normalize_website_url(std::string_view text);

// One start tag's attribute: the first "<name>=" in the tag (ASCII case
// ignored, a plain search), its value quoted (to the same quote or the tag's
// end) or bare (to a blank, "/" or ">"), trimmed, references not decoded; a
// bare empty value is none.
[[nodiscard]] std::optional<std::string> extract_tag_attribute(std::string_view tag, std::string_view name);
// The content of the first <meta> whose property or name is the key (a
// lower-case name) and whose content is not empty.
[[nodiscard]] std::optional<std::string> extract_meta_content(std::string_view page, std::string_view key);
// The text of the first <title> element, trimmed; none when empty.
[[nodiscard]] std::optional<std::string> extract_html_title(std::string_view page);
// A page's picture address made absolute against the page's address. Only
// web addresses and "data:" pictures are suggested (a "javascript:" or other
// address is none), so the window never gets a script to load.
[[nodiscard]] std::optional<std::string> resolve_preview_image_url(WebUrl const& page, std::string_view raw);
// The suggestion of a page read from `page_url`; none when it has no title,
// text or picture. Without a usable meta picture the logo service's address
// for the page's host stands in, except on "localhost".
[[nodiscard]] std::optional<WebsitePreviewSuggestion> choose_website_preview(std::string_view page,
                                                                            WebUrl const& page_url,
                                                                            std::string_view logo_origin);

// Fetches the page (a 2xx HTML or XHTML answer of at most 5 MiB; anything
// else gives none) and chooses its suggestion. Blocking. A non-2xx answer
// is logged as a warning with its status.
[[nodiscard]] veradazud_types::Result<std::optional<WebsitePreviewSuggestion>> fetch_website_preview(
    WebUrl const& url, std::string_view logo_origin);

// ---- favicons ----

// Up to eight addresses, in order: six on the site's scheme and host (its
// port dropped), then the two favicon services; none when the host is empty.
[[nodiscard]] std::vector<std::string> build_favicon_candidates(WebUrl const& url, OutsideServices const& services);

}  // namespace veradazud_server::models::menu_links
