/*
 * Turns a web address into a preview suggestion (image, title and text) and into a list of favicon
 * addresses. fetch_website_preview downloads the page, drops answers that are not usable HTML,
 * converts the body to UTF-8 and hands it to choose_website_preview, which picks each part from
 * the meta tags or a fallback. The tag searches run on an ASCII lower-cased copy and cut the
 * result out of the original at the same offsets, so both texts must have the same length. The
 * origins of the outside services are read from the settings by outside_services and passed in by
 * the caller.
 */
#include "veradazud_server/models/menu_links/website_preview.hpp"

#include <initializer_list>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/utf8_append.hpp"

namespace veradazud_server::models::menu_links {

namespace {

namespace http = veradazud_server::models::cloud_http;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

// extract_tag_attribute repeats these five characters, plus '/' and '>', as the end of an unquoted
// value; change both together.
constexpr std::string_view TAG_BLANKS = " \t\n\f\r";

bool is_tag_blank(char c) { return TAG_BLANKS.find(c) != std::string_view::npos; }

// The content of the first meta tag for the key; the page's lower-cased
// copy is made once by the caller.
std::optional<std::string> meta_in(std::string_view page, std::string_view lower, std::string_view key) {
  std::size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string_view::npos) {
    auto const close = lower.find('>', at);
    // Without a '>' here no later tag can be closed either, so the search ends instead of moving
    // on.
    if (close == std::string_view::npos) return std::nullopt;
    auto const tag = page.substr(at, close - at + 1);
    // Only the attribute's value is lower-cased, so the key has to come in lower case already.
    auto const matches = [&](std::string_view attr) {
      auto v = extract_tag_attribute(tag, attr);
      return v && text::ascii_lower(*v) == key;
    };
    if (matches("property") || matches("name")) {
      // A tag with the right key but no content, or an empty one, is passed over, and a later tag
      // with the same key can still answer.
      auto content = extract_tag_attribute(tag, "content");
      if (content && !content->empty()) return content;
    }
    at = close + 1;
  }
  return std::nullopt;
}

// The first meta content among the keys, in their order.
std::optional<std::string> first_meta(std::string_view page, std::string_view lower,
                                      std::initializer_list<std::string_view> keys) {
  // The order of the keys beats the order in the page: with og:image first in the list, it wins
  // even when twitter:image stands earlier in the HTML.
  for (auto const key : keys)
    if (auto v = meta_in(page, lower, key)) return v;
  return std::nullopt;
}

// Skips the opening tag up to its '>' so that attributes on it do no harm, then takes the text up
// to the closing tag. An unclosed or blank title counts as none, and entities such as &amp; stay
// as written.
std::optional<std::string> title_in(std::string_view page, std::string_view lower) {
  auto const open = lower.find("<title");
  if (open == std::string_view::npos) return std::nullopt;
  auto const gt = lower.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  auto const end = lower.find("</title>", gt + 1);
  if (end == std::string_view::npos) return std::nullopt;
  auto const t = text::trim(page.substr(gt + 1, end - gt - 1));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The page's bytes as text in the charset its Content-Type names: the
// Latin-1 family byte for byte, everything else as UTF-8 with malformed
// sequences replaced.
std::string page_text(std::string_view body, std::string_view content_type) {
  auto const lower = text::ascii_lower(content_type);
  std::string charset;
  if (auto const at = lower.find("charset="); at != std::string::npos) {
    auto v = std::string_view(lower).substr(at + 8);
    // Without a further parameter find gives npos, and substr then keeps the whole rest. For
    // text/html; charset="ISO-8859-1"; x=1 this leaves the quoted name, and the quotes come off
    // below.
    v = v.substr(0, v.find(';'));
    v = text::trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    charset = std::string(v);
  }
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "windows-1252" ||
      charset == "us-ascii" || charset == "ascii") {
    std::string out;
    out.reserve(body.size());
    // A Latin-1 byte's value is its code point, so 0xE9 becomes the two bytes C3 A9. Without the
    // unsigned cast, bytes above 0x7F would turn negative where char is signed.
    for (char c : body) text::append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return veradazud_db::maintenance::lossy_utf8(body);
}

}  // namespace

// ---- the outside services ----

std::string service_origin(std::optional<std::string> const& setting, std::string_view fallback) {
  auto const t = setting ? text::trim(*setting) : std::string_view{};
  if (t.empty()) return std::string(fallback);
  if (t.find("://") == std::string_view::npos) return "https://" + std::string(t.substr(0, t.find('/')));
  return http::api_base_of(std::string(t));
}

OutsideServices outside_services(veradazud_db::Connection& c) {
  OutsideServices s;
  // The member's default value goes in as the fallback and is then overwritten with the result. A
  // failed read of the setting is treated like an unset one, so this function reports no error.
  auto const origin = [&](char const* key, std::string& into) {
    auto v = veradazud_db::app_settings::get(c, key);
    into = service_origin(v ? *v : std::nullopt, into);
  };
  origin(LOGO_SERVICE_KEY, s.logo);
  origin(FAVICON_SERVICE_KEY, s.favicon);
  origin(FAVICON_ICO_SERVICE_KEY, s.favicon_ico);
  return s;
}

// ---- the suggestion ----

std::optional<WebUrl> normalize_website_url(std::string_view raw) {
  auto const t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  if (auto u = parse_web_url(t); u && is_http(*u)) return u;
  if (auto u = parse_web_url("https://" + std::string(t)); u && is_http(*u)) return u;
  return std::nullopt;
}

// The name is searched in a lower-cased copy and must itself be lower case, while the value comes
// from the original tag and keeps its case.
std::optional<std::string> extract_tag_attribute(std::string_view tag, std::string_view name) {
  auto const lower = text::ascii_lower(tag);
  auto const at = lower.find(std::string(name) + "=");
  if (at == std::string::npos) return std::nullopt;
  auto i = at + name.size() + 1;
  while (i < tag.size() && is_tag_blank(tag[i])) ++i;
  if (i >= tag.size()) return std::nullopt;
  std::string_view value;
  if (tag[i] == '"' || tag[i] == '\'') {
    auto const end = tag.find(tag[i], i + 1);
    // Without a closing quote the value runs to the end of the tag. An empty quoted value is
    // returned as an empty string, whereas an empty unquoted one below gives nullopt; meta_in
    // skips both.
    value = tag.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
  } else {
    auto const end = tag.find_first_of(" \t\n\f\r/>", i);
    value = tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (value.empty()) return std::nullopt;
  }
  return std::string(text::trim(value));
}

// Makes its own lower-cased copy on each call, as extract_html_title does. choose_website_preview
// looks up many keys, so it makes one copy and calls the inner helpers directly.
std::optional<std::string> extract_meta_content(std::string_view page, std::string_view key) {
  auto const lower = text::ascii_lower(page);
  return meta_in(page, lower, key);
}

std::optional<std::string> extract_html_title(std::string_view page) {
  auto const lower = text::ascii_lower(page);
  return title_in(page, lower);
}

std::optional<std::string> resolve_preview_image_url(WebUrl const& page, std::string_view raw) {
  auto const t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  // A data: address carries the picture itself, so there is nothing to resolve against the page
  // and it is returned as written. Everything else must resolve to an http address.
  if (text::ascii_lower(t.substr(0, 5)) == "data:") return std::string(t);
  auto u = resolve_web_url(page, t);
  if (!u || !is_http(*u)) return std::nullopt;
  return u->text;
}

std::optional<WebsitePreviewSuggestion> choose_website_preview(std::string_view page, WebUrl const& page_url,
                                                               std::string_view logo_origin) {
  auto const lower = text::ascii_lower(page);
  WebsitePreviewSuggestion s;
  // Only the first non-empty value is tried. If it does not resolve, image_url stays empty and the
  // logo service below steps in, not the next key.
  if (auto raw = first_meta(page, lower, {"og:image", "twitter:image", "twitter:image:src"}))
    s.image_url = resolve_preview_image_url(page_url, *raw);
  if (!s.image_url) {
    auto const host = text::trim(page_url.host);
    // The logo service is asked by host name, which means nothing for localhost. With another
    // non-empty host there is always an image, so the nullopt at the end is reached only for an
    // empty host or localhost.
    if (!host.empty() && !text::equals_ignore_ascii_case(host, "localhost"))
      s.image_url = std::string(logo_origin) + "/" + std::string(host);
  }
  s.title = first_meta(page, lower, {"og:title", "twitter:title"});
  if (!s.title) s.title = title_in(page, lower);
  s.text = first_meta(page, lower, {"og:description", "twitter:description", "description"});
  if (!s.title && !s.text && !s.image_url) return std::nullopt;
  return s;
}

// Keeps two outcomes apart: an error when the page could not be had, and success holding nullopt
// when it was had but offers nothing to suggest.
Result<std::optional<WebsitePreviewSuggestion>> fetch_website_preview(WebUrl const& url,
                                                                      std::string_view logo_origin) {
  using R = Result<std::optional<WebsitePreviewSuggestion>>;
  http::OutsideGet get;
  get.url = url.text;
  get.headers = {{"User-Agent", WEBSITE_PREVIEW_USER_AGENT}};
  get.timeout = WEBSITE_PREVIEW_TIMEOUT;
  get.max_body = WEBSITE_PREVIEW_MAX_BYTES;
  auto answer = http::http_get_outside(get);
  if (answer.client_failed) return R{in_error, WEBSITE_PREVIEW_HTTP_CLIENT_FAILED + answer.error};
  if (!answer.status) return R{in_error, WEBSITE_PREVIEW_FETCH_FAILED + answer.error};
  if (*answer.status < 200 || *answer.status > 299) {
    vzlog::warn("client_menu", "websitePreviewFetchStatus: non-2xx response", {{"status", *answer.status}});
    return R{in_error, WEBSITE_PREVIEW_FETCH_STATUS};
  }
  auto const none = R{boost::system::in_place_value, std::nullopt};
  if (answer.length_too_large) return none;
  std::string type;
  // A missing or unprintable Content-Type leaves the type empty, which fails the HTML test below
  // and ends as no suggestion.
  if (answer.content_type && is_visible_header_value(*answer.content_type))
    type = text::ascii_lower(*answer.content_type);
  if (type.find("text/html") == std::string::npos && type.find("application/xhtml+xml") == std::string::npos)
    return none;
  // Checked after the type, so a broken download of something that is not HTML gives no suggestion
  // rather than an error.
  if (!answer.error.empty()) return R{in_error, WEBSITE_PREVIEW_FETCH_READ_FAILED + answer.error};
  // A page that states no length and runs past the limit is cut off at one
  // byte past it and gives no suggestion, as a stated length would.
  if (answer.body_too_large) return none;
  // Relative image addresses must resolve against the address the page finally came from after
  // redirects; the requested one serves only when that cannot be parsed.
  auto const final_url = parse_web_url(answer.final_url);
  auto const page = page_text(answer.body, type);
  return R{boost::system::in_place_value, choose_website_preview(page, final_url ? *final_url : url, logo_origin)};
}

// ---- favicons ----

std::vector<std::string> build_favicon_candidates(WebUrl const& url, OutsideServices const& services) {
  auto const host = std::string(text::trim(url.host));
  if (host.empty()) return {};
  auto const origin = url.scheme + "://" + url.host;
  // The site's own icons come first and the two outside services last. The origin and the host are
  // percent-encoded because they become part of another address.
  std::vector<std::string> all = {
      origin + "/favicon.ico",
      origin + "/apple-touch-icon.png",
      origin + "/favicon-192x192.png",
      origin + "/favicon-512x512.png",
      origin + "/favicon.png",
      origin + "/icon.png",
      services.favicon + "/s2/favicons?domain_url=" + percent_encode(origin) + "&sz=256",
      services.favicon_ico + "/ip3/" + percent_encode(host) + ".ico",
  };
  std::vector<std::string> out;
  // Only equal neighbours are merged, which keeps the order of the list.
  for (auto& c : all)
    if (out.empty() || out.back() != c) out.push_back(std::move(c));
  return out;
}

}  // namespace veradazud_server::models::menu_links
