// The administration route list, the address rule, uploads and the token
// source of the cafeteria's cloud calls.

#include "veradazud_server/models/cafeteria/cloud_proxy.hpp"

#include <array>
#include <chrono>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_log_throttle/log_throttle.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings/cafeteria.hpp"

namespace veradazud_server::models::cafeteria::cloud_proxy {

using nlohmann::json;
using veradazud_types::in_error;

namespace {

// One limit for both kinds of cloud call, the JSON request and the image upload; each blocks its
// pool thread while it runs.
constexpr auto TIMEOUT = std::chrono::seconds(30);

Result<void> refuse(std::string_view code) { return {in_error, std::string(code)}; }

// Changes A to Z and leaves other bytes alone, so the result does not depend on the process
// locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The value 0 to 15 of one hexadecimal digit in either case, or -1, which segment_ok takes as a
// broken escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a raw segment decodes to an allowed value.
bool segment_ok(std::string_view seg) {
  // The checks below run on the decoded text, because an escape could otherwise hide a separator
  // or a dot segment from them.
  std::string decoded;
  for (std::size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] != '%') {
      decoded += seg[i];
      continue;
    }
    if (i + 2 >= seg.size()) return false;  // "%" needs two hexadecimal digits
    int const hi = hex(seg[i + 1]);
    int const lo = hex(seg[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For example "%2F" gives 2 * 16 + 15 = 47, which is "/" and is refused below.
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (decoded == "." || decoded == "..") return false;
  // A "%" left after decoding means a doubly encoded value: "%252F" decodes to "%2F" and is
  // refused. The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not compare as
  // negative and fall under the control character test.
  for (unsigned char c : decoded)
    if (c == '%' || c == '/' || c == ';' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto v : set)
    if (s == v) return true;
  return false;
}

// Matches the raw segments by count and by fixed words, case-sensitively; the positions not
// compared are ids and may hold what segment_ok lets through. The method plays no part here.
// Uploads have no entry, so they go through cloud_upload and not through cloud_proxy_request.
bool route_allowed(std::vector<std::string_view> const& s) {
  switch (s.size()) {
    case 1:
      return one_of(s[0], {"cafe", "floors", "tables", "orders", "products", "provision", "slug-check", "categories"});
    case 2:
      return (s[0] == "ai" && s[1] == "balance") || (s[0] == "cafe" && s[1] == "slug") ||
             one_of(s[0], {"floors", "tables", "products", "categories"});
    // The middle segment is the id: "tables/7/open" passes, "tables/7/rename" does not. Four
    // segments match nothing and fall to the default.
    case 3:
      return (s[0] == "tables" && one_of(s[2], {"open", "code", "close", "settle", "orders", "rotate-qr",
                                                "in-service", "out-of-order"})) ||
             (s[0] == "orders" && s[2] == "status") ||
             (s[0] == "products" && one_of(s[2], {"ai-master-fill", "ai-fill-nutrition", "ai-generate-photo",
                                                  "ai-write-description", "ai-suggest-ingredients"}));
    case 5:
      return s[0] == "orders" && s[2] == "items" && s[4] == "status";
    default:
      return false;
  }
}

veradazud_log_throttle::LogThrottle& unreachable_log() {
  // One throttle for the whole process, shared by requests and uploads, so a warning about one
  // path can hold back the next one about another path.
  static veradazud_log_throttle::LogThrottle t(60000);
  return t;
}

}  // namespace

std::string cloud_token(veradazud_db::DbConn& db) {
  // A missing token becomes the empty string, which the two calls below turn into TOKEN_MISSING
  // before they send anything.
  return veradazud_server::models::cloud_credential::cloud_access_token(db).value_or("");
}

std::string cloud_base_url() {
  std::string url;
  {
    // The address is copied inside this block so that the settings lock is released before the
    // function goes on; callers then work with their own copy during a slow call.
    auto g = veradazud_types::types::settings::global_settings()->lock();
    url = g->cafeteria.cloud_api_url;
  }
  if (url.empty()) return std::string(veradazud_types::types::settings::DEFAULT_CAFETERIA_CLOUD_API_URL);
  return url;
}

Result<void> validate_cloud_url(std::string_view url) {
  auto const b = url.find_first_not_of(" \t\r\n\v\f");
  // A blank address is accepted, since it stands for no address of the cafe's own.
  if (b == std::string_view::npos) return {};
  auto const t = url.substr(b, url.find_last_not_of(" \t\r\n\v\f") - b + 1);
  if (t.find_first_of(" \r\n") != std::string_view::npos) return refuse(URL_MALFORMED);
  auto const l = lower_ascii(t);
  if (l.starts_with("https://")) return {};
  if (l.starts_with("http://")) {
    auto const rest = std::string_view(l).substr(7);
    auto const host = rest.substr(0, rest.find_first_of("/:?#"));
    if (host == "localhost" || host == "127.0.0.1") return {};
  }
  return refuse(URL_MUST_BE_HTTPS);
}

Result<void> validate_cloud_path(std::string_view path) {
  // These tests cover the query as well as the route, so a ".." after the "?" also refuses the
  // path. Line breaks are refused because the text becomes part of the request address.
  if (path.find("://") != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find_first_of("\\\r\n") != std::string_view::npos)
    return refuse(PATH_MALFORMED);
  // The route list is matched without query and fragment; the caller still sends the full path.
  auto const route = path.substr(0, path.find_first_of("?#"));
  if (route.size() < ADMIN_PREFIX.size() || !route.starts_with(ADMIN_PREFIX)) return refuse(PATH_OUT_OF_SCOPE);
  std::vector<std::string_view> segments;
  auto rest = route.substr(ADMIN_PREFIX.size());
  for (;;) {
    auto const slash = rest.find('/');
    // Without a further slash the count is npos and substr takes the remainder, so the last
    // segment is pushed before the loop ends. "tables/7/open" gives three segments, "tables/"
    // gives "tables" and an empty one.
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // An empty segment, from a doubled or trailing slash or from the bare prefix, counts as out of
  // scope and not as malformed. This loop runs first, so it decides the code when both faults
  // occur.
  for (auto s : segments)
    if (s.empty()) return refuse(PATH_OUT_OF_SCOPE);
  for (auto s : segments)
    if (!segment_ok(s)) return refuse(PATH_MALFORMED);
  if (!route_allowed(segments)) return refuse(PATH_OUT_OF_SCOPE);
  return {};
}

std::string cloud_unreachable(std::string_view path, std::string_view error) {
  // Gives a value when the warning may be written, and that value is logged as the number held
  // back. The returned code is the same either way; the error text itself goes to the log alone.
  if (auto held = unreachable_log().allow())
    veradazud_types::log::warn("VeradAzud::cafeteria", "cafeteria: cloud unreachable",
                               {{"error", error}, {"path", path}, {"held_back", *held}});
  return std::string(CLOUD_UNREACHABLE);
}

Result<json> answer_value(long status, std::string const& body) {
  json value;
  if (!body.empty()) {
    // Parsing without exceptions: text that is not JSON, such as a proxy's error page, is kept as
    // a JSON string.
    value = json::parse(body, nullptr, false);
    if (value.is_discarded()) value = body;
  }
  // An error is always JSON text: status 404 with an empty body gives "null", and status 502 with
  // the plain text "down" gives the word with its quotation marks.
  if (status < 200 || status > 299) return {in_error, value.dump()};
  return Result<json>(boost::system::in_place_value, std::move(value));
}

Result<json> cloud_proxy_request(std::string_view base, std::string const& token, std::string_view method,
                                 std::string_view path, std::optional<json> const& body) {
  // The path is checked before the method and the token, so a refused path gives its own code even
  // when the cafe is not signed in.
  if (auto p = validate_cloud_path(path); !p) return {in_error, p.error()};
  std::string m(method);
  for (auto& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!one_of(m, {"GET", "PUT", "POST", "PATCH", "DELETE"})) return {in_error, std::string(METHOD_INVALID)};
  // Without the cafe's token the cloud can only refuse: nothing is sent.
  if (token.empty()) return {in_error, std::string(TOKEN_MISSING)};
  auto const url = trim_slashes(base) + std::string(path);
  std::optional<std::string> json_body;
  // Tests whether a body was given, not what it holds: a given JSON null is sent as the text
  // "null".
  if (body) json_body = body->dump();
  auto const answer = cloud_http::http_call(m, url, token, json_body, TIMEOUT);
  // A failure of the client itself returns its own text and must be tested first, or it would be
  // reported as an unreachable cloud.
  if (answer.client_failed) return {in_error, answer.error};
  if (!answer.status) return {in_error, cloud_unreachable(path, answer.error)};
  return answer_value(*answer.status, answer.body);
}

std::optional<std::string> sniff_image(std::span<std::uint8_t const> b) {
  // Compares at an offset and gives false when the data is too short. The cast matters where char
  // is signed: 0xFF would otherwise compare as -1 and never match.
  auto at = [&](std::size_t i, std::string_view s) {
    if (b.size() < i + s.size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k)
      if (b[i + k] != static_cast<std::uint8_t>(s[k])) return false;
    return true;
  };
  // Bytes 4 to 7 between the two marks hold the RIFF length and are not compared.
  if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
  if (at(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (at(0, "\x89PNG\r\n\x1A\n")) return "image/png";
  return std::nullopt;
}

Result<json> cloud_upload(std::string_view base, std::string const& token, std::string_view kind,
                          std::string const& filename, std::span<std::uint8_t const> bytes) {
  // The kind becomes the last path segment unescaped, so it must be one of these fixed words.
  if (!one_of(kind, {"product", "cafe-header", "cafe-logo"})) return {in_error, std::string(KIND_INVALID)};
  if (bytes.size() > MAX_UPLOAD_BYTES) return {in_error, std::string(FILE_TOO_LARGE)};
  if (bytes.size() < MIN_UPLOAD_BYTES) return {in_error, std::string(FILE_TOO_SMALL)};
  // The type sent with the file comes from its bytes, whatever ending the file name has.
  auto const type = sniff_image(bytes);
  if (!type) return {in_error, std::string(UNSUPPORTED_MIME)};
  if (token.empty()) return {in_error, std::string(TOKEN_MISSING)};
  auto const url = trim_slashes(base) + std::string(ADMIN_PREFIX) + "upload/" + std::string(kind);
  std::vector<cloud_http::FormPart> form{
      {"file", std::string(bytes.begin(), bytes.end()), filename, *type}};
  auto const answer = cloud_http::http_call_form("POST", url, token, form, TIMEOUT);
  if (answer.client_failed || answer.form_failed) return {in_error, answer.error};
  if (!answer.status) return {in_error, cloud_unreachable(url, answer.error)};
  return answer_value(*answer.status, answer.body);
}

}  // namespace veradazud_server::models::cafeteria::cloud_proxy
