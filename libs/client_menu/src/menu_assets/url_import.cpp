/*
 * Downloads a picture from a web address and hands its bytes to the common store, with the
 * Content-Type and the extension in the URL path as type hints. The fetch is bounded by a timeout
 * and a body limit, and each kind of failure gets its own message.
 */
#include "veradazud_server/models/menu_assets/url_import.hpp"

#include <string>

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/menu_links/web_url.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::menu_assets {

namespace {

namespace http = veradazud_server::models::cloud_http;
namespace links = veradazud_server::models::menu_links;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

}  // namespace

// The whole value is checked before parameters are cut off: "image/png; q=1" gives "image/png",
// but a control character after the semicolon still rejects it.
std::optional<std::string> content_type_mime(std::string_view value) {
  if (!links::is_visible_header_value(value)) return std::nullopt;
  return std::string(veradazud_types::text::trim(value.substr(0, value.find(';'))));
}

Result<ClientMenuAssetRegistration> fetch_client_menu_asset_from_url(std::string_view url) {
  auto const parsed = links::parse_web_url(veradazud_types::text::trim(url));
  // parse_web_url also accepts schemes such as ftp, so the scheme needs its own test.
  if (!parsed || !links::is_http(*parsed)) return {in_error, MENU_ASSET_URL_INVALID};
  http::OutsideGet get;
  get.url = parsed->text;
  get.timeout = MENU_ASSET_FETCH_TIMEOUT;
  get.max_body = MENU_ASSET_MAX_BYTES;
  auto answer = http::http_get_outside(get);
  if (answer.client_failed) return {in_error, MENU_ASSET_HTTP_CLIENT_FAILED + answer.error};
  if (!answer.status) return {in_error, MENU_ASSET_FETCH_FAILED + answer.error};
  if (*answer.status < 200 || *answer.status > 299) {
    vzlog::warn("client_menu", "menuAssetFetchStatus: non-2xx response", {{"status", *answer.status}});
    return {in_error, MENU_ASSET_FETCH_STATUS};
  }
  if (answer.length_too_large) return {in_error, MENU_ASSET_TOO_LARGE};
  // A status has arrived by now, so an error here concerns reading the body.
  if (!answer.error.empty()) return {in_error, MENU_ASSET_FETCH_READ_FAILED + answer.error};
  if (answer.body_too_large) return {in_error, MENU_ASSET_TOO_LARGE};
  std::optional<std::string> const mime =
      answer.content_type ? content_type_mime(*answer.content_type) : std::optional<std::string>{};
  // Taken from the path alone, so a query does not disturb it: "/logo.svg?v=2" gives "svg".
  auto const ext = file_name_extension(parsed->path);
  auto const* data = reinterpret_cast<std::uint8_t const*>(answer.body.data());
  std::span<std::uint8_t const> const bytes(data, answer.body.size());
  return store_menu_asset_bytes(bytes, mime ? std::optional<std::string_view>(*mime) : std::nullopt,
                                ext ? std::optional<std::string_view>(*ext) : std::nullopt, bytes.size());
}

}  // namespace veradazud_server::models::menu_assets
